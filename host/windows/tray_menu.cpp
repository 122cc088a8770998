/*
 * Defines the tray menu, builds it and routes its choices. build_tray creates the tray, finds the
 * two account items by id, fills in texts set earlier and only then registers the items for others
 * to use. Choices arrive by id in handle_tray_choice, which exits, ignores or broadcasts.
 */
#include "windows/tray_menu.hpp"

namespace parsolet {

TrayDefinition tray_menu_definition() {
    TrayDefinition definition;
    definition.id = "main";
    definition.tooltip = "Parsolet";
    definition.entries = {
        {kAccountItem, "未登录", false},
        {},
        {kAccountActionItem, "登录…", true},
        {},
        {"analyze-clipboard", "分析剪贴板中的英文", true},
        {},
        {"settings", "设置…", true},
        {},
        {kQuitItem, "退出Parsolet", true},
    };
    return definition;
}

Outcome<void> build_tray(TraySystem& tray, const AccountMenuText& text, AccountMenuItems& items,
                         std::function<void(const std::string& id)> chosen) {
    auto created = tray.create_tray(tray_menu_definition(), std::move(chosen));
    if (!created) return fail(created.error());
    auto line = created->find(kAccountItem);
    auto action = created->find(kAccountActionItem);
    // An id that is listed but has no item behind it fails too, so registered items are never
    // null.
    if (line == created->end() || action == created->end() || !line->second || !action->second) {
        return fail("the tray menu has no account items");
    }
    // Without texts set so far, the labels from the definition stay.
    if (auto texts = text.get()) {
        (void)line->second->set_text(texts->line);
        (void)action->second->set_text(texts->action);
    }
    items.register_items({line->second, action->second});
    return {};
}

void handle_tray_choice(const std::string& id, const std::function<void(const std::string&)>& broadcast_tray,
                        ProgramExit& program) {
    if (id == kQuitItem) return program.exit(0);
    if (id == kAccountItem) return;  // an information line: never sends
    broadcast_tray(id);
}

}  // namespace parsolet

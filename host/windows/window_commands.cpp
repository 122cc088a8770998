#include "windows/window_commands.hpp"

#include <future>
#include <memory>

#include "windows/window_definitions.hpp"

namespace parsolet {

namespace {

// Runs `work` on the UI thread and waits for its outcome. For handlers that run
// on the task pool only: on the UI thread itself this would wait forever.
template <class Work>
auto wait_on_ui_thread(UiThread& ui, Work work) -> decltype(work()) {
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    ui.post([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
    return answer.get();
}

CommandResult done(const Outcome<void>& outcome) {
    if (!outcome) return fail(outcome.error());
    return Json(nullptr);
}

}  // namespace

Outcome<void> open_auxiliary_window(WindowSystem& windows, const WindowDefinition& definition, const std::optional<std::string>& pane,
                                    const SendToWindow& send_to) {
    if (!windows.has_window(definition.label)) return windows.create_window(definition);
    if (pane) send_to(definition.label, kSettingsPaneEvent, *pane);
    if (auto shown = windows.show_window(definition.label); !shown) return shown;
    return windows.focus_window(definition.label);
}

void add_window_commands(CommandHandlers& handlers, WindowCommandPorts ports) {
    handlers["panel_show"] = [ports](const CommandArgs& args, const CallContext&) -> CommandResult {
        return done(ports.panel.show(args.unsigned_integer("generation")));
    };
    handlers["panel_hide"] = [ports](const CommandArgs& args, const CallContext&) -> CommandResult {
        ports.panel.hide(args.unsigned_integer("generation"));
        return Json(nullptr);
    };
    handlers["panel_set_pinned"] = [ports](const CommandArgs& args, const CallContext&) -> CommandResult {
        return done(ports.panel.set_pinned(args.boolean("pinned"), args.unsigned_integer("generation")));
    };
    handlers["panel_resize"] = [ports](const CommandArgs& args, const CallContext&) -> CommandResult {
        return done(ports.panel.resize(args.number("height")));
    };

    // The open commands run on the task pool; each does its lookup and its
    // creation in one step on the UI thread, so concurrent opens of one window
    // take turns and the later one finds the window the earlier one made.
    auto open = [ports](WindowDefinition definition, std::optional<std::string> pane) -> CommandResult {
        return done(wait_on_ui_thread(ports.ui, [ports, definition = std::move(definition), pane = std::move(pane)] {
            return open_auxiliary_window(ports.windows, definition, pane, ports.send_to);
        }));
    };
    handlers["open_login"] = [open](const CommandArgs&, const CallContext&) -> CommandResult {
        return open(login_window_definition(), std::nullopt);
    };
    handlers["open_recharge"] = [open](const CommandArgs&, const CallContext&) -> CommandResult {
        return open(recharge_window_definition(), std::nullopt);
    };
    handlers["open_settings"] = [open](const CommandArgs& args, const CallContext&) -> CommandResult {
        std::string pane = args.optional_string("pane").value_or(kDefaultSettingsPane);
        return open(settings_window_definition(pane), pane);
    };

    handlers["close_window"] = [ports](const CommandArgs&, const CallContext& caller) -> CommandResult {
        if (caller.label.empty() || !ports.windows.has_window(caller.label)) return fail(kNotAWindowText);
        return done(ports.windows.close_window(caller.label));
    };

    handlers["set_account_menu"] = [ports](const CommandArgs& args, const CallContext&) -> CommandResult {
        AccountMenuLine texts{args.string("line"), args.string("action")};
        ports.account_text.set(texts);
        // Before the tray exists, the texts wait in AccountMenuText for it.
        if (auto items = ports.account_items.get()) {
            ports.ui.post([items = *items, texts] {
                (void)items.line->set_text(texts.line);
                (void)items.action->set_text(texts.action);
            });
        }
        return Json(nullptr);
    };
}

}  // namespace parsolet

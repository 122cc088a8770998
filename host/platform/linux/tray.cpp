/*
 * Builds the tray icon and its menu once, from a definition, and reports menu choices by their id.
 * create_tray() makes the GTK menu first, writes the icon to disk, then asks the session bus
 * whether a StatusNotifierItem host is there and picks the kind of icon accordingly. Both kinds
 * show the same menu. What GTK's callbacks point at lives in Parts, which is stored in the tray
 * only when every step has succeeded.
 */
#include "platform/linux/tray.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <vector>

namespace parsolet {

namespace {

constexpr const char* kIconName = "parsolet-tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kWatcherQueryTimeoutMs = 2000;

// Holds its own reference to the menu item, so a caller may keep it and set its text even after
// the menu has been released.
class GtkTrayItem final : public TrayMenuItem {
public:
    explicit GtkTrayItem(GtkWidget* item) : item_(GTK_WIDGET(g_object_ref(item))) {}
    ~GtkTrayItem() override { g_object_unref(item_); }
    GtkTrayItem(const GtkTrayItem&) = delete;
    GtkTrayItem& operator=(const GtkTrayItem&) = delete;

    Outcome<void> set_text(const std::string& text) override {
        gtk_menu_item_set_label(GTK_MENU_ITEM(item_), text.c_str());
        return {};
    }

private:
    GtkWidget* item_;
};

// Whether a tray host on the session bus takes StatusNotifierItems.
bool status_notifier_watcher_present(GDBusConnection* bus) {
    // Asks the bus daemon who owns the name instead of calling the watcher itself. No bus, an
    // error or no answer within 2 seconds all count as absent, which leads to the status icon.
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kWatcherQueryTimeoutMs, nullptr, nullptr);
    bool present = false;
    if (reply) {
        // GVariant writes a gboolean, which is as large as an int; a C++ bool here would be
        // overrun.
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        present = owned;
        g_variant_unref(reply);
    }
    return present;
}

}  // namespace

// Owns the GTK objects and the data their signal handlers receive. It stays at one heap address
// from creation on, since the handlers keep raw pointers to it.
struct LinuxTray::Parts {
    // The data of one menu item's handler. Each is allocated separately, so its address holds
    // while the vector of choices grows.
    struct Choice {
        Parts* parts = nullptr;
        std::string id;
    };
    GtkWidget* menu = nullptr;
    // GLib's shared session connection, held while the indicator lives: the
    // indicator asks GLib for it again, and a connection whose last reference
    // has just been dropped can be handed out while it is being freed.
    GDBusConnection* session_bus = nullptr;
    AppIndicator* indicator = nullptr;
    GtkStatusIcon* status_icon = nullptr;
    std::function<void(const std::string&)> chosen;
    std::vector<std::unique_ptr<Choice>> choices;

    // Releases the icon before the menu it shows, and the bus connection last, after the indicator
    // that uses it. Members are null for steps not reached, so a half-built Parts can be destroyed
    // too.
    ~Parts() {
        if (indicator) g_object_unref(indicator);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon) g_object_unref(status_icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (menu) g_object_unref(menu);
        if (session_bus) g_object_unref(session_bus);
    }

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* choice = static_cast<Choice*>(data);
        if (choice->parts->chosen) choice->parts->chosen(choice->id);
    }

    // The status icon has no menu of its own: it opens ours on either button.
    static void popup(GtkStatusIcon*, gpointer data) {
        // With no trigger event given, GTK takes the current one, so the menu opens at the pointer
        // that clicked the icon.
        auto* parts = static_cast<Parts*>(data);
        gtk_menu_popup_at_pointer(GTK_MENU(parts->menu), nullptr);
    }
    static void popup_menu(GtkStatusIcon* icon, guint, guint, gpointer data) { popup(icon, data); }
};

LinuxTray::LinuxTray(AssetTable assets, std::string icon_directory)
    : assets_(assets), icon_directory_(std::move(icon_directory)) {}

LinuxTray::~LinuxTray() = default;

// Can succeed once per object. On failure the local Parts is destroyed and parts_ stays empty, so
// a later call may try again; an icon file already written stays on disk.
Outcome<TrayItems> LinuxTray::create_tray(const TrayDefinition& definition, std::function<void(const std::string& id)> chosen) {
    if (parts_) return fail("the tray exists already");
    const AssetEntry* entry = assets_.find("/app-icon.png");
    if (!entry) return fail("the application icon is missing");
    auto png = unpack(*entry);
    if (!png) return fail(png.error());

    auto parts = std::make_unique<Parts>();
    parts->chosen = std::move(chosen);
    parts->menu = gtk_menu_new();
    // A new menu has a floating reference. Sinking it makes this reference ours, to match the
    // unref in the destructor.
    g_object_ref_sink(parts->menu);
    TrayItems items;
    for (const TrayEntry& entry_definition : definition.entries) {
        // An entry without an id stands for a separator: it has no handler and does not appear in
        // the returned items.
        if (entry_definition.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry_definition.text.c_str());
        gtk_widget_set_sensitive(item, entry_definition.enabled);
        // The pointer to Parts remains valid after the move into parts_, because moving a
        // unique_ptr does not move the object it owns.
        auto choice = std::make_unique<Parts::Choice>(Parts::Choice{parts.get(), entry_definition.id});
        g_signal_connect(item, "activate", G_CALLBACK(&Parts::on_activate), choice.get());
        parts->choices.push_back(std::move(choice));
        gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), item);
        items[entry_definition.id] = std::make_shared<GtkTrayItem>(item);
    }
    gtk_widget_show_all(parts->menu);

    // An existing directory is no error. A new one is readable by this user alone.
    if (g_mkdir_with_parents(icon_directory_.c_str(), 0700) != 0) return fail("cannot create " + icon_directory_);
    gchar* icon_path = g_build_filename(icon_directory_.c_str(), (std::string(kIconName) + ".png").c_str(), nullptr);
    GError* error = nullptr;
    // GLib writes a temporary file and renames it over the old one, so a tray host does not read a
    // half-written icon.
    bool written = g_file_set_contents(icon_path, png->data(), static_cast<gssize>(png->size()), &error);
    std::string icon_file = icon_path;
    g_free(icon_path);
    if (!written) {
        std::string text = error ? error->message : "cannot write the tray icon";
        g_clear_error(&error);
        return fail(text);
    }

    parts->session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (status_notifier_watcher_present(parts->session_bus)) {
        // The host looks the icon up by name in the given directory, so the name carries no
        // ".png"; it must match the file written above.
        parts->indicator = app_indicator_new_with_path(definition.id.c_str(), kIconName,
                                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                       icon_directory_.c_str());
        if (!parts->indicator) return fail("cannot create the tray icon");
        // The item's title is what tray hosts show as its tooltip.
        app_indicator_set_title(parts->indicator, definition.tooltip.c_str());
        app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
        app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
    } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        parts->status_icon = gtk_status_icon_new_from_file(icon_file.c_str());
        if (!parts->status_icon) return fail("cannot create the tray icon");
        gtk_status_icon_set_name(parts->status_icon, definition.id.c_str());
        gtk_status_icon_set_tooltip_text(parts->status_icon, definition.tooltip.c_str());
        gtk_status_icon_set_title(parts->status_icon, definition.tooltip.c_str());
        gtk_status_icon_set_visible(parts->status_icon, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(parts->status_icon, "activate", G_CALLBACK(&Parts::popup), parts.get());
        // "activate" is the primary click and "popup-menu" the context click; both end in popup().
        g_signal_connect(parts->status_icon, "popup-menu", G_CALLBACK(&Parts::popup_menu), parts.get());
    }
    parts_ = std::move(parts);
    return items;
}

// Empty until create_tray() has succeeded.
std::string LinuxTray::kind() const {
    if (!parts_) return "";
    return parts_->indicator ? "status-notifier-item" : "status-icon";
}

}  // namespace parsolet

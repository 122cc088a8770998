// The tray as another program sees it, for tests on a private desktop.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "desktop_support.hpp"

namespace parsolet::desktop {

// Reaches the tray item through the StatusNotifierWatcher and the item's
// dbusmenu, on a connection of its own. Every call is asynchronous and the
// main loop runs meanwhile, as the tray may live in this process.
class TrayClient {
public:
    // Without a bus address, or when connecting fails, bus_ stays null and each later call returns
    // null. The connection is private to this object, unlike the shared one from g_bus_get, so a
    // tray in the same process sees a separate peer.
    TrayClient() {
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address) return;
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~TrayClient() {
        if (bus_) g_object_unref(bus_);
    }

    // Sends one method call and runs the main loop until its callback has stored the outcome. The
    // caller owns the returned value and must unref it; null means failure, with the reason kept
    // in last_error_.
    GVariant* call(const std::string& destination, const std::string& path, const char* interface, const char* method,
                   GVariant* parameters) {
        if (!bus_) return nullptr;
        struct Result {
            bool done = false;
            GVariant* value = nullptr;
            std::string error;
        } result;
        // Any reply type is accepted, as none is given, so callers unpack by the signature they
        // expect. The limit of 5000 milliseconds turns a missing reply into an error.
        g_dbus_connection_call(
            bus_, destination.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* result = static_cast<Result*>(data);
                GError* error = nullptr;
                result->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async, &error);
                // The text is copied because the error is freed on the next line.
                if (error) result->error = error->message;
                g_clear_error(&error);
                result->done = true;
            },
            &result);
        pump_until([&] { return result.done; }, 30);
        // A later success does not clear this, so describe() can still show the last failure.
        if (!result.value) last_error_ = std::string(method) + ": " + (result.done ? result.error : "no answer");
        return result.value;
    }

    // Get wraps the value in a variant, and "(v)" hands out a reference of its own to the inner
    // value. The reply can therefore be released at once, and the caller owns what is returned.
    GVariant* property(const std::string& destination, const std::string& path, const char* interface,
                       const char* name) {
        GVariant* reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface, name));
        if (!reply) return nullptr;
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        g_variant_unref(reply);
        return boxed;
    }

    // Finds the registered item: its bus name and the path of its menu. The
    // program registers it through a few calls of its main loop, which may be
    // slow to come round on a loaded machine.
    bool find_item(int seconds = 30) {
        // The monotonic clock keeps the limit right even if the system time is changed meanwhile.
        const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
        // The menu path marks success, so a call after a successful one returns without asking the
        // bus again.
        while (menu_path_.empty() && g_get_monotonic_time() < deadline) {
            GVariant* items = property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
            if (items) {
                GVariantIter iter;
                g_variant_iter_init(&iter, items);
                const gchar* entry = nullptr;
                while (g_variant_iter_next(&iter, "&s", &entry)) {
                    // "&s" only borrows the text from `items`, so it is copied before that is
                    // released. With several items the last one is kept.
                    std::string text = entry;
                    std::size_t slash = text.find('/');
                    // An entry like ":1.42/StatusNotifierItem" splits into the name ":1.42" and
                    // the path "/StatusNotifierItem"; one without a slash is all name and leaves
                    // the path empty.
                    service_ = slash == std::string::npos ? text : text.substr(0, slash);
                    item_path_ = slash == std::string::npos ? "" : text.substr(slash);
                }
                g_variant_unref(items);
            }
            // The watcher may name only the bus name: the item is then found
            // as tray hosts find it, by its interface.
            if (!service_.empty() && item_path_.empty()) item_path_ = find_object(service_, "/", "org.kde.StatusNotifierItem");
            if (!service_.empty()) {
                if (GVariant* menu = property(service_, item_path_, "org.kde.StatusNotifierItem", "Menu")) {
                    menu_path_ = g_variant_get_string(menu, nullptr);
                    g_variant_unref(menu);
                }
                if (GVariant* title = property(service_, item_path_, "org.kde.StatusNotifierItem", "Title")) {
                    title_ = g_variant_get_string(title, nullptr);
                    g_variant_unref(title);
                }
            }
            // Runs the main loop between tries, so that a program living in this process can go on
            // registering its item.
            if (menu_path_.empty()) pump_for(100);
        }
        return !menu_path_.empty();
    }

    // The defaults stand for properties the menu does not send: an entry without "enabled" counts
    // as enabled, and one without "type" is no separator.
    struct Entry {
        int id = 0;
        std::string label;
        bool enabled = true;
        bool separator = false;
    };

    // Asks for the whole tree with all properties (parent 0, depth -1, no names) but returns only
    // the entries directly below the root. A failed call gives an empty list.
    std::vector<Entry> layout() {
        std::vector<Entry> entries;
        // The "^as" format reads a null-terminated array, so this is an empty list of names.
        const gchar* no_names[] = {nullptr};
        GVariant* reply = call(service_, menu_path_, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, no_names));
        if (!reply) return entries;
        // The reply holds a revision and then the root node. A node is an id, its properties and
        // its children, hence index 1 here and index 2 below.
        GVariant* root = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            // Children arrive as an array of variants, so each one is unwrapped before its fields
            // can be read.
            GVariant* child = g_variant_get_variant(boxed);
            Entry entry;
            GVariant* properties = nullptr;
            g_variant_get_child(child, 0, "i", &entry.id);
            properties = g_variant_get_child_value(child, 1);
            const gchar* text = nullptr;
            if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
            gboolean enabled = TRUE;
            if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
            const gchar* type = nullptr;
            if (g_variant_lookup(properties, "type", "&s", &type)) entry.separator = std::string(type) == "separator";
            entries.push_back(entry);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(reply);
        return entries;
    }

    // Clicks the entry with this label, as a tray host does.
    bool click(const std::string& label) {
        // The layout is fetched anew for each click, so the id sent belongs to the menu as it is
        // now. The first entry with the label wins.
        for (const Entry& entry : layout()) {
            if (entry.label != label) continue;
            // The arguments are the entry id, the event name, its data and a timestamp. A reply
            // shows that the event was received, not that its action has finished.
            GVariant* reply = call(service_, menu_path_, "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
            if (!reply) return false;
            g_variant_unref(reply);
            return true;
        }
        return false;
    }

    const std::string& title() const { return title_; }
    std::string describe() const {
        return "service `" + service_ + "`, item `" + item_path_ + "`, menu `" + menu_path_ + "`, last error `" +
               last_error_ + "`";
    }

    // The first object under `path` that implements `interface`.
    std::string find_object(const std::string& service, const std::string& path, const char* interface) {
        GVariant* reply = call(service, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
        if (!reply) return "";
        const gchar* xml = nullptr;
        g_variant_get(reply, "(&s)", &xml);
        // The XML is borrowed from the reply, so it is parsed before the reply is released.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        g_variant_unref(reply);
        if (!node) return "";
        std::string found;
        if (g_dbus_node_info_lookup_interface(node, interface)) found = path;
        // The child list ends with a null pointer and may itself be null; the first match ends the
        // search.
        for (GDBusNodeInfo** child = node->nodes; found.empty() && child && *child; ++child) {
            // The root needs its own case to avoid a double slash: "/" and "org" give "/org", then
            // "/org" and "kde" give "/org/kde".
            std::string below = path == "/" ? "/" + std::string((*child)->path) : path + "/" + (*child)->path;
            found = find_object(service, below, interface);
        }
        g_dbus_node_info_unref(node);
        return found;
    }

private:
    GDBusConnection* bus_ = nullptr;
    std::string service_;
    std::string item_path_;
    std::string menu_path_;
    std::string title_;
    std::string last_error_;
};

}  // namespace parsolet::desktop

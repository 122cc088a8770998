/*
 * Hands a web address to the desktop's default program and reads the clipboard's text, neither of
 * them blocking the caller. Each call moves its callback to the heap and passes the pointer as the
 * request's user data; the C callback takes it back into a unique_ptr, which frees it once it has
 * run.
 */
#include "platform/linux/desktop_services.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

namespace parsolet {

namespace {

template <class Done>
Done* take(gpointer data) {
    return static_cast<Done*>(data);
}

}  // namespace

void GioUrlOpener::open(const std::string& url, std::function<void(Outcome<void>)> done) {
    using Done = std::function<void(Outcome<void>)>;
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(take<Done>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                (*done)({});
            } else {
                // Copied before g_clear_error frees the message.
                std::string text = error ? error->message : "cannot open the address";
                g_clear_error(&error);
                (*done)(fail(text));
            }
        },
        new Done(std::move(done)));
}

void GtkClipboardText::read_text(std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<Done> done(take<Done>(data));
            // Null means no text could be had, which the caller can tell apart from an empty
            // string.
            if (text) (*done)(std::string(text));
            else (*done)(std::nullopt);
        },
        new Done(std::move(done)));
}

}  // namespace parsolet

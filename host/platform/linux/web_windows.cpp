/*
 * Shows the program's pages in WebKitGTK views, one per GTK top-level window, and serves their
 * documents from the asset table under a URI scheme of its own. create_window() builds view and
 * window, stores the record in windows_ and only then starts the load; from there on WebKit, GTK
 * and X11 signals arrive in WindowCallbacks, which pass them to the host. Window operations find
 * their record by label, page operations by view id. GTK works in logical pixels, while most sizes
 * and positions exchanged with callers are physical, so they are converted by the scale factor.
 * The "destroy" signal is what removes a record.
 */
#include "platform/linux/web_windows.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "platform/linux/x_resource.hpp"

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace parsolet {

// Owns the web context and the settings that the views share. It starts empty and is filled by the
// constructor, hence the null checks.
struct GtkWebWindows::Context {
    WebKitWebContext* web_context = nullptr;
    WebKitSettings* settings = nullptr;
    ~Context() {
        if (settings) g_object_unref(settings);
        if (web_context) g_object_unref(web_context);
    }
};

// The record of one window. Signal handlers hold raw pointers to it, so it lives on the heap
// behind a unique_ptr and must not be freed before the widgets are destroyed. The widget pointers
// own nothing: GTK keeps the top-level window, the window keeps the view, and the view keeps the
// content manager.
struct GtkWebWindows::Window {
    // What a channel's signal handler receives. The signal itself does not hand over the channel's
    // name, so each channel carries it along with its window.
    struct Channel {
        Window* window = nullptr;
        std::string name;
    };
    GtkWebWindows* owner = nullptr;
    ViewId id = 0;
    std::string label;
    bool hide_on_close = false;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::vector<std::unique_ptr<Channel>> channels;
    std::optional<std::pair<int, int>> pending_position;  // logical; applied again once mapped
    bool fixed_size = false;  // the user cannot resize it; its size is held by hints
};

namespace {

constexpr const char* kMessageChannel = "parsolet";

// Keeps a window at one size (logical pixels) whatever the user does.
void hold_size(GtkWindow* window, int width, int height) {
    GdkGeometry hints{};
    // Least and greatest size are equal, which leaves the window manager no room to resize. Values
    // below 1 are raised to 1, so a zero or negative size never reaches the hints.
    hints.min_width = hints.max_width = std::max(width, 1);
    hints.min_height = hints.max_height = std::max(height, 1);
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}
constexpr int kDefaultIconSize = 32;

// The trailing slash matters to the prefix tests that use this: without it, a host name that
// merely begins with ours would match as well.
std::string origin_prefix() { return std::string(kPageScheme) + "://" + kPageHost + "/"; }

// Answers are built as values of one script context kept for the whole run
// (used on the UI thread only); WebKit passes them on to the page by value.
JSCContext* reply_context() {
    // Created on first use and never released, so values built in it cannot outlive it.
    static JSCContext* context = jsc_context_new();
    return context;
}

// A page's reply handle: answers exactly once, and answers with an error if
// the host dropped it without answering.
class ReplyHandle {
public:
    // Takes a reference of its own, since the answer may come long after the signal handler that
    // received the reply has returned.
    explicit ReplyHandle(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
    // Runs when the last copy of the host's callback is gone. Without the error, the page's
    // promise would stay pending for good.
    ~ReplyHandle() {
        if (!answered_) webkit_script_message_reply_return_error_message(reply_, "the host dropped the request");
        webkit_script_message_reply_unref(reply_);
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;

    // The first answer wins and later calls do nothing. A failed outcome reaches the page as a
    // rejected promise, a good one as a value.
    void answer(Outcome<nlohmann::json> outcome) {
        if (answered_) return;
        answered_ = true;
        if (!outcome) {
            webkit_script_message_reply_return_error_message(reply_, outcome.error().c_str());
            return;
        }
        // Bytes that are not valid UTF-8 are replaced instead of making dump() throw, which would
        // carry an exception through WebKit's C code.
        std::string text = outcome->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(reply_context(), text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* reply_;
    bool answered_ = false;
};

// Sets the icon that windows without one of their own use. It is a nicety: when the asset is
// missing or cannot be decoded, the function returns and start-up goes on without it.
void set_icon_from_assets(const AssetTable& assets) {
    const AssetEntry* entry = assets.find("/app-icon.png");
    if (!entry) return;
    auto png = unpack(*entry);
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns this image, so it is not released here and the loader must live until
        // the scaled copy has been made.
        GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
        if (full) {
            GdkPixbuf* icon = gdk_pixbuf_scale_simple(full, kDefaultIconSize, kDefaultIconSize, GDK_INTERP_BILINEAR);
            if (icon) {
                gtk_window_set_default_icon(icon);
                // GTK has taken its own reference to the icon, so ours can go.
                g_object_unref(icon);
            }
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

// Looks the feature up by its identifier. One that the installed WebKit does not know matches
// nothing, and the call has no effect.
void disable_feature(WebKitSettings* settings, WebKitFeatureList* features, const char* identifier) {
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
}

// Sends the window manager a request about a window of ours, as a client
// message to the root window; false when the window is not an X11 one.
bool ask_window_manager(GdkWindow* gdk_window, const char* request, long first = 0, long second = 0) {
    GdkDisplay* display = gdk_window ? gdk_window_get_display(gdk_window) : nullptr;
    // GDK may be running on Wayland, where the X11 macros below would not apply to these objects.
    if (!display || !GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_WINDOW(gdk_window)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(gdk_window);
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, request);
    // Format 32 means the data is read as longs, hence data.l. The items not set stay zero from
    // the initialiser.
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    // Sent to the root with both substructure masks, which is how a window manager listens for
    // such requests. It is free to ignore them.
    XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // Without a flush the request could sit in Xlib's buffer until some later call. A true result
    // means it was sent, not that it was granted.
    XFlush(xdisplay);
    return true;
}

}  // namespace

// The C callbacks of WebKit, GTK and GDK. Each gets the object it works for as `data`: the
// GtkWebWindows for the scheme and the root filter, a Channel for channel messages, and the Window
// record for most others.
struct WindowCallbacks {
    // Answers each request for the page scheme from the asset table. WebKit's path leaves out the
    // query and the fragment, so "index.html?x=1" finds the same asset as "index.html". A foreign
    // host, an unknown path and an asset that fails to unpack all give a 404 with an empty body.
    static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
        auto* owner = static_cast<GtkWebWindows*>(data);
        std::string uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const AssetEntry* entry = nullptr;
        if (uri.rfind(origin_prefix(), 0) == 0 && path) entry = owner->assets_.find(path);
        std::string body;
        if (entry) {
            auto unpacked = unpack(*entry);
            if (unpacked) body = std::move(unpacked.value());
            else entry = nullptr;
        }
        gsize size = body.size();
        // g_bytes_new copies the data, so WebKit can go on reading after `body` is gone.
        GBytes* bytes = g_bytes_new(body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        if (entry) {
            std::string media_type(media_type_for(entry->path));
            webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
            webkit_uri_scheme_response_set_status(response, 200, nullptr);
        } else {
            webkit_uri_scheme_response_set_content_type(response, "text/plain");
            webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        }
        webkit_uri_scheme_request_finish_with_response(request, response);
        // The request keeps what it needs of the response, and the response of the stream, so the
        // references made here are given back at once.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        // The handle is shared with the callback given to the host. The host may answer now or
        // later; if it lets go of the callback unanswered, the handle's destructor answers for it.
        auto handle = std::make_shared<ReplyHandle>(reply);
        char* json = jsc_value_to_json(value, 0);
        // A value with no JSON form, such as undefined, yields no text and is passed on as "null",
        // so the host still gets valid JSON.
        std::string text = json ? json : "null";
        g_free(json);
        window->owner->host_.page_message(window->id, window->label, text,
                                          [handle](Outcome<nlohmann::json> outcome) { handle->answer(std::move(outcome)); });
        // TRUE tells WebKit that the message is taken and that the reply will come through the
        // handle.
        return TRUE;
    }

    // Channel messages go one way: unlike on_message(), there is no reply to give, so a message
    // that is turned away is dropped silently.
    static void on_channel_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        auto* channel = static_cast<GtkWebWindows::Window::Channel*>(data);
        GtkWebWindows::Window* window = channel->window;
        // Only documents of our own origin speak on the window's channels.
        const char* uri = webkit_web_view_get_uri(window->view);
        // The address tested is that of the view's main document. It is null before anything has
        // been loaded, and that counts as foreign.
        if (!uri || std::string(uri).rfind(origin_prefix(), 0) != 0) return;
        char* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        window->owner->host_.channel_message(window->id, window->label, channel->name, text);
    }

    static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* owner = static_cast<GtkWebWindows*>(data);
        auto* event = static_cast<XEvent*>(native);
        // The filter sees the root's native events, so it picks out changes of this one property.
        // The event says nothing of the new window; foreground_process() reads that on demand.
        if (event->type == PropertyNotify &&
            event->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(gdk_display_get_default(), "_NET_ACTIVE_WINDOW")) {
            owner->host_.foreground_changed();
        }
        // The event goes on to GDK, which may need it too.
        return GDK_FILTER_CONTINUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        // "Committed" is the moment a new document replaces the old one, on the first load as well
        // as on a reload or a navigation. State the host keeps for the earlier document is void
        // from here on.
        if (event == WEBKIT_LOAD_COMMITTED) window->owner->host_.view_reset(window->id);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        // Pages never open web-view windows of their own; links for a new
        // window go to the default browser through the page interface.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // Serves both focus-in and focus-out; event->in tells them apart. FALSE lets GTK do its own
    // focus handling afterwards.
    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        window->owner->host_.focus_changed(window->id, event->in != 0);
        return FALSE;
    }

    // Runs when the user or close_window() asks to close. FALSE lets GTK go on and destroy the
    // window, which leads to on_destroy(); TRUE stops that, so a window that hides on close keeps
    // its page and its state.
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        if (!window->hide_on_close) return FALSE;
        // Must come before the hide: the frame can be measured only while the window is mapped.
        window->owner->learn_frame(window);
        gtk_widget_hide(widget);
        window->owner->host_.close_requested(window->id, window->label);
        return TRUE;
    }

    // The single place where a record leaves windows_. The host is told first, while the record
    // still exists. Owner and id are copied out because erasing frees `window`.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        GtkWebWindows* owner = window->owner;
        ViewId id = window->id;
        owner->host_.view_destroyed(id);
        owner->windows_.erase(id);
    }
};

// Sets up what all views share before any of them exists: storage directories, the page scheme,
// the settings and the default icon. Views are made later by create_window().
GtkWebWindows::GtkWebWindows(PageHost& host, AssetTable assets, WebWindowsOptions options)
    : host_(host), assets_(assets), context_(std::make_unique<Context>()) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_directory.c_str(), "base-cache-directory", options.cache_directory.c_str(),
        nullptr);
    context_->web_context = webkit_web_context_new_with_website_data_manager(data);
    // The web context holds the data manager from here on.
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context_->web_context, FALSE);
    // Registered with a raw `this`, which serve_asset() casts back, so this object has to outlive
    // the requests of its views.
    webkit_web_context_register_uri_scheme(context_->web_context, kPageScheme, &WindowCallbacks::serve_asset, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_->web_context);
    // Pages get the features browsers keep for secure origins, and the next call lets cross-origin
    // requests be made to the scheme under the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The main page runs in a window that is never shown; its timers must
    // keep their pace.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Both features slow timers down, the first of them in pages that are not visible.
    disable_feature(settings, features, "HiddenPageDOMTimerThrottling");
    disable_feature(settings, features, "DOMTimersThrottling");
    webkit_feature_list_unref(features);
    // From here Context owns the settings. Each view gets the same object, so a later change to it
    // would reach all of them.
    context_->settings = settings;

    set_icon_from_assets(assets_);

    // Foreground changes: the window manager announces the active window on the root.
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        GdkWindow* root = gdk_get_default_root_window();
        // Setting the events replaces the mask, so the present one is read and extended; otherwise
        // GDK would lose the root events it already asks for.
        gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, &WindowCallbacks::on_root_event, this);
    }
}

// The filter is removed with the same function and data it was added with, or GDK would not find
// it. Destroying a window runs on_destroy(), which erases its record; that is what makes the loop
// end, and why it takes begin() afresh each time.
GtkWebWindows::~GtkWebWindows() {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        gdk_window_remove_filter(gdk_get_default_root_window(), &WindowCallbacks::on_root_event, this);
    }
    while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second->window);
}

// Builds in a fixed order: scripts and channels, the view, the top-level window, the signals, the
// record, the load, and last the showing. The checks that can fail come before any widget is made,
// so a failed call leaves no window behind and no entry in windows_.
Outcome<void> GtkWebWindows::create_window(const WindowDefinition& definition) {
    if (has_window(definition.label)) return fail("a window labelled `" + definition.label + "` already exists");
    // Only the part before a query or fragment names the asset: "main.html?tab=2#top" is looked up
    // as "/main.html". With neither present, the whole string is taken. The load below uses the
    // full text.
    std::string page = definition.document.substr(0, definition.document.find_first_of("?#"));
    if (!assets_.find("/" + page)) return fail("no page " + page);

    auto window = std::make_unique<Window>();
    window->owner = this;
    // Ids are handed out in rising order and a failed call uses one up too. Callers must not
    // expect them to be without gaps.
    window->id = next_view_++;
    window->label = definition.label;
    window->hide_on_close = definition.hide_on_close;

    window->content = webkit_user_content_manager_new();
    std::string script = host_.page_script(definition.label);
    // Limits the injected scripts to documents whose address matches, so a foreign page loaded in
    // a frame does not receive them.
    const gchar* allow[] = {"parsolet://app/*", nullptr};
    // Goes into every frame at document start, so the page interface is there before the page's
    // own scripts run. The extra scripts below go into the top frame only.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(window->content, user_script);
    webkit_user_script_unref(user_script);
    for (const std::string& extra : definition.main_frame_scripts) {
        WebKitUserScript* frame_script = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(window->content, frame_script);
        webkit_user_script_unref(frame_script);
    }
    for (const std::string& name : definition.channels) {
        // The record's address is final already, as it will move into the map together with its
        // unique_ptr; the channel may therefore point at it now.
        auto channel = std::make_unique<Window::Channel>(Window::Channel{window.get(), name});
        std::string signal = "script-message-received::" + name;
        // Connected before the handler is registered, so no message can arrive with nobody
        // listening.
        g_signal_connect(window->content, signal.c_str(), G_CALLBACK(&WindowCallbacks::on_channel_message),
                         channel.get());
        if (!webkit_user_content_manager_register_script_message_handler(window->content, name.c_str())) {
            // No view has taken the content manager yet, so this reference is the last one.
            // Releasing it ends the signal connections that point into `window`.
            g_object_unref(window->content);
            return fail("cannot register the channel `" + name + "` of `" + definition.label + "`");
        }
        window->channels.push_back(std::move(channel));
    }
    // The signal's detail has to be the same name as kMessageChannel, which is registered next;
    // otherwise messages would come in under a name nobody listens to.
    g_signal_connect(window->content, "script-message-with-reply-received::parsolet",
                     G_CALLBACK(&WindowCallbacks::on_message), window.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(window->content, kMessageChannel,
                                                                                nullptr)) {
        g_object_unref(window->content);
        return fail("cannot register the page interface of `" + definition.label + "`");
    }

    // The first view gets the web context. Later ones are made as related to it, which gives them
    // the same context and lets them share its web process. The two properties are alternatives,
    // hence the two calls.
    auto* view = static_cast<GObject*>(main_view_ ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", window->content,
                                              "settings", context_->settings, "related-view", main_view_, nullptr)
                               : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", window->content,
                                              "settings", context_->settings, "web-context", context_->web_context,
                                              nullptr));
    g_object_unref(window->content);  // the view holds it now
    window->view = WEBKIT_WEB_VIEW(view);
    if (!main_view_) main_view_ = view;

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window = top;
    GtkWindow* gtk_window = GTK_WINDOW(top);
    gtk_window_set_title(gtk_window, definition.title.c_str());
    gtk_window_set_default_size(gtk_window, definition.width, definition.height);
    // A lower bound alone; a side not given becomes 0 and is unbounded. For a window of fixed
    // size, hold_size() replaces these hints further down.
    if (definition.min_width || definition.min_height) {
        GdkGeometry hints{};
        hints.min_width = definition.min_width.value_or(0);
        hints.min_height = definition.min_height.value_or(0);
        gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // GTK sizes a window it may not resize by what its content asks for, and a
    // web view asks for nothing it knows: such a window would come out at
    // GTK's fallback size. It stays resizable for GTK, and the window manager
    // is told that its one size is both its least and its greatest.
    window->fixed_size = !definition.resizable;
    if (window->fixed_size) hold_size(gtk_window, definition.width, definition.height);
    gtk_window_set_decorated(gtk_window, definition.decorations);
    gtk_window_set_skip_taskbar_hint(gtk_window, !definition.taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, !definition.taskbar);
    gtk_window_set_keep_above(gtk_window, definition.always_on_top);
    gtk_window_set_accept_focus(gtk_window, definition.focusable);
    gtk_window_set_focus_on_map(gtk_window, definition.focus_on_show);
    if (definition.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    // The visual must be set before the window is realized. Without an RGBA visual the window
    // keeps its own, and the background is cleared all the same. Window and view are separate
    // surfaces, so both have to stop painting an opaque background.
    if (definition.transparent) {
        GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(top));
        if (visual) gtk_widget_set_visual(top, visual);
        gtk_widget_set_app_paintable(top, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    // The container takes over the view's floating reference, so the view lives as long as the
    // window. It is shown now, so that showing the window later is enough to make the page
    // visible.
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    // Connected before the load starts, so the first document's commit is seen as well.
    g_signal_connect(view, "load-changed", G_CALLBACK(&WindowCallbacks::on_load_changed), window.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WindowCallbacks::on_decide_policy), window.get());
    g_signal_connect(top, "focus-in-event", G_CALLBACK(&WindowCallbacks::on_focus), window.get());
    g_signal_connect(top, "focus-out-event", G_CALLBACK(&WindowCallbacks::on_focus), window.get());
    g_signal_connect(top, "delete-event", G_CALLBACK(&WindowCallbacks::on_delete), window.get());
    g_signal_connect(top, "destroy", G_CALLBACK(&WindowCallbacks::on_destroy), window.get());

    // The pointer is kept because the unique_ptr is empty after the move on the next line.
    Window* raw = window.get();
    windows_.emplace(raw->id, std::move(window));
    // The record is in the map and the host knows the view before anything loads. A message from
    // the page's first script then finds both ready.
    host_.view_created(raw->id, raw->label);
    std::string uri = origin_prefix() + definition.document;
    webkit_web_view_load_uri(raw->view, uri.c_str());
    if (!definition.maximizable) {
        // The list of functions is set on the GdkWindow, which does not exist until the widget is
        // realized. Maximizing is denied by leaving it out of the list.
        gtk_widget_realize(top);
        int functions = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE | (definition.resizable ? GDK_FUNC_RESIZE : 0);
        gdk_window_set_functions(gtk_widget_get_window(top), static_cast<GdkWMFunction>(functions));
    }
    if (definition.visible) {
        gtk_widget_show(top);
        // The window exists either way, so a failure to focus does not fail the creation.
        if (definition.focus_on_show) (void)focus_window(definition.label);
    } else if (definition.decorations) {
        // A hidden window has no frame to measure. The window manager is asked early, so its
        // answer may be there by the time outer_size() needs it.
        request_frame_extents(raw);
    }
    return {};
}

// Walks through all windows, as the map is keyed by view id. Labels are unique because
// create_window() refuses a second one. The pointer is valid until the window is destroyed.
GtkWebWindows::Window* GtkWebWindows::find(const std::string& label) const {
    for (const auto& [id, window] : windows_) {
        if (window->label == label) return window.get();
    }
    return nullptr;
}

// find() with an error text for the operations that report failure to the caller.
Outcome<GtkWebWindows::Window*> GtkWebWindows::lookup(const std::string& label) const {
    if (Window* window = find(label)) return window;
    return fail("no window `" + label + "`");
}

// A position set while the window was hidden is applied after the show, because GTK restores the
// old place when it maps the window. exchange() clears it, so it counts once and does not undo a
// later move by the user.
Outcome<void> GtkWebWindows::show_window(const std::string& label) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    gtk_widget_show((*window)->window);
    if (auto position = std::exchange((*window)->pending_position, std::nullopt)) {
        gtk_window_move(GTK_WINDOW((*window)->window), position->first, position->second);
    }
    return {};
}

Outcome<void> GtkWebWindows::hide_window(const std::string& label) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    // The last chance to measure the frame, since frame_rect() has no answer for an unmapped
    // window.
    learn_frame(*window);
    gtk_widget_hide((*window)->window);
    return {};
}

// Presenting also shows a hidden window, so this does more than move the focus.
Outcome<void> GtkWebWindows::focus_window(const std::string& label) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    GtkWidget* top = (*window)->window;
    // A fresh server timestamp, so the window manager does not take the
    // request for a stale one and refuse the focus.
    guint32 time = GDK_CURRENT_TIME;
    // The server time is asked for on the window's own GdkWindow, which needs the widget realized.
    // Off X11, the time stays GDK_CURRENT_TIME.
    gtk_widget_realize(top);
    GdkWindow* gdk_window = gtk_widget_get_window(top);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(GTK_WINDOW(top), time);
    return {};
}

Outcome<void> GtkWebWindows::close_window(const std::string& label) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    // Takes the same way as the window's close button, through on_delete(), so a window that hides
    // on close is hidden and not destroyed.
    gtk_window_close(GTK_WINDOW((*window)->window));
    return {};
}

Outcome<void> GtkWebWindows::set_always_on_top(const std::string& label, bool on_top) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    gtk_window_set_keep_above(GTK_WINDOW((*window)->window), on_top);
    return {};
}

// Takes physical pixels; GTK wants logical ones. The division drops the remainder: at scale 2, x =
// 301 becomes 150, which is 300 physical pixels.
Outcome<void> GtkWebWindows::move_window(const std::string& label, int x, int y) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    GtkWidget* top = (*window)->window;
    int scale = gtk_widget_get_scale_factor(top);
    gtk_window_move(GTK_WINDOW(top), x / scale, y / scale);
    // A window shown before comes back where it was unless it is moved
    // again once mapped.
    if (!gtk_widget_get_mapped(top)) (*window)->pending_position = std::make_pair(x / scale, y / scale);
    return {};
}

// The size of the content without the frame, in physical pixels: 400 by 300 logical at scale 2
// gives 800 by 600. It works for hidden windows too.
Outcome<PhysicalSize> GtkWebWindows::inner_size(const std::string& label) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    GtkWidget* top = (*window)->window;
    int scale = gtk_widget_get_scale_factor(top);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(top), &width, &height);
    return PhysicalSize{width * scale, height * scale};
}

// The outer rectangle including the window manager's frame, in physical pixels. There is none for
// an unknown label or an unmapped window, and callers treat that as "not measurable now", not as
// an error.
std::optional<PhysicalRect> GtkWebWindows::frame_rect(const std::string& label) const {
    Window* window = find(label);
    if (!window || !gtk_widget_get_mapped(window->window)) return std::nullopt;
    GdkWindow* gdk_window = gtk_widget_get_window(window->window);
    if (!gdk_window) return std::nullopt;
    int scale = gtk_widget_get_scale_factor(window->window);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return PhysicalRect{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
}

// The frame is the window manager's: it is known while the window is mapped,
// and learnt then for the times it is not.
void GtkWebWindows::learn_frame(Window* window) {
    // An undecorated window has no frame, and learning from it would set the margins to zero for
    // the decorated ones.
    if (!gtk_window_get_decorated(GTK_WINDOW(window->window))) return;
    auto frame = frame_rect(window->label);
    auto inner = inner_size(window->label);
    // Frame and content are read separately and may not match while a resize is under way. A frame
    // smaller than its content would give negative margins, so such a reading is dropped and the
    // earlier one kept.
    if (!frame || !inner || frame->width < inner->width || frame->height < inner->height) return;
    // One pair of margins serves all windows. A frame of 820 by 640 around content of 800 by 600
    // gives 20 by 40.
    frame_margins_ = PhysicalSize{frame->width - inner->width, frame->height - inner->height};
}

// Uses the best source at hand: the measured frame of a mapped window, then the bare content size
// if there are no decorations, then the frame the window manager announced, and last the margins
// learnt from some window earlier. Those start out without a measurement, so the last answer is an
// estimate.
Outcome<PhysicalSize> GtkWebWindows::outer_size(const std::string& label) {
    auto inner = inner_size(label);
    if (!inner) return inner;
    if (auto frame = frame_rect(label)) {
        learn_frame(find(label));
        return PhysicalSize{frame->width, frame->height};
    }
    // Cannot be null: inner_size() has already found the label.
    Window* window = find(label);
    if (!gtk_window_get_decorated(GTK_WINDOW(window->window))) return inner;
    if (auto announced = announced_frame(window)) {
        return PhysicalSize{inner->width + announced->width, inner->height + announced->height};
    }
    return PhysicalSize{inner->width + frame_margins_.width, inner->height + frame_margins_.height};
}

// Asks the window manager what frame it would give the window before it is
// ever shown (_NET_REQUEST_FRAME_EXTENTS); it answers in _NET_FRAME_EXTENTS.
void GtkWebWindows::request_frame_extents(Window* window) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return;
    // The request names the window by its X id, so the window needs one, even though it is not
    // shown.
    gtk_widget_realize(window->window);
    (void)ask_window_manager(gtk_widget_get_window(window->window), "_NET_REQUEST_FRAME_EXTENTS");
}

// The frame the window manager announced for the window: left + right, top + bottom.
std::optional<PhysicalSize> GtkWebWindows::announced_frame(Window* window) const {
    GdkDisplay* gdk_display = gdk_display_get_default();
    GdkWindow* gdk_window = gtk_widget_get_window(window->window);
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display) || !gdk_window) return std::nullopt;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // An X error would otherwise end the program through GDK's handler. Here it just leaves the
    // result empty.
    gdk_x11_display_error_trap_push(gdk_display);
    int status = XGetWindowProperty(display, GDK_WINDOW_XID(gdk_window),
                                    gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_FRAME_EXTENTS"), 0, 4, False,
                                    XA_CARDINAL, &type, &format, &items, &remaining, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    std::optional<PhysicalSize> frame;
    // The property is set by another program, so its type, format and count are checked before the
    // data is read as four numbers.
    if (status == Success && type == XA_CARDINAL && format == 32 && items == 4 && data) {
        // Left, right, top, bottom, in the server's (physical) pixels.
        const auto* sides = reinterpret_cast<const unsigned long*>(data);
        // Xlib hands out format-32 items as longs, also where a long has 64 bits. Sides of 1, 1,
        // 30 and 1 give a width of 2 and a height of 31.
        frame = PhysicalSize{static_cast<int>(sides[0] + sides[1]), static_cast<int>(sides[2] + sides[3])};
    }
    if (data) XFree(data);
    return frame;
}

Outcome<double> GtkWebWindows::scale_factor(const std::string& label) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    // GTK 3 has whole scale factors, so the double carries values such as 1.0 or 2.0.
    return static_cast<double>(gtk_widget_get_scale_factor((*window)->window));
}

// Takes logical pixels, unlike inner_size(), which returns physical ones: a size read there must
// be divided by the scale factor before it is set here.
Outcome<void> GtkWebWindows::set_inner_size(const std::string& label, double width, double height) {
    auto window = lookup(label);
    if (!window) return fail(window.error());
    // NaN passes every comparison with 1 as false, so finiteness is tested on its own, and before
    // the rounding, which has no defined result for such values.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) return fail("invalid window size");
    const int logical_width = static_cast<int>(std::lround(width));
    const int logical_height = static_cast<int>(std::lround(height));
    // The hints go first. With the old ones still in force, the resize would be held to the old
    // size.
    if ((*window)->fixed_size) hold_size(GTK_WINDOW((*window)->window), logical_width, logical_height);
    gtk_window_resize(GTK_WINDOW((*window)->window), logical_width, logical_height);
    return {};
}

// GDK gives the pointer in logical pixels relative to the root window, so the root's scale turns
// them into physical ones. There is no position without a display, a seat or a pointer device.
std::optional<PhysicalPoint> GtkWebWindows::pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    return PhysicalPoint{static_cast<double>(x * scale), static_cast<double>(y * scale)};
}

// Finds the monitor that contains a physical point and returns its work area, the part left free
// by panels and docks. A point under a panel still finds its monitor, as the test uses the full
// geometry.
std::optional<MonitorInfo> GtkWebWindows::monitor_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        // The right and bottom edges are exclusive, so neighbours do not overlap: on a monitor
        // from 0 with a width of 1920, x = 1919 is inside and x = 1920 belongs to the next one.
        if (x < geometry.x * scale || y < geometry.y * scale || x >= (geometry.x + geometry.width) * scale ||
            y >= (geometry.y + geometry.height) * scale) {
            continue;
        }
        GdkRectangle work{};
        gdk_monitor_get_workarea(monitor, &work);
        return MonitorInfo{PhysicalRect{work.x * scale, work.y * scale, work.width * scale, work.height * scale},
                           static_cast<double>(scale)};
    }
    // Reached for points in no monitor, as can happen beside screens of different heights.
    return std::nullopt;
}

namespace {

// One window property of 32-bit items; false when it is absent or of another form.
bool read_cardinal(Display* display, ::Window window, Atom property, Atom type, unsigned long& value) {
    // Asks for a single item. `value` is written only on success, so the caller's initial value
    // survives a failure.
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type, &format, &items,
                                    &remaining, &data);
    bool found = status == Success && actual_type == type && format == 32 && items == 1 && data;
    if (found) value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return found;
}

}  // namespace

// Reads the active window from the root window, goes up to the window it belongs to, and names
// that window's process. There is no answer off X11, when no window is active, or when the process
// cannot be told.
std::optional<ProcessId> GtkWebWindows::foreground_process() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return std::nullopt;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    Atom active_atom = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_ACTIVE_WINDOW");
    Atom pid_atom = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_PID");

    // Other clients' windows may vanish at any moment: their errors are trapped.
    gdk_x11_display_error_trap_push(gdk_display);
    std::optional<ProcessId> process;
    unsigned long active = 0;
    // Some window managers set the property to 0 when nothing has the focus, so a successful read
    // is not enough.
    if (read_cardinal(display, DefaultRootWindow(display), active_atom, XA_WINDOW, active) && active != 0) {
        // The root owner: follow the chain of windows each one is transient for.
        ::Window owner = active;
        // The links are set by other programs and could form a circle; the limit of 16 steps ends
        // the walk then. A window that names itself ends it at once.
        for (int depth = 0; depth < 16; ++depth) {
            ::Window parent = None;
            if (!XGetTransientForHint(display, owner, &parent) || parent == None || parent == owner) break;
            owner = parent;
        }
        // A window GDK knows is one of ours, so the answer needs no further question to the
        // server. The active window is tested too, as the chain may lead from our dialog to
        // another program's window.
        if (gdk_x11_window_lookup_for_display(gdk_display, owner) ||
            gdk_x11_window_lookup_for_display(gdk_display, active)) {
            process = own_process();
        } else {
            unsigned long pid = 0;
            if (read_cardinal(display, owner, pid_atom, XA_CARDINAL, pid) && pid != 0) {
                process = static_cast<ProcessId>(pid);
            } else {
                // A program that sets no _NET_WM_PID (Xt and plain Xlib ones): the
                // server may know whose connection made the window.
                process = x_client_process(display, owner);
            }
        }
    }
    // No path above returns early, so each push meets its pop.
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return process;
}

ProcessId GtkWebWindows::own_process() const { return static_cast<ProcessId>(getpid()); }

bool GtkWebWindows::has_window(const std::string& label) const {
    for (const auto& [id, window] : windows_) {
        if (window->label == label) return true;
    }
    return false;
}

// Meant for calls from a page, which is known by its view id. The window may have been closed
// since the page sent its request, and that is reported as an error.
Outcome<void> GtkWebWindows::set_title(ViewId view, const std::string& title) {
    auto found = windows_.find(view);
    if (found == windows_.end()) return fail("the calling page has no window");
    gtk_window_set_title(GTK_WINDOW(found->second->window), title.c_str());
    return {};
}

// Starts the script and does not look at its result or its errors. An unknown id is ignored,
// because a view can go away while the host still has something to send it.
void GtkWebWindows::evaluate(ViewId view, std::string script) {
    auto found = windows_.find(view);
    if (found == windows_.end()) return;
    webkit_web_view_evaluate_javascript(found->second->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Runs `body` as the body of an async function, so it may use await and return, and hands the
// result to `done` as JSON text. For an unknown label `done` is called before this returns;
// otherwise it is called later from the main loop.
void GtkWebWindows::call_async_function(const std::string& label, const std::string& body,
                                        std::function<void(Outcome<std::string>)> done) {
    WebKitWebView* view = nullptr;
    for (const auto& [id, window] : windows_) {
        if (window->label == label) view = window->view;
    }
    if (!view) return done(fail("no window `" + label + "`"));
    using Done = std::function<void(Outcome<std::string>)>;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the copy made with new below, so it is freed on every way out. A C
            // callback can carry no captures, which is why `done` travels as a pointer.
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // No value means that the script threw, or that the call could not be completed; the
            // message comes from WebKit where it gives one.
            if (!value) {
                std::string text = error ? error->message : "script failed";
                g_clear_error(&error);
                return (*done)(fail(text));
            }
            char* json = jsc_value_to_json(value, 0);
            std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(value);
            (*done)(text);
        },
        new Done(std::move(done)));
}

// False for an unknown label as well as for a hidden window, so callers cannot tell the two apart
// here.
bool GtkWebWindows::is_mapped(const std::string& label) const {
    for (const auto& [id, window] : windows_) {
        if (window->label == label) return gtk_widget_get_mapped(window->window);
    }
    return false;
}

bool GtkWebWindows::is_active(const std::string& label) const {
    Window* window = find(label);
    return window && gtk_window_is_active(GTK_WINDOW(window->window));
}

// Has the window manager close the window, as a taskbar would, where close_window() goes through
// GTK directly. An unmapped window is refused, since the window manager does not handle it then.
bool GtkWebWindows::close_through_window_manager(const std::string& label) const {
    Window* window = find(label);
    if (!window || !gtk_widget_get_mapped(window->window)) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(window->window);
    // The time of the last user input we saw, and 2: asked for by a tool such as a pager.
    const long time = static_cast<long>(gdk_x11_display_get_user_time(gdk_display_get_default()));
    // True says that the request went out; the window is still there when this returns.
    return ask_window_manager(gdk_window, "_NET_CLOSE_WINDOW", time, 2);
}

std::string GtkWebWindows::current_uri(const std::string& label) const {
    for (const auto& [id, window] : windows_) {
        if (window->label == label) {
            // WebKit gives null before the first load. That becomes the empty string, the same
            // answer as for an unknown label.
            const char* uri = webkit_web_view_get_uri(window->view);
            return uri ? uri : "";
        }
    }
    return "";
}

}  // namespace parsolet

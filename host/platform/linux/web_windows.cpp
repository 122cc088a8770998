#include "platform/linux/web_windows.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "app/config.hpp"

namespace parsolet {

struct GtkWebWindows::Context {
    WebKitWebContext* web_context = nullptr;
    WebKitSettings* settings = nullptr;
    ~Context() {
        if (settings) g_object_unref(settings);
        if (web_context) g_object_unref(web_context);
    }
};

struct GtkWebWindows::Window {
    GtkWebWindows* owner = nullptr;
    ViewId id = 0;
    std::string label;
    bool hide_on_close = false;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
};

namespace {

constexpr const char* kMessageChannel = "parsolet";
constexpr int kDefaultIconSize = 32;

std::string origin_prefix() { return std::string(kPageScheme) + "://" + kPageHost + "/"; }

// Answers are built as values of one script context kept for the whole run
// (used on the UI thread only); WebKit passes them on to the page by value.
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

// A page's reply handle: answers exactly once, and answers with an error if
// the host dropped it without answering.
class ReplyHandle {
public:
    explicit ReplyHandle(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
    ~ReplyHandle() {
        if (!answered_) webkit_script_message_reply_return_error_message(reply_, "the host dropped the request");
        webkit_script_message_reply_unref(reply_);
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;

    void answer(Outcome<nlohmann::json> outcome) {
        if (answered_) return;
        answered_ = true;
        if (!outcome) {
            webkit_script_message_reply_return_error_message(reply_, outcome.error().c_str());
            return;
        }
        std::string text = outcome->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(reply_context(), text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* reply_;
    bool answered_ = false;
};

void set_icon_from_assets(const AssetTable& assets) {
    const AssetEntry* entry = assets.find("/app-icon.png");
    if (!entry) return;
    auto png = unpack(*entry);
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
        if (full) {
            GdkPixbuf* icon = gdk_pixbuf_scale_simple(full, kDefaultIconSize, kDefaultIconSize, GDK_INTERP_BILINEAR);
            if (icon) {
                gtk_window_set_default_icon(icon);
                g_object_unref(icon);
            }
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

void disable_feature(WebKitSettings* settings, WebKitFeatureList* features, const char* identifier) {
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
}

}  // namespace

struct WindowCallbacks {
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
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        auto handle = std::make_shared<ReplyHandle>(reply);
        char* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        window->owner->host_.page_message(window->id, window->label, text,
                                          [handle](Outcome<nlohmann::json> outcome) { handle->answer(std::move(outcome)); });
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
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

    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        window->owner->host_.focus_changed(window->id, event->in != 0);
        return FALSE;
    }

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        if (!window->hide_on_close) return FALSE;
        gtk_widget_hide(widget);
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* window = static_cast<GtkWebWindows::Window*>(data);
        GtkWebWindows* owner = window->owner;
        ViewId id = window->id;
        owner->host_.view_destroyed(id);
        owner->windows_.erase(id);
    }
};

GtkWebWindows::GtkWebWindows(PageHost& host, AssetTable assets, WebWindowsOptions options)
    : host_(host), assets_(assets), context_(std::make_unique<Context>()) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_directory.c_str(), "base-cache-directory", options.cache_directory.c_str(),
        nullptr);
    context_->web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context_->web_context, FALSE);
    webkit_web_context_register_uri_scheme(context_->web_context, kPageScheme, &WindowCallbacks::serve_asset, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_->web_context);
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
    disable_feature(settings, features, "HiddenPageDOMTimerThrottling");
    disable_feature(settings, features, "DOMTimersThrottling");
    webkit_feature_list_unref(features);
    context_->settings = settings;

    set_icon_from_assets(assets_);
}

GtkWebWindows::~GtkWebWindows() {
    while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second->window);
}

Outcome<void> GtkWebWindows::create_window(const WindowSpec& spec) {
    if (has_window(spec.label)) return fail("a window labelled `" + spec.label + "` already exists");
    if (!assets_.find("/" + spec.document)) return fail("no page " + spec.document);

    auto window = std::make_unique<Window>();
    window->owner = this;
    window->id = next_view_++;
    window->label = spec.label;
    window->hide_on_close = spec.hide_on_close;

    window->content = webkit_user_content_manager_new();
    std::string script = host_.page_script(spec.label);
    const gchar* allow[] = {"parsolet://app/*", nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(window->content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(window->content, "script-message-with-reply-received::parsolet",
                     G_CALLBACK(&WindowCallbacks::on_message), window.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(window->content, kMessageChannel,
                                                                                nullptr)) {
        g_object_unref(window->content);
        return fail("cannot register the page interface of `" + spec.label + "`");
    }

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
    gtk_window_set_title(gtk_window, spec.title.c_str());
    gtk_window_set_default_size(gtk_window, spec.width, spec.height);
    if (spec.min_width || spec.min_height) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width.value_or(0);
        hints.min_height = spec.min_height.value_or(0);
        gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gtk_window, spec.resizable);
    gtk_window_set_decorated(gtk_window, spec.decorations);
    gtk_window_set_skip_taskbar_hint(gtk_window, !spec.taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, !spec.taskbar);
    gtk_window_set_keep_above(gtk_window, spec.always_on_top);
    gtk_window_set_accept_focus(gtk_window, spec.focusable);
    gtk_window_set_focus_on_map(gtk_window, spec.focus_on_show);
    if (spec.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    if (spec.transparent) {
        GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(top));
        if (visual) gtk_widget_set_visual(top, visual);
        gtk_widget_set_app_paintable(top, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    g_signal_connect(view, "load-changed", G_CALLBACK(&WindowCallbacks::on_load_changed), window.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WindowCallbacks::on_decide_policy), window.get());
    g_signal_connect(top, "focus-in-event", G_CALLBACK(&WindowCallbacks::on_focus), window.get());
    g_signal_connect(top, "focus-out-event", G_CALLBACK(&WindowCallbacks::on_focus), window.get());
    g_signal_connect(top, "delete-event", G_CALLBACK(&WindowCallbacks::on_delete), window.get());
    g_signal_connect(top, "destroy", G_CALLBACK(&WindowCallbacks::on_destroy), window.get());

    Window* raw = window.get();
    windows_.emplace(raw->id, std::move(window));
    host_.view_created(raw->id, raw->label);
    std::string uri = origin_prefix() + spec.document;
    webkit_web_view_load_uri(raw->view, uri.c_str());
    if (spec.visible) gtk_widget_show(top);
    return {};
}

bool GtkWebWindows::has_window(const std::string& label) const {
    for (const auto& [id, window] : windows_) {
        if (window->label == label) return true;
    }
    return false;
}

Outcome<void> GtkWebWindows::set_title(ViewId view, const std::string& title) {
    auto found = windows_.find(view);
    if (found == windows_.end()) return fail("the calling page has no window");
    gtk_window_set_title(GTK_WINDOW(found->second->window), title.c_str());
    return {};
}

void GtkWebWindows::evaluate(ViewId view, std::string script) {
    auto found = windows_.find(view);
    if (found == windows_.end()) return;
    webkit_web_view_evaluate_javascript(found->second->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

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
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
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

bool GtkWebWindows::is_mapped(const std::string& label) const {
    for (const auto& [id, window] : windows_) {
        if (window->label == label) return gtk_widget_get_mapped(window->window);
    }
    return false;
}

std::string GtkWebWindows::current_uri(const std::string& label) const {
    for (const auto& [id, window] : windows_) {
        if (window->label == label) {
            const char* uri = webkit_web_view_get_uri(window->view);
            return uri ? uri : "";
        }
    }
    return "";
}

}  // namespace parsolet

/*
 * Drives the trigger window by its label through the window system, and through GTK directly for
 * its round shape, its window-manager protocols and its X id. The GTK widget is looked up once and
 * then reused, and the id goes into an atomic that other threads can read. The selection platform
 * takes over the desktop's double-click time when it is built, and prepares the trigger before it
 * starts the observers.
 */
#include "platform/linux/linux_selection.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

#include "windows/window_definitions.hpp"

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/Xlib.h>

namespace parsolet {

namespace {

// The round button's outline: one rectangle per row of a circle filling the window.
void shape_round(GtkWidget* top) {
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window) return;
    const int size = std::min(gtk_widget_get_allocated_width(top), gtk_widget_get_allocated_height(top));
    if (size <= 0) return;
    cairo_region_t* region = cairo_region_create();
    const double radius = size / 2.0;
    for (int row = 0; row < size; ++row) {
        // Measured at the row's centre and rounded outwards: with size 10, row 0 has dy -4.5 and
        // half about 2.18, so the span runs from 2 to 8.
        const double dy = row + 0.5 - radius;
        const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
        const int left = static_cast<int>(std::floor(radius - half));
        const int right = static_cast<int>(std::ceil(radius + half));
        if (right <= left) continue;
        cairo_rectangle_int_t span{left, row, right - left, 1};
        cairo_region_union_rectangle(region, &span);
    }
    // The first call cuts the visible outline, the second the area that takes the pointer, so a
    // click in a cut-off corner reaches whatever lies beneath.
    gdk_window_shape_combine_region(window, region, 0, 0);
    gdk_window_input_shape_combine_region(window, region, 0, 0);
    cairo_region_destroy(region);
}

constexpr const char* kNoTrigger = "no trigger";

// Window managers focus a window on a click when it takes part in
// WM_TAKE_FOCUS, whatever its input hint says: the trigger offers only closing.
void refuse_focus_protocol(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
    Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False)};
    // This replaces the window's whole protocol list, so the entries GDK had set are dropped with
    // it.
    XSetWMProtocols(display, GDK_WINDOW_XID(window), protocols, 1);
}

void on_trigger_allocated(GtkWidget* top, GdkRectangle*, gpointer) { shape_round(top); }

}  // namespace

bool GtkTriggerWindow::exists() { return windows_ && windows_->has_window(kTriggerLabel); }

std::optional<double> GtkTriggerWindow::scale() {
    if (!windows_) return std::nullopt;
    auto scale = windows_->scale_factor(kTriggerLabel);
    if (!scale) return std::nullopt;
    return *scale;
}

Outcome<void> GtkTriggerWindow::resize(std::int32_t width, std::int32_t height) {
    if (!windows_) return fail(kNoTrigger);
    const double scale = this->scale().value_or(1.0);
    // A width of 120 at scale 2 is passed on as 60; with no known scale the size goes through
    // unchanged. Positions in move are not divided.
    return windows_->set_inner_size(kTriggerLabel, width / scale, height / scale);
}

Outcome<void> GtkTriggerWindow::move(ScreenPoint top_left) {
    if (!windows_) return fail(kNoTrigger);
    return windows_->move_window(kTriggerLabel, top_left.x, top_left.y);
}

Outcome<void> GtkTriggerWindow::show_on_top_without_activating() {
    if (!windows_) return fail(kNoTrigger);
    // Comes before showing, so that the shape and the protocols are in place when the window first
    // appears.
    prepare();
    if (auto on_top = windows_->set_always_on_top(kTriggerLabel, true); !on_top) return on_top;
    if (auto shown = windows_->show_window(kTriggerLabel); !shown) return shown;
    if (widget_) {
        // Shaped once more because the allocation may have changed since prepare ran.
        shape_round(static_cast<GtkWidget*>(widget_));
        if (GdkWindow* window = gtk_widget_get_window(static_cast<GtkWidget*>(widget_))) gdk_window_raise(window);
    }
    return {};
}

void GtkTriggerWindow::prepare() {
    // A search that found nothing leaves widget_ null, so the next call tries again; after a
    // success the signal is not connected twice.
    if (widget_) return;
    // The trigger is the one window of ours that never accepts the focus.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && !gtk_window_get_accept_focus(window)) {
            widget_ = window;
            break;
        }
    }
    // Frees the list only; the windows in it belong to GTK.
    g_list_free(toplevels);
    if (!widget_) return;
    auto* top = static_cast<GtkWidget*>(widget_);
    // Realizing creates the X window without showing it; the shape, the protocols and the id below
    // all need it.
    gtk_widget_realize(top);
    // The region is fixed in pixels, so each new allocation has to compute it again.
    g_signal_connect(top, "size-allocate", G_CALLBACK(on_trigger_allocated), nullptr);
    shape_round(top);
    GdkWindow* window = gtk_widget_get_window(top);
    refuse_focus_protocol(window);
    if (window && GDK_IS_X11_WINDOW(window)) handle_.store(static_cast<WindowHandle>(gdk_x11_window_get_xid(window)));
}

std::optional<WindowHandle> GtkTriggerWindow::handle() const {
    const WindowHandle handle = handle_.load();
    // Zero is no window's id: it means prepare has not stored one yet.
    if (handle == 0) return std::nullopt;
    return handle;
}

LinuxSelection::LinuxSelection() {
    install_x11_error_handler();
    // GTK follows the desktop's XSETTINGS (Net/DoubleClickTime), else 400 ms.
    gint double_click_ms = 0;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
    // A setting of zero or less leaves the desktop's own value in place.
    if (double_click_ms > 0) desktop_.set_double_click_time(std::chrono::milliseconds(double_click_ms));
}

LinuxSelection::~LinuxSelection() { stop_observers(); }

void LinuxSelection::start_observers(const SelectionQueueSlot& queue, InputGeneration& generation) {
    // Done first so that the trigger's id can be known by the time the observers run.
    trigger_.prepare();
    observers_.start(queue, generation);
    accessibility_events_.start(queue);
}

void LinuxSelection::stop_observers() {
    // Reverse order of the start. The destructor calls this unconditionally, so both stops have to
    // cope with observers that are not running.
    accessibility_events_.stop();
    observers_.stop();
}

}  // namespace parsolet

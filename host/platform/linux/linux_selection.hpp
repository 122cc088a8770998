// The selection capture's platform on the Linux desktop: the X11 ports, the
// input observers and the trigger window (a round, never-focused GTK window).
#pragma once

#include <atomic>
#include <memory>

#include "app/application.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/web_windows.hpp"
#include "selection/selection_reader.hpp"

namespace parsolet {

class GtkTriggerWindow final : public TriggerWindow {
public:
    // The window system comes once it exists; until then there is no trigger.
    void attach(WindowSystem& windows) { windows_ = &windows; }
    bool exists() override;
    std::optional<double> scale() override;
    Outcome<void> resize(std::int32_t width, std::int32_t height) override;
    Outcome<void> move(ScreenPoint top_left) override;
    Outcome<void> show_on_top_without_activating() override;

    // Finds the trigger's GTK window, shapes it round and learns its X id.
    // UI thread, once the window exists.
    void prepare();
    std::optional<WindowHandle> handle() const;

private:
    WindowSystem* windows_ = nullptr;
    void* widget_ = nullptr;
    std::atomic<WindowHandle> handle_{0};
};

class LinuxSelection final : public SelectionPlatform {
public:
    LinuxSelection();
    void attach(WindowSystem& windows) { trigger_.attach(windows); }
    ~LinuxSelection() override;

    Desktop& desktop() override { return desktop_; }
    SelectionReading& reader() override { return primary_reader_; }
    Clipboard& clipboard() override { return clipboard_; }
    KeyInjector& keys() override { return keys_; }
    Clock& clock() override { return clock_; }
    TriggerWindow& trigger() override { return trigger_; }
    std::optional<WindowHandle> trigger_handle() override { return trigger_.handle(); }
    // The program's clipboard work is owned by the clipboard's own window.
    std::optional<WindowHandle> main_handle() override { return clipboard_.window(); }
    WindowWatch& window_watch() override { return observers_; }
    void start_observers(const SelectionQueueSlot& queue, InputGeneration& generation) override;
    void stop_observers() override;

    // At the program's end: what the program holds on the clipboard (the
    // user's clipboard, put back after a copy) goes to a clipboard manager.
    void hand_over_clipboard() { clipboard_.hand_over(); }

private:
    X11Desktop desktop_;
    X11InputState state_;
    SteadyClock clock_;
    AtspiAccessibility accessibility_{desktop_};
    SelectionReader accessible_reader_{&accessibility_, desktop_, clock_};
    PrimaryFirstReader primary_reader_{accessible_reader_, desktop_, state_};
    X11Clipboard clipboard_;
    X11KeyInjector keys_{state_};
    GtkTriggerWindow trigger_;
    X11Observers observers_{desktop_, state_};
    AtspiSelectionEvents accessibility_events_{desktop_};
};

}  // namespace parsolet

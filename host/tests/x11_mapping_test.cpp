// The X11 adapters' own mappings: window classes to the families the
// selection logic knows, keysyms to virtual keys and back, text cursors, and
// which running programs count as one where the clipboard is concerned.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/linux/x11_desktop.hpp"
#include "selection/clipboard_capture.hpp"

// POSIX leaves this declaration to the program; the spawned copies below inherit the environment
// through it.
extern char** environ;

namespace parsolet {
namespace {

// The two strings of a window's WM_CLASS and the family name expected for them.
struct ClassCase {
    const char* instance;
    const char* window_class;
    const char* family;
};

class WindowClassFamily : public testing::TestWithParam<ClassCase> {};

// A class that is no known browser comes back unchanged, and it is the class, not the instance:
// "mousepad", "Mousepad" gives "Mousepad". "Chromium-notes" must stay itself, so matching any
// class that starts with a browser's name would be wrong. Empty strings give an empty family.
TEST_P(WindowClassFamily, MapsBrowsersAndKeepsOthers) {
    const ClassCase& c = GetParam();
    EXPECT_EQ(window_class_family(c.instance, c.window_class), c.family);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, WindowClassFamily,
    testing::Values(ClassCase{"chromium", "Chromium", "Chrome_WidgetWin_1"},
                    ClassCase{"google-chrome", "Google-chrome", "Chrome_WidgetWin_1"},
                    ClassCase{"brave-browser", "Brave-browser", "Chrome_WidgetWin_1"},
                    ClassCase{"microsoft-edge", "Microsoft-edge", "Chrome_WidgetWin_1"},
                    ClassCase{"Navigator", "firefox", "MozillaWindowClass"},
                    ClassCase{"Navigator", "Firefox-esr", "MozillaWindowClass"},
                    ClassCase{"Navigator", "LibreWolf", "MozillaWindowClass"},
                    ClassCase{"mousepad", "Mousepad", "Mousepad"}, ClassCase{"xterm", "XTerm", "XTerm"},
                    ClassCase{"chromium-notes", "Chromium-notes", "Chromium-notes"}, ClassCase{"", "", ""}));

// The two mappings are separate functions, so a key added to only one of them shows up here as a
// failed round trip.
TEST(VirtualKeys, KeysTheLogicNamesGoBothWays) {
    for (VirtualKey key : {vk::kTab, vk::kEscape, vk::kInsert, vk::kC, vk::kLeftWindows, vk::kRightWindows,
                           vk::kLeftShift, vk::kRightAlt}) {
        const unsigned long sym = keysym_of_virtual_key(key);
        // Zero means that the key has no keysym, and looking that up in the other direction would
        // prove nothing.
        ASSERT_NE(sym, 0UL) << key;
        EXPECT_EQ(virtual_key_of_keysym(sym), key) << key;
    }
}

TEST(VirtualKeys, GenericModifiersAreSentAsTheirLeftKeys) {
    EXPECT_EQ(keysym_of_virtual_key(vk::kShift), static_cast<unsigned long>(XK_Shift_L));
    EXPECT_EQ(keysym_of_virtual_key(vk::kControl), static_cast<unsigned long>(XK_Control_L));
    EXPECT_EQ(keysym_of_virtual_key(vk::kAlt), static_cast<unsigned long>(XK_Alt_L));
    EXPECT_EQ(keysym_of_virtual_key(0x07), 0UL);  // no key of ours
}

// A virtual key names a key and not a character, so c and C give the same number. Digits use their
// ASCII codes (7 is 0x37), and function keys count up from F1 at 0x70, so F5 is 0x74. ISO_Left_Tab
// is what Shift+Tab commonly produces and must still be Tab. A keysym without a counterpart gives
// 0.
TEST(VirtualKeys, SeenKeysMapToTheirWindowsNumbers) {
    EXPECT_EQ(virtual_key_of_keysym(XK_c), vk::kC);
    EXPECT_EQ(virtual_key_of_keysym(XK_C), vk::kC);
    EXPECT_EQ(virtual_key_of_keysym(XK_7), 0x37);
    EXPECT_EQ(virtual_key_of_keysym(XK_F5), 0x74);
    EXPECT_EQ(virtual_key_of_keysym(XK_Control_R), 0xA3);
    EXPECT_EQ(virtual_key_of_keysym(XK_ISO_Left_Tab), vk::kTab);
    EXPECT_EQ(virtual_key_of_keysym(XK_eacute), 0);
}

TEST(TextCursor, OnlyTextCursorNamesCount) {
    for (const char* name : {"xterm", "text", "ibeam", "vertical-text"}) EXPECT_TRUE(is_text_cursor_name(name)) << name;
    for (const char* name : {"", "left_ptr", "default", "hand2", "pointer"}) EXPECT_FALSE(is_text_cursor_name(name)) << name;
}

// Announcements are counted for each key code: two for 54 allow exactly two takes. Asking for 37
// in between finds nothing and must not use up one of them.
TEST(InjectedKeys, EachAnnouncedPressIsRecognisedOnce) {
    X11InputState state;
    state.injecting(54);
    state.injecting(54);
    EXPECT_FALSE(state.take_injected(37));
    EXPECT_TRUE(state.take_injected(54));
    EXPECT_TRUE(state.take_injected(54));
    EXPECT_FALSE(state.take_injected(54)) << "a third press of the key is the user's";
}

// Copies of a harmless program under the names of the office suite's
// programs, as /proc shows them to the desktop.
TEST(OfficeSuite, TheSuitesProgramsCountAsOneProgramAndOthersDoNot) {
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char folder[] = "/tmp/parsolet-suite-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::map<std::string, pid_t> running;
    for (const char* name : {"wps", "et", "wpp", "wpspdf", "wps-helper"}) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        // argv needs writable character pointers, so both strings live in locals that outlast the
        // spawn call. The 600 seconds keep each copy running while its process is looked up.
        std::string program = path.string(), seconds = "600";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns the error number itself, not -1 with errno set.
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0) << name;
        running[name] = pid;
    }
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    X11Desktop desktop;
    // Different members of the suite match each other, while "wps-helper" does not match although
    // its name begins with "wps".
    for (const Case& c : {Case{"wps", "wpspdf", true}, Case{"et", "wpp", true}, Case{"wpspdf", "et", true},
                          Case{"wps", "wps", true}, Case{"wps", "wps-helper", false}}) {
        // operator[] would insert process 0 for an unknown name, so every name used in a case must
        // also be in the list started above.
        EXPECT_EQ(same_program(desktop, static_cast<ProcessId>(running[c.a]), static_cast<ProcessId>(running[c.b])),
                  c.same)
            << c.a << " and " << c.b;
    }
    // Each copy is ended and reaped before the folder holding its program file is removed; without
    // waitpid the children would remain as zombies.
    for (const auto& [name, pid] : running) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace parsolet

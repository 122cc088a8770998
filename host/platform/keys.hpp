// Key injection: the copy chords sent to another application. Keys are named
// by the Windows virtual-key numbers on every platform; an adapter maps its own
// key codes onto them (and the input observer reports key presses the same way).
//
// Every key event sent here carries the program's injection mark, so the input
// observer can tell it from the user's typing and ignore it.
#pragma once

#include <cstdint>

namespace parsolet {

using VirtualKey = std::uint16_t;

namespace vk {
inline constexpr VirtualKey kTab = 0x09;
inline constexpr VirtualKey kShift = 0x10;
inline constexpr VirtualKey kControl = 0x11;
inline constexpr VirtualKey kAlt = 0x12;
inline constexpr VirtualKey kEscape = 0x1B;
inline constexpr VirtualKey kInsert = 0x2D;
inline constexpr VirtualKey kC = 0x43;
inline constexpr VirtualKey kLeftWindows = 0x5B;
inline constexpr VirtualKey kRightWindows = 0x5C;
inline constexpr VirtualKey kLeftShift = 0xA0;
inline constexpr VirtualKey kRightShift = 0xA1;
inline constexpr VirtualKey kLeftControl = 0xA2;
inline constexpr VirtualKey kRightControl = 0xA3;
inline constexpr VirtualKey kLeftAlt = 0xA4;
inline constexpr VirtualKey kRightAlt = 0xA5;  // AltGr too

// The left key that Shift, Ctrl and Alt are sent as; any other key itself.
constexpr VirtualKey left_key_of(VirtualKey key) {
    switch (key) {
    case kShift: return kLeftShift;
    case kControl: return kLeftControl;
    case kAlt: return kLeftAlt;
    default: return key;
    }
}

// Whether the keyboard's key `found` (a left or right key) counts as `key`:
// Shift, Ctrl and Alt take either of their two keys, any other key only itself.
constexpr bool stands_for(VirtualKey found, VirtualKey key) {
    if (found == 0) return false;
    const VirtualKey left = left_key_of(key);
    if (left != key) return found == left || found == left + 1;
    return found == key;
}
}  // namespace vk

class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // Whether the key is held down right now, as the keyboard's real state
    // says. Shift, Ctrl and Alt (0x10 to 0x12) are held when either of their
    // two keys is; a left or right key (0xA0 to 0xA5, the Windows keys) only
    // when that very key is.
    virtual bool is_held(VirtualKey key) = 0;
    // Sends one press (down = true) or release of the key to the application in
    // front, marked as the program's own. Shift, Ctrl and Alt are sent as their
    // left keys. A left or right key that is released here and pressed again
    // afterwards is the same key of the keyboard both times (the AltGr key that
    // was down, not some other right Alt). Whether the system accepted the
    // event is not reported.
    virtual void send(VirtualKey key, bool down) = 0;
};

}  // namespace parsolet

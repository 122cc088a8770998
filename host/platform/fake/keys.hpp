// A keyboard with left and right modifier keys: records the key events sent,
// and what was held at each press; a test may react to each (a source that
// copies on Ctrl+Insert) through `on_send`.
#pragma once

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "platform/keys.hpp"

namespace parsolet::fake {

class KeyInjector final : public parsolet::KeyInjector {
public:
    // Shift, Ctrl and Alt stand for either of their keys when asked about,
    // and are sent as their left keys, as both desktops do.
    static VirtualKey left_key_of(VirtualKey key) {
        switch (key) {
        case vk::kShift: return vk::kLeftShift;
        case vk::kControl: return vk::kLeftControl;
        case vk::kAlt: return vk::kLeftAlt;
        default: return key;
        }
    }

    bool is_held(VirtualKey key) override {
        const VirtualKey left = left_key_of(key);
        if (left != key) return held.count(left) > 0 || held.count(static_cast<VirtualKey>(left + 1)) > 0;
        return held.count(key) > 0;
    }

    void send(VirtualKey key, bool down) override {
        sent.emplace_back(key, down);
        const VirtualKey physical = left_key_of(key);
        if (down) {
            presses.push_back(Press{key, modifiers_held()});
            held.insert(physical);
        } else {
            held.erase(physical);
        }
        if (on_send) on_send(key, down);
    }

    // The left and right modifier keys held now.
    std::set<VirtualKey> modifiers_held() const {
        std::set<VirtualKey> modifiers;
        for (VirtualKey key : held) {
            if ((key >= vk::kLeftShift && key <= vk::kRightAlt) || key == vk::kLeftWindows ||
                key == vk::kRightWindows) {
                modifiers.insert(key);
            }
        }
        return modifiers;
    }

    // Counts complete chords: a Ctrl key held while `key` went down.
    int chords(VirtualKey key) const {
        int count = 0;
        for (const Press& press : presses) {
            count += press.key == key &&
                     (press.modifiers.count(vk::kLeftControl) > 0 || press.modifiers.count(vk::kRightControl) > 0);
        }
        return count;
    }

    struct Press {
        VirtualKey key;
        std::set<VirtualKey> modifiers;  // the modifier keys held as it went down
    };

    std::set<VirtualKey> held;  // left and right keys, never Shift, Ctrl or Alt themselves
    std::vector<std::pair<VirtualKey, bool>> sent;
    std::vector<Press> presses;
    std::function<void(VirtualKey, bool)> on_send;
};

}  // namespace parsolet::fake

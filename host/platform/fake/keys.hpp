// A keyboard with left and right modifier keys: records the key events sent,
// and what was held at each press; a test may react to each (a source that
// copies on Ctrl+Insert) through `on_send`.
#pragma once

#include <algorithm>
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
    bool is_held(VirtualKey key) override {
        return std::ranges::any_of(held, [key](VirtualKey down) { return vk::stands_for(down, key); });
    }

    void send(VirtualKey key, bool down) override {
        sent.emplace_back(key, down);
        const VirtualKey physical = vk::left_key_of(key);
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

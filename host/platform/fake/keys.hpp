// Records the key events sent; a test may react to each (a source that copies
// on Ctrl+Insert) through `on_send`.
#pragma once

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "platform/keys.hpp"

namespace parsolet::fake {

class KeyInjector final : public parsolet::KeyInjector {
public:
    bool is_held(VirtualKey key) override { return held.count(key) > 0; }
    void send(VirtualKey key, bool down) override {
        sent.emplace_back(key, down);
        if (down) {
            held.insert(key);
        } else {
            held.erase(key);
        }
        if (on_send) on_send(key, down);
    }

    // Counts complete chords: Ctrl held while `key` went down.
    int chords(VirtualKey key) const {
        int count = 0;
        bool control = false;
        for (const auto& [sent_key, down] : sent) {
            if (sent_key == vk::kControl) control = down;
            if (sent_key == key && down && control) ++count;
        }
        return count;
    }

    std::set<VirtualKey> held;
    std::vector<std::pair<VirtualKey, bool>> sent;
    std::function<void(VirtualKey, bool)> on_send;
};

}  // namespace parsolet::fake

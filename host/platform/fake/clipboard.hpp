// A clipboard of named formats holding strings. It counts its openings and
// the saved copies still alive, and it can be told to refuse any step.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"

namespace parsolet::fake {

// Keeps the clipboard as an ordered list of entries, which the program reads and changes between
// try_open and close, while write changes it directly as another program would. A call that needs
// an open clipboard but finds it closed adds to misuse and still goes ahead, so a test checks that
// counter afterwards. Each write, empty and successful set moves the sequence on by one. Text is
// looked up under the one format name defined here.
inline const ClipboardFormat kTextFormat = "13";

class Clipboard final : public parsolet::Clipboard {
public:
    struct Entry {
        ClipboardFormat format;
        std::string data;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Holds a reference to the clipboard's live counter, so the clipboard must outlive its copies.
    class Copy final : public ClipboardCopy {
    public:
        Copy(std::string data, int& live) : data(std::move(data)), live_(live) { ++live_; }
        ~Copy() override { --live_; }
        std::string data;

    private:
        int& live_;
    };

    // Another program writes the clipboard.
    void write(std::vector<Entry> entries, std::optional<ProcessId> by) {
        contents = std::move(entries);
        owner = by;
        // One step for the whole write, however many entries it brings. A restore takes more: from
        // 2, empty gives 3 and setting two formats gives 5.
        ++sequence;
    }

    bool try_open(WindowHandle by) override {
        ++open_attempts;
        if (is_open || refused_openings > 0) {
            // Each refusal is used up by one attempt. With refused_openings at 2 and the clipboard
            // closed, the third attempt opens it, leaving open_attempts at 3 and openings at 1.
            if (refused_openings > 0) --refused_openings;
            return false;
        }
        is_open = true;
        opener = by;
        ++openings;
        return true;
    }
    void close() override {
        if (!is_open) ++misuse;
        is_open = false;
        // The callback is taken out before it runs, so it can close the clipboard again without
        // re-entering itself, or install a successor. The clipboard is already marked closed, so
        // the callback may also open it.
        if (on_close) std::exchange(on_close, nullptr)();
    }
    std::optional<std::vector<ClipboardFormat>> formats() override {
        if (!is_open) ++misuse;
        if (fail_enumeration) return std::nullopt;
        std::vector<ClipboardFormat> names;
        for (const Entry& entry : contents) names.push_back(entry.format);
        return names;
    }
    std::unique_ptr<ClipboardCopy> duplicate(const ClipboardFormat& format) override {
        if (!is_open) ++misuse;
        // An unsavable format is still listed by formats(), so a caller meets a name whose data it
        // cannot have.
        if (unsavable.count(format)) return nullptr;
        for (const Entry& entry : contents) {
            if (entry.format == format) return std::make_unique<Copy>(entry.data, live_copies);
        }
        return nullptr;
    }
    bool empty() override {
        if (!is_open) ++misuse;
        contents.clear();
        owner = opener_process;
        ++sequence;
        return true;
    }
    bool set(const ClipboardFormat& format, std::unique_ptr<ClipboardCopy>& copy) override {
        if (!is_open) ++misuse;
        if (refused_formats.count(format)) return false;
        // A null copy or one of another type gives null here, and the caller keeps what it passed.
        auto* ours = dynamic_cast<Copy*>(copy.get());
        if (!ours) return false;
        contents.push_back(Entry{format, ours->data});
        // Destroys the copy once its data is in the list, which lowers live_copies and leaves the
        // caller's pointer null.
        copy.reset();
        ++sequence;
        return true;
    }
    std::optional<std::string> text() override {
        if (!is_open) ++misuse;
        ++text_reads;
        for (const Entry& entry : contents) {
            if (entry.format == kTextFormat) return entry.data;
        }
        return std::nullopt;
    }
    std::uint64_t sequence_number() override { return sequence; }
    std::optional<ProcessId> owner_process() override { return owner; }

    std::vector<Entry> contents;
    std::uint64_t sequence = 1;
    std::optional<ProcessId> owner;
    ProcessId opener_process = 1;  // the process that owns what this program sets
    bool is_open = false;
    WindowHandle opener = 0;
    int openings = 0;
    int open_attempts = 0;
    int refused_openings = 0;
    int misuse = 0;
    int text_reads = 0;
    int live_copies = 0;
    bool fail_enumeration = false;
    std::set<ClipboardFormat> unsavable;
    std::set<ClipboardFormat> refused_formats;
    // Runs once, after the next close (another program gets its turn).
    std::function<void()> on_close;
};

}  // namespace parsolet::fake

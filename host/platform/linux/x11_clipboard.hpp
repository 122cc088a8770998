// The clipboard over the X11 CLIPBOARD selection, on a connection and a thread
// of its own.
//
// An open clipboard is a session of the capture: its formats are the owner's
// TARGETS without the meta targets, a saved format is that target's data read
// through a conversion (INCR for large data), emptying takes the selection's
// ownership and setting adds a saved target to what is served. The thread
// serves TARGETS, TIMESTAMP, MULTIPLE and every saved target (INCR to
// requestors of large data) until another program takes the selection over,
// and counts the selection's owner changes (XFixes) as the sequence number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"

namespace parsolet {

namespace x11_clipboard {

// Targets that describe the selection or act on it instead of holding data.
bool is_meta_target(std::string_view name);

// The targets worth saving, in the owner's order, each once.
std::vector<std::string> data_targets(const std::vector<std::string>& offered);

enum class TextEncoding { Utf8, Latin1 };

// A text target's bytes as UTF-8, up to the first NUL; none when the bytes
// are not valid in their encoding or hold nothing before the NUL.
std::optional<std::string> text_of(std::string_view bytes, TextEncoding encoding);

// The largest piece of property data one request may carry, for a server
// that accepts requests of `max_request_units` four-byte units; never above
// 256 KiB, so large data goes in pieces that every requestor can take.
std::size_t chunk_limit(long max_request_units);

// The pieces of an INCR transfer of `total` items, `chunk` items at a time
// (both counted in the property's items), ending with the empty piece that
// tells the requestor the data is complete.
class IncrPieces {
public:
    IncrPieces(std::size_t total, std::size_t chunk) : total_(total), chunk_(chunk == 0 ? 1 : chunk) {}
    struct Piece {
        std::size_t offset = 0;
        std::size_t length = 0;
        friend bool operator==(const Piece&, const Piece&) = default;
    };
    // The next piece, or none once the empty piece was handed out.
    std::optional<Piece> next();

private:
    std::size_t total_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
    bool ended_ = false;
};

}  // namespace x11_clipboard

class X11Clipboard final : public Clipboard {
public:
    X11Clipboard();
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    bool try_open(WindowHandle owner) override;
    void close() override;
    std::optional<std::vector<ClipboardFormat>> formats() override;
    std::unique_ptr<ClipboardCopy> duplicate(const ClipboardFormat& format) override;
    bool empty() override;
    bool set(const ClipboardFormat& format, std::unique_ptr<ClipboardCopy>& copy) override;
    std::optional<std::string> text() override;
    std::uint64_t sequence_number() override;
    std::optional<ProcessId> owner_process() override;

    // The window that owns what this program puts on the clipboard; none when
    // the display cannot be reached. Starts the clipboard's thread if needed.
    std::optional<WindowHandle> window();

    // At the program's end: lets a clipboard manager, where one runs, copy
    // what this program holds on CLIPBOARD, so that the user's clipboard
    // outlives the program. Returns once the manager has answered, or after
    // a few seconds when it does not. Any thread but the clipboard's own;
    // opens no connection when the clipboard was never used. Destroying the
    // clipboard hands over too.
    void hand_over();

private:
    class Server;
    Server* server();

    std::once_flag started_;
    std::unique_ptr<Server> server_;
    // The started server, for threads that must not start one.
    std::atomic<Server*> running_{nullptr};
    bool open_ = false;
};

}  // namespace parsolet

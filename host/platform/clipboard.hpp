// The system clipboard as the capture needs it: save every format, watch the
// change counter, read the text, put the saved formats back.
//
// Formats are named by the platform (a Win32 format number written in decimal
// or a registered format's name; an X11 target name). A saved format is a
// ClipboardCopy: a private duplicate owned by whoever holds it and freed when
// it is destroyed, unless it was handed back to the clipboard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace parsolet {

using ClipboardFormat = std::string;

class ClipboardCopy {
public:
    // Frees the duplicate in the way its format needs.
    virtual ~ClipboardCopy() = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // One attempt to open the clipboard for this thread, `owner` becoming the
    // owner of what is set while open. The caller retries.
    virtual bool try_open(WindowHandle owner) = 0;
    virtual void close() = 0;

    // While open: the formats in the clipboard's own order (empty for an empty
    // clipboard), or none when enumerating failed.
    virtual std::optional<std::vector<ClipboardFormat>> formats() = 0;
    // While open: a private duplicate of one format's data, or null when the
    // data cannot be had or the format cannot be duplicated (owner-drawn and
    // private formats, empty data).
    virtual std::unique_ptr<ClipboardCopy> duplicate(const ClipboardFormat& format) = 0;
    // While open: removes everything and takes ownership of the clipboard.
    virtual bool empty() = 0;
    // While open: puts a saved copy on the clipboard. On success the clipboard
    // owns it and `copy` is left null; on failure `copy` is untouched.
    virtual bool set(const ClipboardFormat& format, std::unique_ptr<ClipboardCopy>& copy) = 0;
    // While open: the text as UTF-8, or none when there is no text or it is not
    // valid (a strictly decoded UTF-16 text up to its first NUL on Win32).
    virtual std::optional<std::string> text() = 0;

    // Raised by the system on every change of the clipboard's contents.
    virtual std::uint64_t sequence_number() = 0;
    // The process that owns the clipboard's current contents, if known.
    virtual std::optional<ProcessId> owner_process() = 0;
};

}  // namespace parsolet

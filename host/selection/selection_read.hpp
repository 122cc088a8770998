// The result of reading a window's selected text, and the rule that says when
// a clipboard copy is worth trying where reading failed.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop.hpp"

namespace parsolet {

struct SelectionRead {
    enum class Kind {
        Text,         // the selection was read
        NoSelection,  // a text element was found, its selection is empty or white space
        Protected,    // a password field
        Unreadable,   // nothing could be read
    };
    Kind kind = Kind::Unreadable;
    std::string text;                      // Text only: at least one non-white-space character
    std::optional<ScreenPoint> end_point;  // Text only, when known: where the selection ends

    static SelectionRead of_text(std::string text, std::optional<ScreenPoint> end_point = std::nullopt) {
        return SelectionRead{Kind::Text, std::move(text), end_point};
    }
    static SelectionRead of(Kind kind) { return SelectionRead{kind, {}, std::nullopt}; }
};

class SelectionReading {
public:
    virtual ~SelectionReading() = default;
    // Reads the selection of top-level window `window` of `process`; `point`,
    // when given, says where on the screen the selection should be.
    virtual SelectionRead read(WindowHandle window, ProcessId process, std::optional<ScreenPoint> point) = 0;
};

// Whether a clipboard copy may be tried for `window` after a reading of
// `outcome`; `hint` is the candidate's fallback hint or the check's text cursor.
bool clipboard_fallback_allowed(Desktop& desktop, WindowHandle window, bool hint, SelectionRead::Kind outcome);

// True when the text has a character that is not Unicode white space.
bool has_visible_text(std::string_view utf8);

// True when every visible character is one that password fields show in
// place of what was typed (GTK puts those on PRIMARY for a hidden entry).
bool is_masked_text(std::string_view utf8);

}  // namespace parsolet

/*
 * Classifies UTF-8 text and decides whether a clipboard copy may follow a reading. Both text tests
 * walk the code points with every_code_point, which answers false at the first refusal, bad lead
 * byte or cut-off sequence. One test takes that false as visible text, the other as not masked.
 */
#include "selection/selection_read.hpp"

#include <string_view>

namespace parsolet {

namespace {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_mask_character(char32_t c) {
    return c == U'*' || c == 0x2022 || c == 0x2217 || c == 0x2219 || c == 0x25CF || c == 0x26AB;
}

// Calls `each` with every code point; false as soon as it answers false, or
// at a byte that starts no valid sequence.
template <class Each>
bool every_code_point(std::string_view utf8, Each each) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > utf8.size()) return false;
        // The shift leaves only the lead's payload bits. For E2 80 A2, 0xE2 & 0x0F gives 2, and
        // the two following bytes make it 0x80 and then 0x2022, a mask character.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (!each(c)) return false;
        i += length;
    }
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool has_visible_text(std::string_view utf8) {
    // A byte that starts no valid sequence is not white space, whatever it is.
    return !every_code_point(utf8, [](char32_t c) { return is_unicode_white_space(c); });
}

bool is_masked_text(std::string_view utf8) {
    // Set only by a character that is not white space, so empty or blank text does not count as
    // masked.
    bool masked = false;
    const bool only_masks = every_code_point(utf8, [&](char32_t c) {
        if (is_unicode_white_space(c)) return true;
        masked = true;
        return is_mask_character(c);
    });
    return only_masks && masked;
}

bool clipboard_fallback_allowed(Desktop& desktop, WindowHandle window, bool hint, SelectionRead::Kind outcome) {
    const std::string name = desktop.class_name(window);
    const bool browser = starts_with(name, "Chrome_WidgetWin") || name == "MozillaWindowClass";
    switch (outcome) {
    // A hint cannot override an empty selection, only a browser's window class can; Text and
    // Protected lead to no copy at all.
    case SelectionRead::Kind::NoSelection:
        return browser;
    case SelectionRead::Kind::Unreadable:
        return hint || browser;
    default:
        return false;
    }
}

}  // namespace parsolet

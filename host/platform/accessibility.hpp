// The accessibility tree of other applications (UI Automation, AT-SPI), as the
// selection reader walks it. Every query reads current (not cached) values and
// may fail: a failure is an empty answer. Elements and text patterns are
// released when their last reference goes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace parsolet {

enum class ControlType { Document, Other };

class TextPattern {
public:
    virtual ~TextPattern() = default;
    // The number of selected ranges; none when the selection cannot be had.
    virtual std::optional<std::size_t> selection_count() = 0;
    // The whole text of one selected range (UTF-8, unpaired surrogates become
    // U+FFFD); none when the range or its text cannot be had.
    virtual std::optional<std::string> range_text(std::size_t index) = 0;
    // The range's bounding rectangles as numbers taken four at a time: left,
    // top, width, height. Empty when they cannot be had.
    virtual std::vector<double> range_rectangles(std::size_t index) = 0;
};

class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
    // The element's own native window, when it has one.
    virtual std::optional<WindowHandle> native_window() = 0;
    virtual std::optional<ScreenRect> bounding_rectangle() = 0;
    virtual std::optional<bool> is_password() = 0;
    virtual std::optional<bool> is_offscreen() = 0;
    virtual std::optional<ControlType> control_type() = 0;
    // The text pattern, or null when the element has none.
    virtual std::shared_ptr<TextPattern> text_pattern() = 0;
};

using ElementPtr = std::shared_ptr<AccessibleElement>;

// One view of the tree: raw (every element) or control (elements that are controls).
class TreeWalker {
public:
    virtual ~TreeWalker() = default;
    virtual ElementPtr parent(const ElementPtr& element) = 0;
    virtual ElementPtr first_child(const ElementPtr& element) = 0;
    virtual ElementPtr next_sibling(const ElementPtr& element) = 0;
};

class AccessibilityTree {
public:
    virtual ~AccessibilityTree() = default;
    virtual ElementPtr focused_element() = 0;
    virtual ElementPtr element_of_window(WindowHandle window) = 0;
    virtual std::shared_ptr<TreeWalker> raw_walker() = 0;
    virtual std::shared_ptr<TreeWalker> control_walker() = 0;
    virtual bool same_element(const ElementPtr& a, const ElementPtr& b) = 0;
};

}  // namespace parsolet

// A made-up accessibility tree. Elements form one tree (the raw and the
// control view are the same here); every query may cost time on a fake clock,
// so that the reader's time budgets can be driven.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"

namespace parsolet::fake {

// Simulates an application's accessibility tree in memory: a test makes elements through the tree,
// hangs children under them and gives them selections. Elements share the tree's tick through a
// pointer, so a query on an element runs that function before it answers. Walker steps and text
// pattern calls do not tick. The tree has to outlive its elements' queries, because they reach
// back into it for the tick.
class TextPattern final : public parsolet::TextPattern {
public:
    struct Range {
        std::optional<std::string> text;
        std::vector<double> rectangles;
    };
    std::optional<std::size_t> selection_count() override {
        // A failed selection differs from an empty one: with no ranges and this flag off, the
        // answer is 0, not none.
        if (selection_fails) return std::nullopt;
        return ranges.size();
    }
    std::optional<std::string> range_text(std::size_t index) override {
        if (index >= ranges.size()) return std::nullopt;
        return ranges[index].text;
    }
    std::vector<double> range_rectangles(std::size_t index) override {
        if (index >= ranges.size()) return {};
        return ranges[index].rectangles;
    }
    std::vector<Range> ranges;
    bool selection_fails = false;
};

// Children are held by shared pointers and the parent by a weak one, so a parent and child do not
// keep each other alive.
class Element final : public AccessibleElement, public std::enable_shared_from_this<Element> {
public:
    explicit Element(std::string name, std::function<void()>* tick) : name(std::move(name)), tick_(tick) {}

    // The comma runs the tick before the field is read, so a tick that changes the field already
    // affects this answer.
    std::optional<WindowHandle> native_window() override { return cost(), window; }
    std::optional<ScreenRect> bounding_rectangle() override { return cost(), rect; }
    std::optional<bool> is_password() override { return cost(), password; }
    std::optional<bool> is_offscreen() override { return cost(), offscreen; }
    std::optional<ControlType> control_type() override { return cost(), type; }
    std::shared_ptr<parsolet::TextPattern> text_pattern() override {
        cost();
        ++pattern_reads;
        return pattern;
    }

    std::shared_ptr<Element> add_child(std::string child_name) {
        auto child = std::make_shared<Element>(std::move(child_name), tick_);
        // Linking upwards needs this element to be owned by a shared pointer. Otherwise the weak
        // pointer is empty and the child looks like a root.
        child->parent = weak_from_this();
        children.push_back(child);
        return child;
    }
    // Gives the element a text selection of these ranges.
    void select(std::vector<TextPattern::Range> ranges) {
        // A fresh pattern replaces the old one, so a reader still holding the earlier pattern
        // keeps its old ranges.
        pattern = std::make_shared<TextPattern>();
        pattern->ranges = std::move(ranges);
    }

    std::string name;
    std::optional<WindowHandle> window;
    std::optional<ScreenRect> rect;
    std::optional<bool> password = false;
    std::optional<bool> offscreen = false;
    std::optional<ControlType> type = ControlType::Other;
    std::shared_ptr<TextPattern> pattern;
    std::weak_ptr<Element> parent;
    std::vector<std::shared_ptr<Element>> children;
    int pattern_reads = 0;

private:
    void cost() const {
        if (tick_ && *tick_) (*tick_)();
    }
    // Points at the tree's function object instead of copying it, so a tick assigned after the
    // element was made still takes effect.
    std::function<void()>* tick_;
};

class TreeWalker final : public parsolet::TreeWalker {
public:
    ElementPtr parent(const ElementPtr& element) override {
        // The cast is unchecked: the element must be non-null and come from this fake. A root, or
        // an element whose parent is gone, yields null.
        return std::static_pointer_cast<Element>(element)->parent.lock();
    }
    ElementPtr first_child(const ElementPtr& element) override {
        auto& children = std::static_pointer_cast<Element>(element)->children;
        return children.empty() ? nullptr : children.front();
    }
    ElementPtr next_sibling(const ElementPtr& element) override {
        auto self = std::static_pointer_cast<Element>(element);
        auto up = self->parent.lock();
        if (!up) return nullptr;
        // Stops before the last child, which has no next sibling: with three children, i takes 0
        // and 1.
        for (std::size_t i = 0; i + 1 < up->children.size(); ++i) {
            if (up->children[i] == self) return up->children[i + 1];
        }
        return nullptr;
    }
};

class AccessibilityTree final : public parsolet::AccessibilityTree {
public:
    std::shared_ptr<Element> make_element(std::string name) { return std::make_shared<Element>(std::move(name), &tick); }

    ElementPtr focused_element() override { return focused; }
    ElementPtr element_of_window(WindowHandle window) override {
        auto found = window_elements.find(window);
        return found == window_elements.end() ? nullptr : found->second;
    }
    std::shared_ptr<parsolet::TreeWalker> raw_walker() override {
        return walkers_available ? std::make_shared<TreeWalker>() : nullptr;
    }
    std::shared_ptr<parsolet::TreeWalker> control_walker() override {
        return walkers_available ? std::make_shared<TreeWalker>() : nullptr;
    }
    // Compares identity, and null equals nothing, not even another null.
    bool same_element(const ElementPtr& a, const ElementPtr& b) override { return a && a == b; }

    std::shared_ptr<Element> focused;
    std::map<WindowHandle, std::shared_ptr<Element>> window_elements;
    bool walkers_available = true;
    // Run on every element query (a test advances its clock here).
    std::function<void()> tick;
};

}  // namespace parsolet::fake

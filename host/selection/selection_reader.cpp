/*
 * Finds the selected text of a window in two passes over its accessibility tree. The first climbs
 * from the focused element until it reaches one tied to the window, then reads that chain from the
 * focus upward, skipping elements away from the point when one is given. If this yields neither
 * text nor a password field, a breadth-first search reads documents only. The climb and the search
 * each start their own time budget, checked between elements and not inside a call.
 */
#include "selection/selection_reader.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include "selection/selection_runtime.hpp"

namespace parsolet {

namespace {

// No answer counts as no, so an element that cannot say whether it is a password field or off
// screen is still tried.
bool answered_true(const std::optional<bool>& answer) { return answer.value_or(false); }

std::int64_t saturate(std::int64_t value) {
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

}  // namespace

bool contains_with_slack(const ScreenRect& rect, ScreenPoint point, std::int32_t slack) {
    // Sums are made in 64 bits and clamped to the 32-bit range, so extreme rectangles cannot wrap.
    // Right and bottom are exclusive: left 10, width 20 and slack 2 accept x from 8 to 31.
    const std::int64_t left = saturate(std::int64_t{rect.left} - slack);
    const std::int64_t top = saturate(std::int64_t{rect.top} - slack);
    const std::int64_t right = saturate(saturate(std::int64_t{rect.left} + rect.width) + slack);
    const std::int64_t bottom = saturate(saturate(std::int64_t{rect.top} + rect.height) + slack);
    return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
}

std::optional<ScreenPoint> selection_end_point(const std::vector<double>& rectangles) {
    if (rectangles.size() < 4 || rectangles.size() > 4096) return std::nullopt;
    std::optional<ScreenPoint> end;
    // An incomplete group at the end is ignored. The values 10, 20, 30, 5, 0, 0, 0, 5 give (40,
    // 25), because the second rectangle has no width and leaves the earlier end in place.
    for (std::size_t i = 0; i + 4 <= rectangles.size(); i += 4) {
        const double left = rectangles[i], top = rectangles[i + 1];
        const double width = rectangles[i + 2], height = rectangles[i + 3];
        if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) || !std::isfinite(height)) continue;
        if (width <= 0 || height <= 0) continue;
        end = ScreenPoint{round_to_int32(left + width), round_to_int32(top + height)};
    }
    return end;
}

SelectionRead SelectionReader::read_element(AccessibleElement& element) {
    // Asked before any text call, so the contents of a password field are not fetched.
    if (answered_true(element.is_password())) return SelectionRead::of(SelectionRead::Kind::Protected);
    if (answered_true(element.is_offscreen())) return SelectionRead::of(SelectionRead::Kind::Unreadable);
    auto pattern = element.text_pattern();
    if (!pattern) return SelectionRead::of(SelectionRead::Kind::Unreadable);
    auto count = pattern->selection_count();
    if (!count) return SelectionRead::of(SelectionRead::Kind::Unreadable);

    std::string text;
    std::optional<ScreenPoint> end;
    // At most kRangeLimit ranges are joined, with nothing put between them. One failing range
    // makes the whole reading Unreadable, so a partial text is not passed off as the selection.
    for (std::size_t i = 0; i < std::min(*count, kRangeLimit); ++i) {
        auto range_text = pattern->range_text(i);
        if (!range_text) return SelectionRead::of(SelectionRead::Kind::Unreadable);
        text += *range_text;
        if (auto range_end = selection_end_point(pattern->range_rectangles(i))) end = range_end;
    }
    if (!has_visible_text(text)) return SelectionRead::of(SelectionRead::Kind::NoSelection);
    return SelectionRead::of_text(std::move(text), end);
}

SelectionRead SelectionReader::read(WindowHandle window, ProcessId process, std::optional<ScreenPoint> point) {
    if (!tree_) return SelectionRead::of(SelectionRead::Kind::Unreadable);

    const ElementPtr focused = tree_->focused_element();
    // Tested before the focus is matched to the window, so a focused password field ends the
    // reading even when it belongs to another window.
    if (focused && answered_true(focused->is_password())) return SelectionRead::of(SelectionRead::Kind::Protected);

    const ElementPtr window_element = tree_->element_of_window(window);
    const auto raw = tree_->raw_walker();
    const auto control = tree_->control_walker();
    if (!window_element || !raw || !control) return SelectionRead::of(SelectionRead::Kind::Unreadable);

    // Climb from the focus to an element with its own window in W (or W's element).
    std::vector<ElementPtr> chain;
    bool anchored = false;
    {
        const Instant budget_end = clock_.now() + kReaderBudget;
        ElementPtr current = focused;
        for (int step = 0; step < kClimbLimit; ++step) {
            if (clock_.now() >= budget_end || !current) break;
            const auto native = current->native_window();
            // A missing or zero handle means no window of its own, and the climb goes on to the
            // parent.
            const bool own_window = native && *native != 0;
            if (own_window) {
                const auto owner = owned_root(desktop_, *native);
                if (!owner || owner->window != window || owner->process != process) break;  // the focus is elsewhere
            }
            chain.push_back(current);
            if (own_window || tree_->same_element(current, window_element)) {
                anchored = true;
                break;
            }
            current = raw->parent(current);
        }
        // Running out of steps, time or parents, or meeting another window's element, leaves the
        // chain unanchored. It is dropped so that text from elsewhere is not returned as this
        // window's.
        if (!anchored) chain.clear();
    }

    // Read along the focus chain, from the focused element upward.
    bool saw_text_element = false;
    for (const ElementPtr& element : chain) {
        if (point) {
            const auto rect = element->bounding_rectangle();
            // An element without a rectangle is skipped as well, since nothing shows that it holds
            // the point. The later search does not apply this test.
            if (!rect || !contains_with_slack(*rect, *point, kPointSlack)) continue;
        }
        SelectionRead read = read_element(*element);
        switch (read.kind) {
        case SelectionRead::Kind::Text:
        case SelectionRead::Kind::Protected:
            return read;
        case SelectionRead::Kind::NoSelection:
            // Remembered but not returned, because an ancestor or a document may still hold the
            // text.
            saw_text_element = true;
            break;
        case SelectionRead::Kind::Unreadable:
            break;
        }
    }

    // Search the window breadth-first for a document holding the selection.
    std::deque<std::pair<ElementPtr, int>> queue;
    // Chain elements enter first and at depth 0, so the surroundings of the focus are searched
    // before the rest of the window. The window's element is added only when the chain does not
    // already end with it.
    for (const ElementPtr& element : chain) queue.emplace_back(element, 0);
    if (chain.empty() || !tree_->same_element(chain.back(), window_element)) queue.emplace_back(window_element, 0);
    const Instant budget_end = clock_.now() + kReaderBudget;
    int taken = 0;
    while (!queue.empty() && taken < kSearchLimit && clock_.now() < budget_end) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        ++taken;
        // An off-screen element still counts toward kSearchLimit, and its children are not queued.
        if (answered_true(element->is_offscreen())) continue;
        if (element->control_type() == ControlType::Document) {
            SelectionRead read = read_element(*element);
            // Only text ends the search; after any other outcome the element's children are still
            // queued.
            if (read.kind == SelectionRead::Kind::Text) return read;
        }
        if (depth >= kSearchDepth) continue;
        ElementPtr child = control->first_child(element);
        for (int count = 0; child;) {
            queue.emplace_back(child, depth + 1);
            // Leaving before next_sibling avoids one more tree call once the limit is reached.
            if (++count == kChildLimit) break;
            child = control->next_sibling(child);
        }
    }
    return SelectionRead::of(saw_text_element ? SelectionRead::Kind::NoSelection : SelectionRead::Kind::Unreadable);
}

}  // namespace parsolet

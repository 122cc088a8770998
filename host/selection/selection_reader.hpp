// Reads another application's selected text through the accessibility tree,
// without the clipboard. Every reading is bounded by element counts and two
// time budgets, so that it never holds up the selection worker for long.
#pragma once

#include <cstddef>

#include "platform/accessibility.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "selection/selection_read.hpp"

namespace parsolet {

inline constexpr Millis kReaderBudget{350};
inline constexpr int kClimbLimit = 32;
inline constexpr int kSearchLimit = 64;
inline constexpr int kSearchDepth = 6;
inline constexpr int kChildLimit = 16;
inline constexpr std::size_t kRangeLimit = 16;
inline constexpr std::int32_t kPointSlack = 2;

class SelectionReader final : public SelectionReading {
public:
    // `tree` is null when the platform's accessibility client could not be
    // created; every reading is then Unreadable.
    SelectionReader(AccessibilityTree* tree, Desktop& desktop, Clock& clock)
        : tree_(tree), desktop_(desktop), clock_(clock) {}

    SelectionRead read(WindowHandle window, ProcessId process, std::optional<ScreenPoint> point) override;

    // Reads one element's own selection.
    static SelectionRead read_element(AccessibleElement& element);

private:
    AccessibilityTree* tree_;
    Desktop& desktop_;
    Clock& clock_;
};

// The end point of a range's rectangles (left, top, width, height, four at a
// time): the bottom-right corner of the last finite, non-empty rectangle.
std::optional<ScreenPoint> selection_end_point(const std::vector<double>& rectangles);

// Whether the rectangle, widened by `slack` on every side, contains the point.
bool contains_with_slack(const ScreenRect& rect, ScreenPoint point, std::int32_t slack);

}  // namespace parsolet

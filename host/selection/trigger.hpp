// Where the trigger button goes for a candidate, and whether a candidate
// still stands for an id.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/desktop.hpp"
#include "selection/selection_runtime.hpp"

namespace parsolet {

inline constexpr double kTriggerSize = 28;    // logical pixels
inline constexpr double kTriggerOffset = 8;   // logical pixels right of and below the anchor
inline constexpr std::int32_t kTriggerMargin = 4;  // physical pixels kept from the work area's edges

struct TriggerPlacement {
    std::int32_t size = 0;  // width and height, physical pixels
    ScreenPoint position;   // top-left corner, physical pixels
    friend bool operator==(const TriggerPlacement&, const TriggerPlacement&) = default;
};

// A logical length at a scale, truncated toward zero to a 32-bit integer (NaN gives 0).
std::int32_t scaled_length(double logical, double scale);

// Beside the anchor, below and to the right; kept inside the work area of
// the monitor that holds the anchor, going above the anchor near the bottom.
TriggerPlacement place_trigger(ScreenPoint anchor, double scale, const std::optional<MonitorArea>& monitor);

// The screen anchor of the offered candidate with this id, when capture is
// on and the candidate still passes the candidate test.
std::optional<ScreenPoint> offered_anchor(SelectionRuntime& runtime, const InputGeneration& generation,
                                          Desktop& desktop, std::uint64_t id);

}  // namespace parsolet

/*
 * Computes the trigger button's size and corner from a screen anchor, and finds the anchor of the
 * offered candidate by its id. Placement works in physical pixels: lengths are scaled first,
 * summed in 64 bits so that extreme anchors cannot overflow, and clamped to 32 bits at the end.
 * The lookup copies the candidate under the lock and questions the desktop after releasing it.
 */
#include "selection/trigger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace parsolet {

namespace {

std::int32_t clamp_to_int32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t scaled_length(double logical, double scale) {
    // At scale 1.3, a length of 8 is 10.4 and becomes 10.
    const double length = std::trunc(logical * scale);
    if (std::isnan(length)) return 0;
    if (length <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (length >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(length);
}

TriggerPlacement place_trigger(ScreenPoint anchor, double scale, const std::optional<MonitorArea>& monitor) {
    const std::int64_t size = scaled_length(kTriggerSize, scale);
    const std::int64_t offset = scaled_length(kTriggerOffset, scale);
    const std::int64_t x = anchor.x;
    const std::int64_t y = anchor.y;
    if (!monitor) {
        return TriggerPlacement{static_cast<std::int32_t>(size), {clamp_to_int32(x + offset), clamp_to_int32(y + offset)}};
    }
    const ScreenRect area = monitor->work_area.value_or(monitor->bounds);
    const std::int64_t left = area.left, top = area.top, width = area.width, height = area.height;
    // The left limit is applied last, so it wins when the area is too narrow. At scale 1 in an
    // area from 0 to 1920, an anchor at 1900 gives min(1908, 1888) = 1888.
    const std::int64_t placed_x = std::max(std::min(x + offset, left + width - size - kTriggerMargin), left + kTriggerMargin);
    // In an area from 0 to 1080 at scale 1, an anchor at 1050 would end at 1086, so the button
    // flips to 1050 - 8 - 28 = 1014.
    const std::int64_t placed_y =
        y + offset + size > top + height ? std::max(y - offset - size, top + kTriggerMargin) : y + offset;
    return TriggerPlacement{static_cast<std::int32_t>(size), {clamp_to_int32(placed_x), clamp_to_int32(placed_y)}};
}

std::optional<ScreenPoint> offered_anchor(SelectionRuntime& runtime, const InputGeneration& generation,
                                          Desktop& desktop, std::uint64_t id) {
    if (!runtime.enabled.load()) return std::nullopt;
    std::optional<Candidate> offered;
    {
        std::lock_guard guard(runtime.lock);
        offered = runtime.offered;
    }
    // An id from an offer that has since been replaced is turned away before the desktop is asked.
    if (!offered || offered->id != id || !candidate_test(desktop, generation, *offered)) return std::nullopt;
    return anchor_on_screen(desktop, offered->record);
}

}  // namespace parsolet

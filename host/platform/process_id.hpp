// A process of the desktop, as the platform numbers it (a pid on Linux, a
// process id on Windows). Zero is never a running program of ours.
#pragma once

#include <cstdint>

namespace parsolet {

using ProcessId = std::uint32_t;

}  // namespace parsolet

// The office suite whose programs are separate processes that hand the
// clipboard to one another (a copy made in its PDF reader may be put on the
// clipboard by its writer): the image names it runs under on each desktop.
// Each backend answers its own list through Desktop::office_suite_images.
#pragma once

#include <array>
#include <string_view>

namespace parsolet::office_suite {

inline constexpr std::array<std::string_view, 2> kWindowsImages = {"wps.exe", "wpspdf.exe"};
// Writer, spreadsheet, presentations and PDF reader.
inline constexpr std::array<std::string_view, 4> kLinuxImages = {"wps", "et", "wpp", "wpspdf"};

}  // namespace parsolet::office_suite

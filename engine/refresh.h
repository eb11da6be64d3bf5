#pragma once

#include "engine/tile_chain.h"

#include <map>
#include <string>

namespace veloran {

// The pieces of the image service's "date": "年", "月", "日", "时", "分", "秒".
using DateParts = std::map<std::string, std::string>;

// 年+月+日+时+分+秒 joined unchanged; the value of the SDPLast / SDPSCLast marks.
std::string imageStamp(const DateParts& dateParts);
// 时+分: names the stitched and rendered images and selects the scene.
std::string frameTime(const DateParts& dateParts);

// All six pieces present, each one to four ASCII digits: the service's texts
// reach URLs, file paths and marks unchanged.
bool datePartsUsable(const DateParts& dateParts);

// The folder the tiles lie under, without a trailing "/": VELORAN_TILE_BASE
// when it is an http(s) URL, followed by the service's own
// "/himawari8/img/D531106" when it names no path; else the service's own.
std::string tileRoot();
// The 64 tile addresses of an image, column-major: 0_0, 0_1, ... 7_7.
std::vector<std::string> tileAddresses(const DateParts& dateParts);

// Decides from busy, firstCheck and the marks whether the image must be
// fetched, and if so starts the cycle with tile 0. Main queue only.
void startDownload(const DateParts& dateParts);

} // namespace veloran

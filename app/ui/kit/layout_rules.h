#pragma once
// Layout and text rules of the kit that hold no widget: the timecode text and the phone-layout
// tests on a window width.

#include <string>

namespace qm::kit {

// "m:ss.t"; negative, infinite and NaN count as 0. Rounded to tenths first, so 59.96 gives
// "1:00.0", never "0:60.0".
std::string formatTimecode(double seconds);

// Phone-sized layout below 600 logical pixels of window width (NaN is not a phone).
bool qmIsPhone(double windowWidth);
// On a phone-sized layout, heights below 32 become 32.
double qmTouchHeight(double windowWidth, double height);

}  // namespace qm::kit

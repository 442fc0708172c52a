#pragma once

// The parameter and program lists of a plug-in's edit controller as the JSON texts the app's
// parameter panel and program picker read.

#include "plugins/vst3/vst3_abi.h"

#include <cstdint>
#include <string>

namespace daw {

// [{"id":…,"t":…,"u":…,"v":…,"d":…,"s":…,"a":…,"p":…,"b":…,"x":…},…]: the first `limit` visible,
// writable parameters; "[]" for a null controller.
std::string controllerParamsJson(Steinberg::Vst::IEditController* controller, std::int32_t limit);
// {"param":…,"list":…,"steps":…,"cur":…,"programs":[…]} for the program-change parameter's
// list, at most `limit` names; "{}" when there is none.
std::string controllerProgramsJson(Steinberg::Vst::IEditController* controller, std::int32_t limit);
// A quoted, escaped JSON string in UTF-8 of at most `limit` UTF-16 units, ending at a 0 unit.
std::string jsonQuoteUtf16(const char16_t* text, std::int32_t limit);

}  // namespace daw

#include "plugins/plugin_json.h"

#include <cmath>
#include <cstdio>

namespace daw {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string number(double v) {
    if (!(v >= -1e300 && v <= 1e300)) v = 0;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

bool visible(const ParameterInfo& info) {
    return (info.flags & (ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden)) == 0;
}

}  // namespace

std::string jsonQuoteUtf16(const char16_t* text, std::int32_t limit) {
    std::string out = "\"";
    for (std::int32_t i = 0; text && i < limit && text[i] != 0; ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < limit && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            out += buf;
        } else {
            appendUtf8(out, cp);
        }
    }
    out += '"';
    return out;
}

std::string controllerParamsJson(IEditController* controller, std::int32_t limit) {
    if (!controller) return "[]";
    std::string out = "[";
    std::int32_t written = 0;
    const int32 count = controller->getParameterCount();
    for (int32 i = 0; i < count && written < limit; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk || !visible(info)) continue;
        if (written++ > 0) out += ',';
        String128 display{};
        const bool hasDisplay = controller->getParamStringByValue(info.id, controller->getParamNormalized(info.id),
                                                                  display) == kResultOk;
        out += "{\"id\":" + std::to_string(info.id);
        out += ",\"t\":" + jsonQuoteUtf16(info.title, 128);
        out += ",\"u\":" + jsonQuoteUtf16(info.units, 128);
        out += ",\"v\":" + number(controller->getParamNormalized(info.id));
        out += ",\"d\":" + number(info.defaultNormalizedValue);
        out += ",\"s\":" + std::to_string(info.stepCount);
        out += ",\"a\":" + std::string((info.flags & ParameterInfo::kCanAutomate) ? "1" : "0");
        out += ",\"p\":" + std::string((info.flags & ParameterInfo::kIsProgramChange) ? "1" : "0");
        out += ",\"b\":" + std::string((info.flags & ParameterInfo::kIsBypass) ? "1" : "0");
        out += ",\"x\":" + (hasDisplay ? jsonQuoteUtf16(display, 128) : std::string("\"\""));
        out += '}';
    }
    return out + "]";
}

std::string controllerProgramsJson(IEditController* controller, std::int32_t limit) {
    if (!controller) return "{}";
    IUnitInfo* units = nullptr;
    if (controller->queryInterface(IUnitInfo_iid.bytes, reinterpret_cast<void**>(&units)) != kResultOk || !units)
        return "{}";
    struct Release {
        IUnitInfo* u;
        ~Release() { u->release(); }
    } release{units};

    ParameterInfo param{};
    bool found = false;
    for (int32 i = 0; i < controller->getParameterCount() && !found; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk) continue;
        if ((info.flags & ParameterInfo::kIsProgramChange) && !(info.flags & ParameterInfo::kIsReadOnly)) {
            param = info;
            found = true;
        }
    }
    if (!found) return "{}";

    ProgramListID listId = kNoProgramListId;
    ProgramListID firstList = kNoProgramListId;
    for (int32 i = 0; i < units->getUnitCount(); ++i) {
        UnitInfo unit{};
        if (units->getUnitInfo(i, unit) != kResultOk || unit.programListId == kNoProgramListId) continue;
        if (firstList == kNoProgramListId) firstList = unit.programListId;
        if (unit.id == param.unitId) {
            listId = unit.programListId;
            break;
        }
    }
    if (listId == kNoProgramListId) listId = firstList;
    if (listId == kNoProgramListId) return "{}";

    std::int32_t programCount = 0;
    bool listFound = false;
    for (int32 i = 0; i < units->getProgramListCount(); ++i) {
        ProgramListInfo list{};
        if (units->getProgramListInfo(i, list) == kResultOk && list.id == listId) {
            programCount = list.programCount;
            listFound = true;
            break;
        }
    }
    if (!listFound || programCount <= 0) return "{}";
    const std::int32_t n = std::min(limit, programCount);
    if (n <= 0) return "{}";

    const std::int32_t steps = param.stepCount < 1 ? 0 : param.stepCount;
    std::int64_t current = 0;
    if (steps > 0) current = static_cast<std::int64_t>(std::llround(controller->getParamNormalized(param.id) * steps));
    current = std::max<std::int64_t>(0, std::min<std::int64_t>(current, n - 1));

    std::string out = "{\"param\":" + std::to_string(param.id) + ",\"list\":" + std::to_string(listId) +
                      ",\"steps\":" + std::to_string(steps) + ",\"cur\":" + std::to_string(current) + ",\"programs\":[";
    for (std::int32_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        String128 name{};
        out += units->getProgramName(listId, i, name) == kResultOk ? jsonQuoteUtf16(name, 128) : std::string("\"\"");
    }
    return out + "]}";
}

}  // namespace daw

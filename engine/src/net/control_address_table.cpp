#include "net/control_address_table.h"

#include "net/messages.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace daw::net {
namespace {

using daw::wire::Bytes;
using daw::wire::MessageType;

Bytes voiceCommand(std::uint8_t op, std::uint16_t id, float value) {
    daw::wire::C2S_VoiceFxCommand cmd;
    cmd.trackIndex = 0;
    cmd.op = op;
    cmd.id = id;
    cmd.value = value;
    return daw::wire::writeVoiceFxCommandPayload(daw::wire::typeId(MessageType::C2S_VoiceFxCommand), cmd);
}

Bytes emptyCommand(MessageType type) { return daw::wire::buildFrame(daw::wire::typeId(type), nullptr, 0); }

// Text-to-integer the way atoi reads it: leading blanks, an optional sign, digits up to the
// first other character, 0 without digits.
int leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    return negative ? -value : value;
}

constexpr std::string_view kMacroPrefix = "/voice/macro/";
constexpr std::string_view kObjectPrefix = "/voice/object/";
constexpr std::string_view kModePrefix = "/voice/mode/";

}  // namespace

std::vector<std::string> ControlAddressTable::build() {
    std::vector<std::string> table = {"/transport/record_start", "/transport/record_stop", "/transport/good_take",
                                      "/transport/bad_take",     "/transport/bad_take_up",  "/transport/undo",
                                      "/transport/play",         "/voice/fx"};
    for (int n = 1; n <= 6; ++n) table.push_back(std::string(kMacroPrefix) + std::to_string(n));
    table.emplace_back("/voice/hold");
    for (int k = 1; k <= 5; ++k) {
        for (const char* axis : {"az", "el", "dist"}) {
            table.push_back(std::string(kObjectPrefix) + std::to_string(k) + "/" + axis);
        }
    }
    for (int n = 1; n <= 16; ++n) table.push_back(std::string(kModePrefix) + std::to_string(n));
    return table;
}

const std::vector<std::string>& ControlAddressTable::instance() {
    static const std::vector<std::string> table = build();
    return table;
}

Bytes ControlAddressTable::toFrame(std::string_view address, const std::vector<float>& args) {
    const bool hasArg = !args.empty();
    const float first = hasArg ? args.front() : 1.0f;
    const bool pressed = !hasArg || std::isnan(first) || first >= 0.5f;
    const float level = !hasArg ? 1.0f : (std::isnan(first) ? 0.0f : std::clamp(first, 0.0f, 1.0f));
    const float buttonValue = pressed ? 1.0f : 0.0f;

    if (address == "/transport/play") return daw::wire::encodeSetTimelinePlaying(pressed);
    if (address == "/voice/fx") return voiceCommand(0, 0, buttonValue);
    if (address.size() == 14 && address.starts_with(kMacroPrefix) && address[13] >= '1' && address[13] <= '6') {
        return voiceCommand(2, static_cast<std::uint16_t>(address[13] - '1'), level);
    }
    if (address == "/voice/hold") return voiceCommand(21, 0, buttonValue);
    if (address.starts_with(kObjectPrefix) && address.size() > 16 && address[14] >= '1' && address[14] <= '5' &&
        address[15] == '/') {
        const std::string_view axis = address.substr(16);
        int axisIndex = -1;
        if (axis == "az") axisIndex = 0;
        else if (axis == "el") axisIndex = 1;
        else if (axis == "dist") axisIndex = 2;
        if (axisIndex < 0) return {};
        const int k = address[14] - '0';
        return voiceCommand(22, static_cast<std::uint16_t>(3 * (k - 1) + axisIndex), level);
    }
    if (address.starts_with(kModePrefix) && address.size() >= kModePrefix.size() + 1 &&
        address.size() <= kModePrefix.size() + 2) {
        const int mode = leadingInteger(address.substr(kModePrefix.size()));
        if (!pressed || mode < 1 || mode > 16) return {};
        return voiceCommand(23, static_cast<std::uint16_t>(mode - 1), 0.0f);
    }
    // The transport rows answer presses only.
    if (!pressed) return {};
    if (address == "/transport/record_start") return emptyCommand(MessageType::C2S_StartRecording);
    if (address == "/transport/record_stop") return emptyCommand(MessageType::C2S_StopRecording);
    if (address == "/transport/good_take") return emptyCommand(MessageType::C2S_GoodTake);
    if (address == "/transport/bad_take") return emptyCommand(MessageType::C2S_BadTakeDown);
    if (address == "/transport/bad_take_up") return emptyCommand(MessageType::C2S_BadTakeUp);
    if (address == "/transport/undo") return emptyCommand(MessageType::C2S_Undo);
    return {};
}

}  // namespace daw::net

#include "storage/audio_preferences.h"

#include "base/data_paths.h"
#include "base/durable_write.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace daw {
namespace {

// Leading blanks, an optional sign, digits up to the first non-digit; no digits gives 0.
long long parseDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned long long value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > 100000000000ull) {
            saturated = true;
            continue;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    long long v = saturated ? 100000000000ll : static_cast<long long>(value);
    return negative ? -v : v;
}

std::uint32_t parseUnsigned(const std::string& text) {
    const long long v = parseDecimal(text);
    if (v > 4294967295ll) return 4294967295u;
    if (v < 0) return static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(-v));
    return static_cast<std::uint32_t>(v);
}

std::int32_t parseSigned(const std::string& text) {
    const long long v = parseDecimal(text);
    if (v > 2147483647ll) return 2147483647;
    if (v < -2147483648ll) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

// A line feed, carriage return or NUL in a value would break the one-key-per-line file.
std::string lineSafe(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\n' && c != '\r' && c != '\0') out.push_back(c);
    }
    return out;
}

// General notation with at most 6 significant digits (1000, 0.5, 1e-05), whatever the locale.
std::string formatPreference(double v) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace

// The engine data folder is the host's (--data-dir, DAW_DATA_DIR, the XDG default).
fs::path AudioPreferences::filePath() { return ::engineDataDir() / "daw_native_devices.ini"; }

bool AudioPreferences::validRecordingPreferences(const std::array<double, 8>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i]) || values[i] < kMinimum[i] || values[i] > kMaximum[i]) return false;
    }
    return true;
}

bool isValidLivestreamName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

AudioPreferences AudioPreferences::load() { return loadFrom(filePath()); }

AudioPreferences AudioPreferences::loadFrom(const fs::path& file) {
    AudioPreferences p;
    std::ifstream in(file);
    if (!in) return p;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key.size() == 20 && key.compare(0, 19, "RecordingPreference") == 0 && key[19] >= '0' && key[19] <= '7') {
            char* end = nullptr;
            errno = 0;
            const double v = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || errno == ERANGE) continue;
            auto copy = p.RecordingPreference;
            copy[static_cast<std::size_t>(key[19] - '0')] = v;
            if (validRecordingPreferences(copy)) p.RecordingPreference = copy;
        } else if (key == "InputDeviceName") {
            p.InputDeviceName = value;
        } else if (key == "InputDeviceId") {
            p.InputDeviceId = parseUnsigned(value);
        } else if (key == "InputChannel") {
            p.InputChannel = parseSigned(value);
        } else if (key == "OutputDeviceName") {
            p.OutputDeviceName = value;
        } else if (key == "OutputDeviceId") {
            p.OutputDeviceId = parseUnsigned(value);
        } else if (key == "OutputChannel") {
            p.OutputChannel = parseSigned(value);
        } else if (key == "LivestreamUsername") {
            if (isValidLivestreamName(value)) p.LivestreamUsername = value;
        } else if (key == "LivestreamRoom") {
            if (isValidLivestreamName(value)) p.LivestreamRoom = value;
        } else if (key == "LivestreamDelayMs") {
            const long long v = parseDecimal(value);
            p.LivestreamDelayMs = static_cast<std::uint32_t>(v < 0 ? 0 : (v > 10000 ? 10000 : v));
        } else if (key == "LivestreamAudioFormat") {
            if (value == "opus" || value == "pcmFloat32") p.LivestreamAudioFormat = value;
        }
    }
    return p;
}

bool AudioPreferences::save(std::string* error) const { return saveTo(filePath(), error); }

bool AudioPreferences::saveTo(const fs::path& file, std::string* error) const {
    std::string text;
    const auto line = [&text](const char* key, const std::string& value) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    };
    line("InputDeviceName", lineSafe(InputDeviceName));
    line("InputDeviceId", std::to_string(InputDeviceId));
    line("InputChannel", std::to_string(InputChannel));
    line("OutputDeviceName", lineSafe(OutputDeviceName));
    line("OutputDeviceId", std::to_string(OutputDeviceId));
    line("OutputChannel", std::to_string(OutputChannel));
    line("LivestreamUsername", lineSafe(LivestreamUsername));
    line("LivestreamRoom", lineSafe(LivestreamRoom));
    line("LivestreamDelayMs", std::to_string(LivestreamDelayMs));
    line("LivestreamAudioFormat", lineSafe(LivestreamAudioFormat));
    for (int i = 0; i < 8; ++i) {
        const std::string key = "RecordingPreference" + std::to_string(i);
        line(key.c_str(), formatPreference(RecordingPreference[static_cast<std::size_t>(i)]));
    }
    std::string message;
    const bool ok = writeFileAtomically(file, text, message);
    if (!ok && error) *error = message;
    return ok;
}

}  // namespace daw

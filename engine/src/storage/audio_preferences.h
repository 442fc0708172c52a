#pragma once
// The device settings file "daw_native_devices.ini" in the engine data folder: the devices
// last opened, the livestream identity and the eight recording timing preferences.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace daw {

struct AudioPreferences {
    static constexpr std::array<double, 8> kDefaults{1000, 5000, 30, 40, 3, 2, 3, 5000};
    static constexpr std::array<double, 8> kMinimum{0, 0, 0, 1, 0, 0, 0, 0};
    static constexpr std::array<double, 8> kMaximum{60000, 60000, 10000, 1000, 60, 60, 60, 600000};

    std::string InputDeviceName;
    std::uint32_t InputDeviceId = 0;
    std::int32_t InputChannel = 0;
    std::string OutputDeviceName;
    std::uint32_t OutputDeviceId = 0;
    std::int32_t OutputChannel = 0;
    std::string LivestreamUsername;
    std::string LivestreamRoom;
    std::uint32_t LivestreamDelayMs = 0;
    std::string LivestreamAudioFormat = "opus";
    std::array<double, 8> RecordingPreference = kDefaults;

    // Never fails: a missing file or an unusable line leaves defaults in place.
    static AudioPreferences load();
    static AudioPreferences loadFrom(const std::filesystem::path& file);
    // Writes all 18 lines durably; false with `error` (when given) on failure.
    bool save(std::string* error = nullptr) const;
    bool saveTo(const std::filesystem::path& file, std::string* error = nullptr) const;

    static std::filesystem::path filePath();
    static bool validRecordingPreferences(const std::array<double, 8>& values);
};

bool isValidLivestreamName(const std::string& name);

}  // namespace daw

#pragma once
// The device settings file "daw_native_devices.ini" in the engine data folder: the devices
// last opened, the livestream identity and the eight recording timing preferences.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace daw {

// The engine data folder: the process-wide override, else $DAW_DATA_DIR, else
// $XDG_DATA_HOME (or ~/.local/share) joined with "Quillmere/Engine". Created when missing;
// a failure to create it is ignored. The engine host owns this folder; these definitions are
// weak so that the host's own take precedence once it is linked in.
std::filesystem::path engineDataDir();
void setEngineDataDirOverride(const std::filesystem::path& folder);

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

#pragma once
// What this build offers on its platform, the engine's feature bits, and the plug-in folder
// helpers of the settings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

struct PlatformCaps {
    // Engine connection modes the settings may hold, in this order; "remote" is not offered.
    std::vector<std::string> availableModes;
    static const PlatformCaps& current();
    bool offers(const std::string& mode) const;
};

// The platform string our engine library reports, and the value assumed without one.
inline constexpr const char* kPlatformName = "linux";

using Environment = std::map<std::string, std::string>;
Environment processEnvironment();

class EngineCapabilities {
public:
    EngineCapabilities(std::string platform, std::uint32_t bits, bool native)
        : platform_(std::move(platform)), bits_(bits), native_(native) {}

    static EngineCapabilities fallback() { return {kPlatformName, 0x1BF, false}; }
    // Loads the engine library at this absolute path and asks its two exports; none when the
    // library or either symbol is missing.
    static std::optional<EngineCapabilities> probeNative(const std::string& libraryPath);
    // The library beside the running program.
    static std::string defaultLibraryPath();

    const std::string& platform() const { return platform_; }
    std::uint32_t bits() const { return bits_; }
    bool native() const { return native_; }

    bool callPacketBatch() const { return bits_ & 0x800; }
    bool callInput() const { return bits_ & 0x1000; }
    bool callRecordingGrant() const { return bits_ & 0x2000; }
    bool callMusicProfile() const { return bits_ & 0x4000; }
    bool callEncoderTuning() const { return bits_ & 0x8000; }
    bool livestreamOpusOptions() const { return bits_ & 0x10000; }
    bool callAecMode() const { return bits_ & 0x20000; }
    bool callStereoSend() const { return bits_ & 0x100000; }
    bool callDriveMode() const { return bits_ & 0x200000; }

    // `native` is not compared.
    bool operator==(const EngineCapabilities& o) const { return platform_ == o.platform_ && bits_ == o.bits_; }
    // "EngineCapabilities(linux, 0x1bf)", with ", native" before the ")" when native.
    std::string toString() const;

private:
    std::string platform_;
    std::uint32_t bits_;
    bool native_;
};

// /usr/lib/vst3, /usr/local/lib/vst3, then $HOME/.vst3 when HOME is set (trailing separators
// removed); not sorted, not de-duplicated.
std::vector<std::string> defaultPluginScanFolders(const EngineCapabilities& caps, const Environment& env);
// One folder per line (LF or CR LF), trimmed, empty and repeated lines dropped.
std::vector<std::string> parsePluginFolders(const std::string& text);
std::string formatPluginFolders(const std::vector<std::string>& folders);

}  // namespace qm::platform

#include "storage/project_snapshot.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace daw {
namespace {

std::mutex g_hooksMutex;
AmbientTrackCodec g_ambientCodec;

}  // namespace

std::string AmbientTrack::toJson(const AmbientTrackSettings& settings) {
    std::function<std::string(const AmbientTrackSettings&)> codec;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        codec = g_ambientCodec.toJson;
    }
    if (!codec) throw std::runtime_error("The instrument track cannot be saved: the ambient generator is not available");
    return codec(settings);
}

bool AmbientTrack::fromJson(const std::string& text, AmbientTrackSettings& settings, std::string& error) {
    std::function<bool(const std::string&, AmbientTrackSettings&, std::string&)> codec;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        codec = g_ambientCodec.fromJson;
    }
    if (!codec) {
        error = "the ambient generator is not available";
        return false;
    }
    return codec(text, settings, error);
}

void AmbientTrack::setCodec(AmbientTrackCodec codec) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_ambientCodec = std::move(codec);
}

ProjectTrack::ProjectTrack() {
    const auto& defaults = qm::MasterVoiceParams::defaults();
    std::copy_n(defaults.values.begin(), kMasterVoiceParamCount, masterVoiceParams.begin());
    std::copy_n(defaults.values.begin() + kMasterVoiceParamCount, kMasterVoiceNoiseCount, masterVoiceNoise.begin());
}

ProjectSnapshot defaultSessionSettings() { return ProjectSnapshot{}; }

}  // namespace daw

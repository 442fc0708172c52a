#pragma once
// The engine's whole project state as one record, as it passes between the engine and its
// project file.

#include "storage/ambient_track.h"

#include "dsp/master_voice_params.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace daw {

// The master voice strip's block as the project stores it: its settings, then its noise print.
constexpr std::size_t kMasterVoiceParamCount = qm::MasterVoiceParams::kSettingCount;
constexpr std::size_t kMasterVoiceNoiseCount = qm::MasterVoiceParams::kNoiseBins;

struct AmbientGeneratorSettings {
    std::string kind = "ambient";
    std::string style = "deep-space";
    std::uint32_t seed = 123456789;
    std::string ending;
    std::string form;
    double bodySec = 60.0;
    std::int32_t tonicPc = -1;
    bool quality = true;
    std::array<float, 6> macros{};
    std::array<bool, 6> macroSet{};
};

struct ProjectPoint {
    double t = 0.0;
    float v = 0.0f;
};

struct ProjectVolumePoint {
    double t = 0.0;
    double v = 0.0;
};

struct ProjectMacroPoint {
    double t = 0.0;
    std::int32_t id = 0;
    float v = 0.0f;
};

struct TranscriptWord {
    double s = 0.0;
    double e = 0.0;
    std::string w;
    float c = 0.0f;
};

struct GeneratorProvenance {
    std::string engine = "ambient";
    std::string engineVersion = "1";
    std::string style;
    std::uint32_t seed = 0;
    std::string ending;
    std::string form;
    double bodySec = 0.0;
    double totalSec = 0.0;
    double recordedSec = 0.0;
    std::int32_t tonicPc = 0;
    bool quality = true;
    std::vector<ProjectMacroPoint> macroLane;
    std::string outputHash;
    std::string renderedBy = "live";
    bool partial = false;
};

struct ProjectClip {
    std::uint64_t id = 0;
    std::uint32_t bufferId = 0;
    std::string sourcePath;
    double timelineStart = 0.0;
    double duration = 0.0;
    double sourceOffset = 0.0;
    bool loop = false;
    float gain = 1.0f;
    double fadeInDuration = 0.0;
    double fadeOutDuration = 0.0;
    std::vector<ProjectPoint> volumeEnvelope;
    std::vector<ProjectPoint> panEnvelope;
    std::vector<TranscriptWord> transcriptWords;
    std::shared_ptr<const GeneratorProvenance> generator;  // shared, never changed once built
};

struct ProjectFxSlot {
    std::string vst3Path;
    bool enabled = true;
    std::string presetName;
    bool presetModified = false;
    std::string state;  // the plug-in's saved state, opaque bytes
};

struct ProjectFoleyPad {
    std::string name;
    std::uint8_t folderIndex = 0;
    std::string xLabel;
    std::string yLabel;
    std::uint8_t mode = 0;
};

struct ProjectTrack {
    ProjectTrack();

    std::string name;
    float gainLinear = 1.0f;
    float pan = 0.0f;
    bool muted = false;
    bool soloed = false;
    bool monitoring = false;
    bool armed = false;
    bool ambience = false;
    bool foley = false;
    bool livestream = false;
    bool bypassAll = false;
    bool masterVoiceEnabled = false;
    bool musicTrack = false;
    bool hasGenerator = false;
    AmbientGeneratorSettings generator;
    std::array<float, kMasterVoiceParamCount> masterVoiceParams{};
    std::array<float, kMasterVoiceNoiseCount> masterVoiceNoise{};
    std::vector<ProjectFxSlot> fxChain;
    std::vector<ProjectClip> clips;
    std::vector<ProjectPoint> panAutomation;
    std::vector<ProjectVolumePoint> volumeAutomation;
    std::uint64_t busIndex = 0;
    std::uint32_t heightPx = 136;
    std::int32_t order = 0;
};

struct ProjectSnapshot {
    std::uint32_t formatVersion = 0;
    std::string ambiencePath;
    std::string ambienceName;
    std::string foleyRoot;
    std::vector<ProjectFoleyPad> foleyPads;
    std::string audioTitle = "session";
    std::string takesRootDir;
    std::vector<ProjectTrack> tracks;
    std::vector<ProjectTrack> busStrips;
    std::vector<ProjectTrack> midiStrips;
    std::vector<std::uint64_t> midiStripOwners;
    std::vector<std::string> buses;
    bool fillGapsEnabled = false;
    std::vector<float> fillRoomTone;
    AmbientTrackSettings instrumentTrack;
    std::string midiJson;
    std::string voiceRackJson;
};

// A new project snapshot with every default.
ProjectSnapshot defaultSessionSettings();

}  // namespace daw

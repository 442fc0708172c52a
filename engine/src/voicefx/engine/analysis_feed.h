#pragma once
// The voice features of the engine's owner: the published snapshot of a voice analyser, read
// once per block by the effects engine.

#include "voicefx/engine/voice_features.h"

namespace qm {
class VoiceAnalyser;
}

namespace qm::voicefx::host {

class AnalysisFeed final : public engine::VoiceFeatures {
public:
    explicit AnalysisFeed(const VoiceAnalyser* analyser = nullptr) : analyser_(analyser) {}
    void attach(const VoiceAnalyser* analyser) { analyser_ = analyser; }

    // False, leaving the frame alone, without an analyser or without a consistent snapshot.
    bool read(engine::VoiceFeatureFrame& frame) override;

private:
    const VoiceAnalyser* analyser_;
};

}  // namespace qm::voicefx::host

#include "voicefx/engine/analysis_feed.h"

#include "dsp/voice_analyser.h"

namespace qm::voicefx::host {

bool AnalysisFeed::read(engine::VoiceFeatureFrame& frame) {
    if (!analyser_) return false;
    VoiceAnalysis s;
    if (!analyser_->readSnapshot(s)) return false;
    frame.pitchHz = s.pitchHz;
    frame.pitchConfidence = s.clarity;
    frame.loudness = s.levelNorm;
    frame.fry = s.fry;
    frame.voiced = s.voicing == 2 ? 1 : 0;
    frame.pitch = s.pitchPosition;
    frame.altLevel = s.momentaryNorm;
    frame.altLevel2 = s.shortTermNorm;
    frame.spectralRatio = s.highBandShare;
    frame.note = s.midiNote;
    frame.voicingState = s.voicing;
    return true;
}

}  // namespace qm::voicefx::host

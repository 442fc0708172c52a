#pragma once
// What the block render and the layer dispatch share inside the engine: the parameter indexes
// they read by name, and the per-layer buffers of one sub-block.

#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/voice_fx_engine.h"

#include <array>

namespace qm::voicefx::engine {

// Parameter indexes looked up once (the table never moves); the first call comes from
// preparation, never from the audio thread.
struct RenderIndex {
    struct Strip {
        int level, mute, pan;
    };
    std::array<Strip, VoiceFxEngine::kLayers> layers;
    Strip dry;
    int wetLevel, formLevel, formFollow, spcMode, spcIr, spcSlotIr, spcErLevel, grainSrc, grainSlotSrc, vsSlotSrc,
        mdlSlotSrc;

    static const RenderIndex& get();
};

struct VoiceFxEngine::LayerBuffers {
    static constexpr int kBlock = VoiceFxEngine::kControlBlock;
    // Layer k's left and right samples (layer 0, the grain cloud, is mixed per sample instead).
    std::array<std::array<float, kBlock>, VoiceFxEngine::kLayers> left, right;
    std::array<float, kBlock> instrumentL, instrumentR, excitation, roomSend, earlyL, earlyR, roomInput;
    // Targets of this sub-block's gains.
    Gains target;
    float voicedPitch = 0.0f;  // Hz, 0 when none
    float referenceNote = -1.0f;
};

}  // namespace qm::voicefx::engine

// Parameter sets published from a control thread while the audio thread renders: every render
// sees one whole published set, never a mix of two.

#include "instruments/synth_voices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(SynthParamsBuffer, PublishesRaceRendersWithoutTornSets) {
    SynthVoices synth;
    synth.noteEvent(0, 60, 1.0f);
    // Until the first publish is taken the synthesiser plays its first preset.
    const BuiltinSynthParams initial = synth.current();
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 1; i <= 20000; ++i) {
            BuiltinSynthParams p;
            p.cutoffHz = static_cast<float>(i);
            p.resonance = static_cast<float>(i) / 20000.0f;  // both fields name the same publish
            synth.publish(p);
        }
        done.store(true);
    });
    std::vector<float> left(64), right(64);
    float lastCutoff = 0.0f;
    int renders = 0;
    while (!done.load() || renders < 100) {
        synth.render(left.data(), right.data(), 64);
        const BuiltinSynthParams& p = synth.current();
        if (p.cutoffHz != initial.cutoffHz || p.resonance != initial.resonance) {
            EXPECT_FLOAT_EQ(p.resonance, p.cutoffHz / 20000.0f);
            EXPECT_GE(p.cutoffHz, lastCutoff);  // sets arrive in order
            lastCutoff = p.cutoffHz;
        }
        ++renders;
    }
    control.join();
    synth.render(left.data(), right.data(), 64);
    EXPECT_EQ(synth.current().cutoffHz, 20000.0f);  // the last publish is the one that stays
}

}  // namespace

// The MIDI instrument node with every voice sounding (10 synthesiser slots of 16 voices and the
// drum kit, 48 kHz, 512-frame blocks) against sox synthesising 16 saw tones for the same length,
// and the recorder's cost per event against a plain 32-byte array store, all in the same run.

#include "common/run_timing.h"
#include "instruments/midi_instrument_node.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 10.0;

using qmbench::command;
using qmbench::seconds;

double nodeSeconds() {
    auto node = std::make_unique<MidiInstrumentNode>();
    node->prepare(kRate, kBlock);
    node->setPreset(1);  // the pad: long attack and full sustain keep every voice busy
    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = {left.data(), right.data()};
    const daw::ChannelView out{channels, 2};
    for (int slot = 1; slot < MidiInstrumentNode::kSlots; ++slot)
        for (int v = 0; v < SynthVoices::kVoices; ++v) node->synth(slot).noteEvent(0, 36 + 3 * v + slot, 0.8f);
    const int blocks = static_cast<int>(kSeconds * kRate / kBlock);
    int sounding = 0;
    const double t = seconds([&] {
        for (int b = 0; b < blocks; ++b) {
            if (b % 8 == 0) node->liveNoteOn(9, 35 + (b / 8) % 47, 100);
            node->isActive(true, kBlock);
            node->process({}, out, kBlock);
        }
    });
    for (int slot = 1; slot < MidiInstrumentNode::kSlots; ++slot) sounding += node->synth(slot).soundingVoices();
    std::printf("node: %d synthesiser voices sounding at the end, %d drum voices\n", sounding,
                node->drumKit().activeVoices());
    return t;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("qm_instruments_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    const double node = nodeSeconds();
    const double realtime = kSeconds / node;
    std::printf("node: %.3f s for %.0f s of audio (%.1fx real time)\n", node, kSeconds, realtime);
    std::printf("ratio instruments_node_realtime_factor %.2f\n", realtime);

    std::string tones;
    for (int k = 0; k < 16; ++k) tones += " saw " + std::to_string(110 + 20 * k);
    const double sox = command("sox -n -r 48000 -c 2 " + (dir / "out.wav").string() + " synth 10" + tones);
    if (sox > 0.0) {
        const double perVoice = (node / 160.0) / (sox / 16.0);
        std::printf("sox: %.3f s for 16 saw tones of 10 s\n", sox);
        std::printf("ratio instruments_per_voice_vs_sox %.3f\n", perVoice);
    } else {
        std::printf("sox did not run\n");
    }

    // The recorder's producer side against a plain store of the same 32 bytes.
    constexpr int kRounds = 200;
    MidiRecorder recorder;
    std::vector<MidiRecordEvent> plain(MidiRecorder::kRingSize);
    MidiRecordEvent e;
    e.kind = 0;
    e.data1 = 60;
    e.data2 = 100;
    double pushes = 0.0, stores = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        pushes += seconds([&] {
            for (uint64_t i = 0; i < MidiRecorder::kRingSize; ++i) {
                e.engineTime = static_cast<int64_t>(i);
                recorder.push(e);
            }
        });
        recorder.setRetroSeconds(0);
        recorder.drain();
        stores += seconds([&] {
            for (uint64_t i = 0; i < MidiRecorder::kRingSize; ++i) {
                e.engineTime = static_cast<int64_t>(i);
                plain[i] = e;
            }
        });
        asm volatile("" : : "r"(plain.data()) : "memory");
    }
    const double events = static_cast<double>(kRounds) * MidiRecorder::kRingSize;
    std::printf("recorder: %.2f ns an event, plain store %.2f ns\n", pushes * 1e9 / events, stores * 1e9 / events);
    std::printf("ratio recorder_event_vs_store %.3f\n", pushes / stores);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}

// qm_voicefx: a developer's window onto the voice effects engine. Each subcommand answers with
// one line per answer on standard output; a failure answers "error: <message>" and exits 1.
//
//   qm_voicefx param NAME...     the parameter index of each name (-1 when it names none)
//   qm_voicefx expr TEXT [X]     "steps <n> value <v>": the compiled program's length and its value at X
//   qm_voicefx json              reads JSON on standard input and writes it back compactly
//   qm_voicefx matrix [--install] reads a modulation matrix document on standard input and
//                                summarises its destinations and routes as one JSON line; with
//                                --install it also installs the state into an engine prepared at
//                                48 kHz: "installed", the check's "code" and "index", "phraseEcho",
//                                and each destination's "param" as bound
//   qm_voicefx analyse FILE      the engine's voice analysis and formant tracker over a sound
//                                file, with the voice analyser as pitch feed: one line per event
//                                {"t":<s>,"type":"onset"|...,"value":<v>}, then the formants
//                                {"f1":<Hz>,"f2":<Hz>,"confidence":<0..1>}
//   qm_voicefx snap NOTE ROOT MASK           the nearest note of the scale
//   qm_voicefx bands COUNT RATE              the vocoder bank's band ratio, q and top band
//   qm_voicefx prepare RATE [QUALITY] [NAME=VALUE...]
//                                prepares an engine, queues the parameters and drains them as the
//                                first block would: one line of buffer sizes and caps, then
//                                "NAME INDEX VALUE" per parameter as it arrived
//   qm_voicefx stage BLOCK IN.wav OUT.wav [NAME=VALUE...] [--sample FILE] [--ir FILE]
//                    [--zone FILE:ROOT]... [--note N] [--pitch HZ] [--seed N]
//                                renders one processing block or stage alone (harmonizer, echo, room,
//                                convolution, texture, instrument, saturation,
//                                reflections, shimmer, grain, freeze, spectral, synth,
//                                pitchshift, modal, strings, formant, vocoder; a hold starts once a
//                                whole segment has been heard) prepared as the
//                                engine prepares it with the seed (1); --pitch feeds a steady voiced
//                                pitch at loudness 1 (unvoiced without) to the stages that follow the
//                                voice; over the mono mix of IN.wav into a stereo
//                                float OUT.wav, the block's settings filled from the parameter
//                                defaults and the given values; --sample is the texture sample
//                                (texSlotSrc=1 plays it); --ir is the convolution's impulse, else
//                                it synthesises one from the room; the instrument plays its zones at note N
//                                (60) with the gate and level following the input's peak per
//                                piece; answers "frames <n>"
//   qm_voicefx render IN.wav OUT.wav [--block N] [--seed N] [--quality Q] [--analyser]
//                    [--ir|--grain|--texture FILE] [NAME=VALUE...]
//                                plays the mono mix of IN.wav through the whole engine, prepared at
//                                the file's rate (blocks of 128, 8 s of history, seed 1), the values
//                                queued before the first block; with --analyser the voice analyser
//                                feeds the engine's voice features; the files are the impulse, grain
//                                and texture sources; writes a stereo float OUT.wav of the same
//                                length and answers {"latencySamples":<n>,"runawayGain":<g>}
//   qm_voicefx node IN.wav OUT.wav [--enable] [--channels N] [--block N] [--spatial FILE] [NAME=VALUE...]
//                                drives a voice effects graph node over IN.wav as the audio graph
//                                does: prepared at the file's rate, blocks of 128 (--block), as many
//                                output channels as input channels (--channels); --enable switches
//                                the effects on after prepare; --spatial reads a JSON file whose
//                                "spatial" object (or the whole object) is loaded as the scene; the
//                                values go through the node's setParam. Writes a float OUT.wav and
//                                answers {"frames":<n>,"channels":<c>,"fade":<f>,"quality":<q>}

#include "voicefx/engine/analysis_feed.h"
#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/expression.h"
#include "voicefx/engine/json_value.h"
#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/number_text.h"
#include "voicefx/engine/samples.h"
#include "voicefx/engine/scale_snap.h"
#include "voicefx/engine/voice_fx_engine.h"
#include "voicefx/engine/vocoder_stage.h"
#include "voicefx/host/voice_fx_node.h"

#include "dsp/voice_analyser.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vfx = qm::voicefx::engine;

namespace {

constexpr const char* kUsage =
    "usage: qm_voicefx param NAME... | expr TEXT [X] | json | matrix [--install] | analyse FILE | snap NOTE ROOT MASK | bands COUNT RATE | "
    "prepare RATE [QUALITY] [NAME=VALUE...] | stage BLOCK IN.wav OUT.wav [NAME=VALUE...] [--pitch HZ] [--seed N] | "
    "render IN.wav OUT.wav [--block N] [--seed N] [--quality Q] [--analyser] [--ir|--grain|--texture FILE] [NAME=VALUE...]";

int fail(std::string_view message) {
    std::cout << "error: " << message << '\n';
    return 1;
}

std::string readInput() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::string numberText(double v) {
    vfx::JsonValue n;
    n.kind = vfx::JsonValue::Number;
    n.number = v;
    return n.dump();
}

// The whole text as a number, or false.
bool readNumber(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    return !text.empty() && vfx::readNumberText(text.data(), end, value) == end;
}

// Reads NAME=VALUE into a parameter index and value; the error text, or empty.
std::string readAssignment(std::string_view item, int& index, double& value) {
    const auto eq = item.find('=');
    if (eq == std::string_view::npos || !readNumber(item.substr(eq + 1), value)) return "parameters are given as NAME=VALUE";
    index = vfx::EngineParams::indexOf(item.substr(0, eq));
    return index < 0 ? "unknown parameter " + std::string(item.substr(0, eq)) : std::string();
}

int runSnap(int argc, char** argv) {
    double note = 0, root = 0, mask = 0;
    if (argc != 5 || !readNumber(argv[2], note) || !readNumber(argv[3], root) || !readNumber(argv[4], mask) ||
        !(root >= -1e6 && root <= 1e6) || !(mask >= 0 && mask <= 65535))
        return fail("snap takes a note, a root and a mask of 0..65535");
    std::cout << numberText(vfx::snapToScaleNear(static_cast<float>(note), static_cast<int>(root),
                                                  static_cast<std::uint16_t>(mask)))
              << '\n';
    return 0;
}

int runBands(int argc, char** argv) {
    double count = 0, rate = 0;
    if (argc != 4 || !readNumber(argv[2], count) || !readNumber(argv[3], rate) || !(count >= 2 && count <= 24) ||
        !(rate >= 1000 && rate <= 768000))
        return fail("bands takes a count of 2..24 and a sample rate of 1000..768000");
    vfx::VocoderStage v;
    v.prepare(rate, vfx::VoiceFxEngine::kControlBlock);
    const int n = static_cast<int>(count);
    v.buildBank(n, vfx::VocoderStage::kLowHz, vfx::VocoderStage::kHighHz);
    std::cout << "bands " << n << " ratio " << numberText(v.centreHz[1] / v.centreHz[0]) << " q "
              << numberText(1.0f / v.damping) << " top " << numberText(v.centreHz[static_cast<std::size_t>(n - 1)]) << '\n';
    return 0;
}

int runPrepare(int argc, char** argv) {
    double rate = 0, quality = 0;
    if (argc < 3 || !readNumber(argv[2], rate) || !(rate >= 1000 && rate <= 768000))
        return fail("prepare takes a sample rate of 1000..768000");
    int first = 3;
    if (argc > 3 && std::string_view(argv[3]).find('=') == std::string_view::npos) {
        if (!readNumber(argv[3], quality) || !(quality >= 0 && quality <= 2)) return fail("quality is 0, 1 or 2");
        first = 4;
    }
    auto engine = std::make_unique<vfx::VoiceFxEngine>();
    engine->qualityLevel.store(static_cast<int>(quality));
    try {
        engine->prepare(rate, 4096, 8.0f, 1);
    } catch (const std::exception& e) {
        return fail(std::string("prepare failed: ") + e.what());
    }
    std::vector<int> queued;
    for (int i = first; i < argc; ++i) {
        int index = -1;
        double value = 0;
        if (const std::string error = readAssignment(argv[i], index, value); !error.empty()) return fail(error);
        if (!engine->queueParam(index, static_cast<float>(value))) return fail("the command ring is full");
        queued.push_back(index);
    }
    engine->drainCommands();
    engine->applyQuality();
    const auto& e = *engine;
    std::cout << "history " << e.history.capacity() << " capture " << e.captures[0].buffers[0].size() << " echo "
              << e.echo.lines[0].size() << " harmonizer " << e.harmonizer.ring.size() << " freeze " << e.freeze.ring.size()
              << " loop " << e.freeze.segment.size() << " strings " << e.strings.lines.size() << " phrase "
              << e.phraseReplay.buffer.size() << " grains " << e.grain.maxGrains << " voices " << e.harmonizer.voiceCap
              << '\n';
    for (const int index : queued)
        std::cout << vfx::EngineParams::at(index).name << ' ' << index << ' '
                  << numberText(e.paramValues[static_cast<std::size_t>(index)]) << '\n';
    return 0;
}

// The mono mix of a sound file, or false.
bool readMono(const char* path, std::vector<float>& mono, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) return false;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    mono.assign(static_cast<std::size_t>(got), 0.0f);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0.0f;
        for (int c = 0; c < info.channels; ++c) sum += frames[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
        mono[i] = sum / static_cast<float>(info.channels);
    }
    rate = info.samplerate;
    return true;
}

bool writeStereo(const char* path, const std::vector<float>& left, const std::vector<float>& right, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> frames(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        frames[2 * i] = left[i];
        frames[2 * i + 1] = right[i];
    }
    const sf_count_t written = sf_writef_float(file, frames.data(), static_cast<sf_count_t>(left.size()));
    return sf_close(file) == 0 && written == static_cast<sf_count_t>(left.size());
}

// Both channels of a sound file as a sample record, or null.
std::unique_ptr<vfx::SampleBuffer> readSample(const char* path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) return nullptr;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const auto got = static_cast<std::size_t>(sf_readf_float(file, frames.data(), info.frames));
    sf_close(file);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> left(got), right(channels > 1 ? got : 0);
    for (std::size_t i = 0; i < got; ++i) {
        left[i] = frames[i * channels];
        if (channels > 1) right[i] = frames[i * channels + 1];
    }
    if (rate) *rate = info.samplerate;
    return vfx::SampleBuffer::make(std::move(left), std::move(right));
}

int runStage(int argc, char** argv) {
    if (argc < 5) return fail(kUsage);
    const std::string_view block = argv[2];
    std::vector<float> input;
    int rate = 0;
    if (!readMono(argv[3], input, rate)) return fail(std::string("cannot read ") + argv[3]);
    std::vector<float> values(vfx::EngineParams::kCount);
    for (int i = 0; i < vfx::EngineParams::kCount; ++i) values[static_cast<std::size_t>(i)] = vfx::EngineParams::at(i).defaultValue;
    std::unique_ptr<vfx::SampleBuffer> sample, impulse;
    vfx::ZoneSet zones;
    double note = 60.0, pitchHz = 0.0, seed = 1.0;
    for (int i = 5; i < argc; ++i) {
        const std::string_view item = argv[i];
        if (item == "--zone" && i + 1 < argc) {
            const std::string zone = argv[++i];
            const auto colon = zone.rfind(':');
            double root = 0;
            int zoneRate = 0;
            auto z = colon == std::string::npos ? nullptr : readSample(zone.substr(0, colon).c_str(), &zoneRate);
            if (!z || !readNumber(std::string_view(zone).substr(colon + 1), root) ||
                !zones.add(std::move(z->left), std::move(z->right), static_cast<float>(root), static_cast<float>(zoneRate)))
                return fail("cannot use zone " + zone);
            continue;
        }
        if (item == "--pitch" && i + 1 < argc) {
            if (!readNumber(argv[++i], pitchHz) || !(pitchHz > 20 && pitchHz < 4000)) return fail("a pitch is 20..4000 Hz");
            continue;
        }
        if (item == "--seed" && i + 1 < argc) {
            if (!readNumber(argv[++i], seed) || seed != std::floor(seed) || std::fabs(seed) > 2147483647.0)
                return fail("a seed is a whole number");
            continue;
        }
        if (item == "--note" && i + 1 < argc) {
            if (!readNumber(argv[++i], note) || !(note >= 0 && note <= 127)) return fail("a note is 0..127");
            continue;
        }
        if ((item == "--sample" || item == "--ir") && i + 1 < argc) {
            auto& target = item == "--ir" ? impulse : sample;
            target = readSample(argv[++i]);
            if (!target) return fail(std::string("cannot use ") + argv[i]);
            continue;
        }
        int index = -1;
        double value = 0;
        if (const std::string error = readAssignment(item, index, value); !error.empty()) return fail(error);
        const auto& info = vfx::EngineParams::at(index);
        values[static_cast<std::size_t>(index)] = std::clamp(static_cast<float>(value), info.minimum, info.maximum);
    }
    const vfx::ParamValues params(values.data(), vfx::EngineParams::kCount);
    auto engine = std::make_unique<vfx::VoiceFxEngine>();
    engine->prepare(rate, vfx::VoiceFxEngine::kControlBlock, 8.0f, static_cast<int>(seed));  // as the voice node prepares it
    // The voice the pitch-driven stages follow: a steady voiced pitch at loudness 1, or unvoiced.
    const vfx::VoiceState voice{static_cast<float>(pitchHz), pitchHz > 0, pitchHz > 0 ? 1.0f : 0.0f, false};
    std::function<void(const float*, float*, float*, int)> render;
    if (block == "harmonizer") {
        const auto s = vfx::harmonySettings(params, vfx::Harmonizer::kVoices, -1.0f);
        render = [&e = *engine, s](const float* in, float* l, float* r, int n) { e.harmonizer.process(in, l, r, n, s); };
    } else if (block == "echo") {
        const auto s = vfx::echoSettings(params);
        render = [&e = *engine, s](const float* in, float* l, float* r, int n) { e.echo.process(in, l, r, n, s); };
    } else if (block == "room") {
        const auto s = vfx::spaceSettings(params);
        render = [&e = *engine, s](const float* in, float* l, float* r, int n) { e.lateReverb.process(in, l, r, n, s); };
    } else if (block == "convolution") {
        auto& c = engine->convolution;
        c.setRoom(vfx::convolutionRoom(params));
        c.slotIr = impulse.get();
        c.slotIrPending = impulse != nullptr;
        render = [&c](const float* in, float* l, float* r, int n) {
            c.process(in, l, r, n);
        };
    } else if (block == "texture") {
        const auto s = vfx::textureSettings(params, sample.get());
        render = [&e = *engine, s](const float* in, float* l, float* r, int n) { e.texture.process(in, l, r, n, s); };
    } else if (block == "instrument") {
        const auto s = vfx::instrumentSettings(params);
        engine->instrument.adoptZones(&zones);
        engine->instrument.targetNote = engine->instrument.currentNote = static_cast<float>(note);
        render = [&e = *engine, s](const float* in, float* l, float* r, int n) {
            float peak = 0.0f;
            for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(in[i]));
            e.instrument.level = std::min(peak, 1.0f);
            e.instrument.gate = peak > 0.01f;
            e.instrument.process(l, r, n, s);
        };
    } else if (block == "saturation") {
        engine->saturation.settings = vfx::saturationSettings(params, 0.0f);
        render = [&e = *engine](const float* in, float* l, float* r, int n) {
            e.saturation.process(in, l, r, n);
        };
    } else if (block == "reflections") {
        const auto room = vfx::reflectionRoom(params);
        engine->earlyReflections.configure(room.width, room.depth, room.height, room.absorption, room.sourceDistance);
        render = [&e = *engine, room](const float* in, float* l, float* r, int n) {
            e.earlyReflections.process(in, l, r, nullptr, n, room.level);
        };
    } else if (block == "shimmer") {
        engine->shimmer.settings = vfx::shimmerSettings(params);
        render = [&e = *engine](const float* in, float* l, float* r, int n) {
            e.shimmer.process(in, nullptr, l, r, n);
        };
    } else if (block == "grain") {
        const auto p = vfx::grainParams(params, pitchHz > 0 ? static_cast<float>(12.0 * std::log2(pitchHz / 440.0) + 69.0) : -1.0f,
                                        engine->history.capacity(), rate, false);
        render = [&e = *engine, p](const float* in, float* l, float* r, int n) {
            auto& ring = e.history;
            for (int i = 0; i < n; ++i) {
                ring.samples[ring.writeCount++ & ring.mask] = in[i];
                e.grain.process(ring, p, l[i], r[i]);
            }
        };
    } else if (block == "freeze") {
        // A hold asked for takes effect once a whole segment of the file has been heard.
        const auto s = vfx::freezeSettings(params);
        engine->freeze.settings = s;
        engine->freeze.settings.hold = false;
        const auto holdAt = static_cast<std::uint64_t>(s.segmentSec * rate) + static_cast<std::uint64_t>(engine->freeze.crossfadeLength);
        render = [&e = *engine, s, holdAt](const float* in, float* l, float* r, int n) {
            e.freeze.settings.hold = s.hold && e.freeze.writeIndex >= holdAt;
            e.freeze.process(in, nullptr, l, r, n);
        };
    } else if (block == "spectral") {
        const auto s = vfx::spectralSettings(params);
        auto& st = engine->spectral;
        st.freeze = s.freeze;
        st.blur = s.blur;
        st.targetLevel = s.targetLevel;
        st.width = s.width;
        render = [&st](const float* in, float* l, float* r, int n) {
            st.process(in, nullptr, l, r, n);
        };
    } else if (block == "synth") {
        engine->synth.settings = vfx::synthSettings(params);
        engine->synth.follow(voice);
        render = [&e = *engine](const float*, float* l, float* r, int n) {
            e.synth.process(l, r, n);
        };
    } else if (block == "pitchshift") {
        engine->pitchShifter.settings = vfx::pitchShiftSettings(params);
        engine->pitchShifter.follow(voice);
        render = [&e = *engine](const float* in, float* l, float* r, int n) {
            e.pitchShifter.process(in, l, r, n);
        };
    } else if (block == "modal") {
        engine->modal.configure(vfx::modalSettings(params, engine->modal.modeCap, voice.pitchHz));
        render = [&e = *engine](const float* in, float* l, float* r, int n) {
            e.modal.process(in, l, r, n);
        };
    } else if (block == "strings") {
        engine->strings.configure(vfx::stringSettings(params));
        render = [&e = *engine](const float* in, float* l, float* r, int n) {
            e.strings.process(in, l, r, n);
        };
    } else if (block == "formant") {
        engine->formant.settings = vfx::formantSettings(params, false, 0.0f, 0.0f);
        render = [&e = *engine](const float* in, float* l, float* r, int n) {
            e.formant.process(in, nullptr, l, r, n);
        };
    } else if (block == "vocoder") {
        const auto s = vfx::vocoderSettings(params, voice.pitchHz);
        auto& v = engine->vocoder;
        v.buildBank(s.bandCount, vfx::VocoderStage::kLowHz, vfx::VocoderStage::kHighHz);
        v.carrierHz = s.carrierHz;
        v.trackedHz = s.trackedHz;
        v.follow = s.follow;
        v.noise = s.noise;
        render = [&v](const float* in, float* l, float* r, int n) {
            v.process(in, nullptr, l, r, n);
        };
    } else {
        return fail("unknown block " + std::string(block));
    }
    // Zeroed: every block is handed silent outputs, which the stages add into.
    std::vector<float> left(input.size()), right(input.size());
    for (std::size_t i = 0; i < input.size(); i += vfx::VoiceFxEngine::kControlBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(vfx::VoiceFxEngine::kControlBlock, input.size() - i));
        render(input.data() + i, left.data() + i, right.data() + i, n);
    }
    if (!writeStereo(argv[4], left, right, rate)) return fail(std::string("cannot write ") + argv[4]);
    std::cout << "frames " << input.size() << '\n';
    return 0;
}

// A whole block size of 1..65536 samples.
bool readBlockSize(const char* text, double& block) {
    return readNumber(text, block) && block == std::floor(block) && block >= 1 && block <= 65536;
}

int runRender(int argc, char** argv) {
    if (argc < 4) return fail(kUsage);
    std::vector<float> input;
    int rate = 0;
    if (!readMono(argv[2], input, rate) || rate <= 0) return fail(std::string("cannot read ") + argv[2]);
    double block = 128, seed = 1, quality = 0;
    bool analyse = false;
    std::vector<std::pair<int, std::unique_ptr<vfx::SampleBuffer>>> sources;
    std::vector<std::pair<int, float>> values;
    for (int i = 4; i < argc; ++i) {
        const std::string_view item = argv[i];
        const bool more = i + 1 < argc;
        if (item == "--block" && more) {
            if (!readBlockSize(argv[++i], block)) return fail("a block is 1..65536 samples");
        } else if (item == "--seed" && more) {
            if (!readNumber(argv[++i], seed) || seed != std::floor(seed) || std::fabs(seed) > 2147483647.0)
                return fail("a seed is a whole number");
        } else if (item == "--quality" && more) {
            if (!readNumber(argv[++i], quality) || !(quality == 0 || quality == 1 || quality == 2)) return fail("quality is 0, 1 or 2");
        } else if (item == "--analyser") {
            analyse = true;
        } else if ((item == "--ir" || item == "--grain" || item == "--texture") && more) {
            const int kind = item == "--ir" ? vfx::VoiceFxEngine::ImpulseSource
                             : item == "--grain" ? vfx::VoiceFxEngine::GrainSource
                                                 : vfx::VoiceFxEngine::TextureSource;
            auto sample = readSample(argv[++i]);
            if (!sample) return fail(std::string("cannot use ") + argv[i]);
            sources.emplace_back(kind, std::move(sample));
        } else {
            int index = -1;
            double value = 0;
            if (const std::string error = readAssignment(item, index, value); !error.empty()) return fail(error);
            values.emplace_back(index, static_cast<float>(value));
        }
    }
    const int blockSize = static_cast<int>(block);
    auto engine = std::make_unique<vfx::VoiceFxEngine>();
    auto analyser = std::make_unique<qm::VoiceAnalyser>();
    qm::voicefx::host::AnalysisFeed feed(analyser.get());
    engine->qualityLevel.store(static_cast<int>(quality));
    try {
        engine->prepare(rate, blockSize, 8.0f, static_cast<int>(seed));
    } catch (const std::exception& e) {
        return fail(std::string("prepare failed: ") + e.what());
    }
    analyser->prepare(rate);
    if (analyse) engine->featureSource = &feed;
    // A ring too small for every value leaves them to the snapshot that follows a refusal.
    for (const auto& [index, value] : values) engine->queueParam(index, value);
    for (auto& [kind, sample] : sources) engine->publishSourceSample(kind, std::move(sample));

    std::vector<float> left(input.size()), right(input.size());
    for (std::size_t at = 0; at < input.size(); at += static_cast<std::size_t>(blockSize)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), input.size() - at));
        if (analyse) analyser->analyse(input.data() + at, n);
        engine->renderBlock(input.data() + at, left.data() + at, right.data() + at, n);
    }
    if (!writeStereo(argv[3], left, right, rate)) return fail(std::string("cannot write ") + argv[3]);
    std::cout << "{\"latencySamples\":" << engine->latencySamples.load() << ",\"runawayGain\":" << numberText(engine->runawayGain)
              << "}\n";
    return 0;
}

int runNode(int argc, char** argv) {
    if (argc < 4) return fail(kUsage);
    SF_INFO info{};
    SNDFILE* in = sf_open(argv[2], SFM_READ, &info);
    if (!in || info.samplerate <= 0 || info.channels < 1) {
        if (in) sf_close(in);
        return fail(std::string("cannot read ") + argv[2]);
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const auto frames = static_cast<std::size_t>(sf_readf_float(in, interleaved.data(), info.frames));
    sf_close(in);
    double block = 128, channels = info.channels;
    bool enable = false;
    std::string spatialPath;
    std::vector<std::pair<int, float>> values;
    for (int i = 4; i < argc; ++i) {
        const std::string_view item = argv[i];
        const bool more = i + 1 < argc;
        if (item == "--block" && more) {
            if (!readBlockSize(argv[++i], block)) return fail("a block is 1..65536 samples");
        } else if (item == "--channels" && more) {
            if (!readNumber(argv[++i], channels) || channels != std::floor(channels) || !(channels >= 1 && channels <= 64))
                return fail("channels are 1..64");
        } else if (item == "--enable") {
            enable = true;
        } else if (item == "--spatial" && more) {
            spatialPath = argv[++i];
        } else {
            int index = -1;
            double value = 0;
            if (const std::string error = readAssignment(item, index, value); !error.empty()) return fail(error);
            values.emplace_back(index, static_cast<float>(value));
        }
    }
    vfx::JsonValue spatial;
    if (!spatialPath.empty()) {
        std::ifstream file(spatialPath, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        vfx::JsonValue root;
        if (!file || !vfx::JsonValue::parse(text.str(), root) || root.kind != vfx::JsonValue::Object)
            return fail("cannot read a JSON object from " + spatialPath);
        const vfx::JsonValue* section = root.find("spatial");
        spatial = section != nullptr && section->kind == vfx::JsonValue::Object ? *section : root;
    }
    const int blockSize = static_cast<int>(block);
    const int inCount = info.channels, outCount = static_cast<int>(channels);
    auto node = std::make_unique<qm::voicefx::host::VoiceFxNode>();
    try {
        node->prepare(info.samplerate, blockSize);
    } catch (const std::exception& e) {
        return fail(std::string("prepare failed: ") + e.what());
    }
    if (enable) node->enabled.store(1);
    if (!spatialPath.empty()) node->loadSpatialScene(spatial);
    for (const auto& [index, value] : values) node->setParam(index, value);

    std::vector<std::vector<float>> inPlanes(static_cast<std::size_t>(inCount), std::vector<float>(static_cast<std::size_t>(blockSize)));
    std::vector<std::vector<float>> outPlanes(static_cast<std::size_t>(outCount), std::vector<float>(static_cast<std::size_t>(blockSize)));
    std::vector<float*> inPointers, outPointers;
    for (auto& plane : inPlanes) inPointers.push_back(plane.data());
    for (auto& plane : outPlanes) outPointers.push_back(plane.data());
    const daw::ChannelView inputView{inPointers.data(), inCount};
    const daw::ChannelView outputView{outPointers.data(), outCount};
    std::vector<float> result(frames * static_cast<std::size_t>(outCount));
    for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(blockSize)) {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(blockSize), frames - at);
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < inCount; ++c)
                inPlanes[static_cast<std::size_t>(c)][i] = interleaved[(at + i) * static_cast<std::size_t>(inCount) + static_cast<std::size_t>(c)];
        if (node->isActive(true, static_cast<std::int32_t>(n))) node->process(inputView, outputView, static_cast<std::int32_t>(n));
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < outCount; ++c)
                result[(at + i) * static_cast<std::size_t>(outCount) + static_cast<std::size_t>(c)] = outPlanes[static_cast<std::size_t>(c)][i];
    }
    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = outCount;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(argv[3], SFM_WRITE, &outInfo);
    if (!out) return fail(std::string("cannot write ") + argv[3]);
    const sf_count_t written = sf_writef_float(out, result.data(), static_cast<sf_count_t>(frames));
    if (sf_close(out) != 0 || written != static_cast<sf_count_t>(frames)) return fail(std::string("cannot write ") + argv[3]);
    std::cout << "{\"frames\":" << frames << ",\"channels\":" << outCount << ",\"fade\":" << numberText(node->fade())
              << ",\"quality\":" << node->currentQuality() << "}\n";
    return 0;
}

int runParam(int argc, char** argv) {
    if (argc < 3) return fail(kUsage);
    for (int i = 2; i < argc; ++i) std::cout << vfx::EngineParams::indexOf(argv[i]) << '\n';
    return 0;
}

int runExpr(int argc, char** argv) {
    if (argc < 3 || argc > 4) return fail(kUsage);
    double x = 0.0;
    if (argc == 4 && !readNumber(argv[3], x)) return fail("X is not a number");
    vfx::ExpressionProgram program;
    std::string error;
    if (!vfx::Expression::parse(argv[2], program, &error)) return fail(error);
    const float value = vfx::Expression::evaluate(program, static_cast<float>(x));
    std::cout << "steps " << program.count() << " value " << numberText(value) << '\n';
    return 0;
}

int runJson() {
    vfx::JsonValue value;
    if (!vfx::JsonValue::parse(readInput(), value)) return fail("malformed JSON");
    std::cout << value.dump() << '\n';
    return 0;
}

int runMatrix(bool install) {
    auto state = std::make_unique<vfx::ModulationState>();
    std::string error;
    std::string out;
    if (!vfx::ModulationMatrix::fromJson(readInput(), *state, &error)) {
        out = "{\"ok\":false,\"error\":";
        vfx::JsonValue::writeEscaped(out, error);
        std::cout << out << "}\n";
        return 1;
    }
    std::unique_ptr<vfx::VoiceFxEngine> engine;
    const vfx::ModulationMatrix* slot = nullptr;
    std::size_t slotIndex = 0;
    bool installed = false;
    if (install) {
        engine = std::make_unique<vfx::VoiceFxEngine>();
        engine->prepare(48000.0, 4096, 8.0f, 1);
        slotIndex = static_cast<std::size_t>(engine->backSlot);
        slot = engine->modulationSlots[slotIndex].get();
        installed = vfx::ModulationMatrix::bindDestinations(*engine, *state);
    }
    out = "{\"ok\":true";
    if (install)
        out += std::string(",\"installed\":") + (installed ? "true" : "false") + ",\"check\":{\"code\":" +
               std::to_string(slot->status.code) + ",\"index\":" + std::to_string(slot->status.index) +
               "},\"phraseEcho\":" + (installed && engine->phraseEcho[slotIndex] ? "true" : "false");
    out += ",\"dest\":[";
    for (int i = 0; i < state->destinationCount; ++i) {
        const auto& d = state->destinations[static_cast<std::size_t>(i)];
        if (i) out += ',';
        out += "{\"name\":";
        vfx::JsonValue::writeEscaped(out, d.name);
        const int param = installed ? engine->destinationMaps[slotIndex][static_cast<std::size_t>(i)] : vfx::EngineParams::indexOf(d.name);
        out += ",\"param\":" + std::to_string(param) + ",\"extras\":";
        vfx::JsonValue::writeEscaped(out, d.extras);
        out += '}';
    }
    out += "],\"routes\":[";
    for (int i = 0; i < state->routeCount; ++i) {
        const auto& r = state->routes[static_cast<std::size_t>(i)];
        if (i) out += ',';
        out += "{\"curve\":";
        vfx::JsonValue::writeEscaped(out, vfx::routeCurveName(r.curve));
        out += ",\"expr\":";
        vfx::JsonValue::writeEscaped(out, r.expressionText);
        out += ",\"extras\":";
        vfx::JsonValue::writeEscaped(out, r.extras);
        out += '}';
    }
    std::cout << out << "]}\n";
    return 0;
}

int runAnalyse(int argc, char** argv) {
    if (argc != 3) return fail(kUsage);
    std::vector<float> input;
    int rate = 0;
    if (!readMono(argv[2], input, rate) || rate <= 0) return fail(std::string("cannot read ") + argv[2]);
    auto analysis = std::make_unique<vfx::VoiceAnalysis>();
    auto formants = std::make_unique<vfx::FormantTracker>();
    auto feed = std::make_unique<qm::VoiceAnalyser>();
    analysis->prepare(rate);
    formants->prepare(rate);
    feed->prepare(rate);
    static constexpr const char* kTypes[] = {"", "onset", "phraseStart", "phraseEnd", "fryStart", "leap", "breathIn"};
    constexpr std::size_t kBlock = 256;
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
        const int n = static_cast<int>(std::min(kBlock, input.size() - at));
        const float* block = input.data() + at;
        // The pitch feed's latest values go to the analysis before the block, as the renderer does.
        feed->analyse(block, n);
        qm::VoiceAnalysis v;
        if (feed->readSnapshot(v)) {
            analysis->pitchHz = v.voicing == 2 ? v.pitchHz : 0.0f;
            analysis->pitchConfidence = v.clarity;
            analysis->feedLevel = std::clamp(v.levelNorm, 0.0f, 1.0f);
            analysis->fry = v.fry;
        }
        analysis->push(block, n);
        for (; analysis->eventRead != analysis->eventWrite; ++analysis->eventRead) {
            const auto& e = analysis->events[analysis->eventRead & (vfx::VoiceAnalysis::kEventRing - 1)];
            std::cout << "{\"t\":" << numberText(static_cast<double>(e.sampleTime) / rate) << ",\"type\":\""
                      << (e.type < std::size(kTypes) ? kTypes[e.type] : "") << "\",\"value\":" << numberText(e.value) << "}\n";
        }
        formants->push(block, n);
    }
    const auto& f = formants->result;
    std::cout << "{\"f1\":" << numberText(f.f1Hz) << ",\"f2\":" << numberText(f.f2Hz) << ",\"confidence\":" << numberText(f.confidence)
              << "}\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail(kUsage);
    const std::string_view command = argv[1];
    if (command == "param") return runParam(argc, argv);
    if (command == "expr") return runExpr(argc, argv);
    if (command == "json" && argc == 2) return runJson();
    if (command == "matrix" && argc == 2) return runMatrix(false);
    if (command == "matrix" && argc == 3 && std::string_view(argv[2]) == "--install") return runMatrix(true);
    if (command == "analyse") return runAnalyse(argc, argv);
    if (command == "snap") return runSnap(argc, argv);
    if (command == "bands") return runBands(argc, argv);
    if (command == "prepare") return runPrepare(argc, argv);
    if (command == "stage") return runStage(argc, argv);
    if (command == "render") return runRender(argc, argv);
    if (command == "node") return runNode(argc, argv);
    return fail(kUsage);
}

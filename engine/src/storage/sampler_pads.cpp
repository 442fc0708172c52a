#include "storage/sampler_pads.h"

#include "base/ascii_text.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace daw {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr std::uint32_t kToneHash = 73244475u;

float velocityGain(std::uint8_t velocity) { return std::clamp(velocity / 127.0f, 0.0f, 1.0f); }

// The per-frame loss that makes an envelope fall by 60 dB in `seconds`.
float decayFor(double rate, double seconds) {
    return static_cast<float>(1.0 - std::exp(-std::log(1000.0) / (rate * seconds)));
}

std::uint32_t xorshift(std::uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace

SamplerPads::SamplerPads() : random_(std::random_device{}()) { defaults(pads_); }

std::vector<FoleyPad>& SamplerPads::defaults(std::vector<FoleyPad>& pads) {
    pads.clear();
    for (int i = 1; i <= 9; ++i)
        pads.push_back(FoleyPad{"Pad " + std::to_string(i), 0, "", "", static_cast<std::uint8_t>(i <= 6 ? 1 : 2)});
    return pads;
}

const SampleLibrary* SamplerPads::library(std::uint32_t rate) const {
    const auto it = libraries_.find(rate);
    return it == libraries_.end() ? nullptr : it->second.get();
}

bool SamplerPads::trigger(std::uint8_t pad, std::uint8_t cell, std::uint8_t velocity) {
    if (pad >= pads_.size() || cell > 8) return false;
    const FoleyPad& config = pads_[pad];
    PadTrigger message{pad, cell, velocity, config.mode, 0, 0, nullptr};
    if (velocity == 0) {
        if (config.mode != 2) return true;
        message.release = 1;
        return triggers_.tryEnqueueNoAlloc(std::move(message));
    }
    if (config.mode == 0) {
        const auto it = folders_.find(config.folderIndex);
        if (it != folders_.end() && !it->second.empty()) {
            std::uniform_int_distribution<std::size_t> pick(0, it->second.size() - 1);
            const FolderSample& chosen = it->second[pick(random_)];
            message.sampleId = chosen.sampleId;
            message.entry = chosen.entry;
        }
    }
    return triggers_.tryEnqueueNoAlloc(std::move(message));
}

PadVoice& SamplerPads::takeVoice() noexcept {
    PadVoice* oldest = &voices_[0];
    for (PadVoice& v : voices_) {
        if (!v.active) return v;
        if (v.startOrder < oldest->startOrder) oldest = &v;
    }
    return *oldest;  // taken over without an event
}

void SamplerPads::endVoice(PadVoice& voice) noexcept {
    voice.active = false;
    events_.tryEnqueueNoAlloc(PadEvent{voice.pad, voice.cell});  // a full queue drops the event
}

PadVoice& SamplerPads::startVoice(const PadTrigger& t) noexcept {
    PadVoice& v = takeVoice();
    v = PadVoice{};
    v.active = true;
    v.pad = t.pad;
    v.cell = t.cell;
    v.startOrder = ++voiceCounter_;
    v.gain = velocityGain(t.velocity);
    return v;
}

void SamplerPads::startTone(const PadTrigger& t, double rate) noexcept {
    PadVoice& v = startVoice(t);
    v.isTone = true;
    v.held = t.mode == 2;
    v.envelope = 1.0f;
    std::uint32_t h = (static_cast<std::uint32_t>(t.cell) + static_cast<std::uint32_t>(t.pad) * 9u + 1u) * kToneHash;
    h ^= h >> 16;
    h *= kToneHash;
    h ^= h >> 16;
    v.frequency = static_cast<float>(h % 1100 + 65);
    v.noiseMix = static_cast<float>((h >> 11) % 70) * 0.01f + 0.05f;
    v.decay = v.held ? 0.0f : decayFor(rate, ((h >> 18) % 420) * 0.001 + 0.08);
    v.noiseState = (static_cast<std::uint32_t>(t.pad) << 8) ^ t.cell ^ 0x9E3779B9u;
}

void SamplerPads::process(float* left, float* right, std::uint32_t frames, double rate) noexcept {
    if (!(rate > 0.0)) rate = 48000.0;
    sampleRate_.store(rate, std::memory_order_relaxed);

    PadTrigger t;
    while (triggers_.tryDequeue(t)) {
        if (t.release != 0) {
            for (PadVoice& v : voices_) {
                if (v.active && v.held && v.pad == t.pad && v.cell == t.cell) {
                    v.held = false;
                    v.decay = decayFor(rate, 0.08);
                }
            }
            continue;
        }
        if (t.mode == 2) {
            bool stopped = false;
            for (PadVoice& v : voices_) {
                if (v.active && v.held && v.pad == t.pad && v.cell == t.cell) {
                    endVoice(v);
                    stopped = true;
                    break;
                }
            }
            if (!stopped) startTone(t, rate);
        } else if (t.mode == 0) {
            const SampleEntry* entry = t.entry;
            if (t.sampleId == 0 || entry == nullptr || entry->stream || entry->samples.empty()) continue;
            PadVoice& v = startVoice(t);
            v.frames = entry->samples.data();
            v.frameCount = entry->frames();
            v.channels = std::max(1, entry->channels);
        } else {
            startTone(t, rate);
        }
    }

    const std::uint32_t hopLength = static_cast<std::uint32_t>(rate * 0.45);
    const float phaseStep = kTwoPi / static_cast<float>(rate);
    for (std::uint32_t i = 0; i < frames; ++i) {
        float l = 0.0f;
        float r = 0.0f;
        for (PadVoice& v : voices_) {
            if (!v.active) continue;
            if (v.isTone) {
                v.noiseState = xorshift(v.noiseState);
                const float noise = static_cast<float>(v.noiseState) * 4.656612873077393e-10f - 1.0f;
                const float value =
                    (std::sin(v.phase) * (1.0f - v.noiseMix) + noise * v.noiseMix) * v.envelope * v.gain;
                l += value;
                r += value;
                v.phase += v.frequency * phaseStep;
                if (v.phase > kTwoPi) v.phase -= kTwoPi;
                if (v.held) {
                    if (++v.hopCounter >= hopLength) {
                        v.hopCounter = 0;
                        v.frequency = static_cast<float>(v.noiseState % 1100 + 65);
                    }
                } else {
                    v.envelope -= v.envelope * v.decay;
                    if (!(v.envelope > 0.0005f)) endVoice(v);
                }
            } else {
                if (v.position >= v.frameCount) {
                    endVoice(v);
                    continue;
                }
                const float* frame = v.frames + v.position * static_cast<std::uint64_t>(v.channels);
                l += v.gain * frame[0];
                r += v.gain * frame[v.channels > 1 ? 1 : 0];
                if (++v.position >= v.frameCount) endVoice(v);
            }
        }
        left[i] += std::tanh(0.8f * l);
        right[i] += std::tanh(0.8f * r);
    }
}

void FoleySampleRoot::scan(SamplerPads& pads, Index& result, const std::string& root, double rate, std::string& error) {
    namespace fs = std::filesystem;
    result.clear();
    pads.folders_.clear();
    pads.sampleRate_.store(rate, std::memory_order_relaxed);
    const fs::path rootPath(root);
    std::error_code ec;
    if (!fs::is_directory(rootPath, ec)) {
        error = "Foley sample root does not exist or is not a directory: " + root;
        return;
    }
    const auto targetRate = static_cast<std::uint32_t>(rate);
    auto& library = pads.libraries_[targetRate];
    if (!library) library = std::make_unique<SampleLibrary>();
    for (int i = 1; i <= 9; ++i) {
        const fs::path folder = rootPath / std::to_string(i);
        if (!fs::is_directory(folder, ec)) continue;
        std::vector<fs::path> files;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;  // a folder that cannot be listed counts as empty
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) throw fs::filesystem_error("directory_iterator::operator++", folder, ec);
            std::error_code statusError;
            const bool regular = it->is_regular_file(statusError);
            if (statusError) throw fs::filesystem_error("directory_entry::status", it->path(), statusError);
            if (regular && qm::asciiLower(it->path().extension().string()) == ".wav") files.push_back(it->path());
        }
        if (ec) throw fs::filesystem_error("directory_iterator::operator++", folder, ec);
        std::sort(files.begin(), files.end());
        std::vector<SamplerPads::FolderSample> kept;
        std::vector<std::string> names;
        for (const auto& file : files) {
            std::string importError;
            const std::uint32_t id = importAudioFile(*library, file, targetRate, importError);
            if (id == 0) continue;
            kept.push_back({file.filename().string(), id, library->find(id)});
            names.push_back(file.filename().string());
        }
        if (kept.empty()) continue;
        result.emplace_back(static_cast<std::uint8_t>(i), std::move(names));
        pads.folders_[static_cast<std::uint8_t>(i)] = std::move(kept);
    }
}

}  // namespace daw

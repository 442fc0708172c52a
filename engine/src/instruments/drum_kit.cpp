#include "instruments/drum_kit.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

float fallFactor(double rate, double seconds) {
    return static_cast<float>(std::pow(0.001, 1.0 / std::max(rate * seconds, 1.0)));
}

float filterCoefficient(double rate, double omega) { return static_cast<float>(1.0 - std::exp(-omega / rate)); }

float softClip(float x) {
    const float m = std::fabs(x);
    if (m <= 0.95f) return x;
    const float y = 0.95f + std::tanh((m - 0.95f) * 20.0f) * 0.05f;
    return x < 0.0f ? -y : y;
}

}  // namespace

void DrumKit::setSampleRate(double rate) {
    sampleRate_ = rate > 0.0 ? rate : 48000.0;
    stopAll();
}

void DrumKit::stopAll() {
    for (auto& v : voices_) v.active = false;
}

bool DrumKit::anySounding() const {
    return std::any_of(voices_.begin(), voices_.end(), [](const Voice& v) { return v.active; });
}

int DrumKit::activeVoices() const {
    return static_cast<int>(std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.active; }));
}

void DrumKit::startFade(Voice& v) const {
    const auto length = static_cast<std::uint32_t>(std::max(1.0, std::floor(sampleRate_ * 0.003)));
    v.fadeLength = length;
    v.fadeRemaining = length;
}

void DrumKit::noteOn(int note, float velocity, int padIndex) {
    if (note < 0 || note > 127 || !(velocity > 0.0f)) return;
    const PadSample* sample = nullptr;
    int pad = -1;
    if (padIndex >= 1 && padIndex <= kPadSlots) {
        pad = padIndex - 1;
        sample = slots_[static_cast<std::size_t>(kPadSlotBase + pad)].load(std::memory_order_acquire);
    } else {
        for (int p = 0; p < kPadSlots && sample == nullptr; ++p) {
            const PadSample* s = slots_[static_cast<std::size_t>(kPadSlotBase + p)].load(std::memory_order_acquire);
            if (s != nullptr && s->note == note) {
                sample = s;
                pad = p;
            }
        }
        if (sample == nullptr) sample = slots_[static_cast<std::size_t>(note)].load(std::memory_order_acquire);
    }
    if (sample == nullptr && (note == 42 || note == 44))
        for (auto& v : voices_)
            if (v.active && v.note == 46) v.active = false;
    if (sample == nullptr && (note < 35 || note > 81)) return;
    if (sample != nullptr && sample->choke != 0)
        for (auto& v : voices_)
            if (v.active && v.kind == 9 && v.choke == sample->choke && v.fadeLength == 0) startFade(v);

    Voice* chosen = nullptr;
    for (auto& v : voices_)
        if (!v.active) {
            chosen = &v;
            break;
        }
    if (chosen == nullptr)
        for (auto& v : voices_)
            if (chosen == nullptr || v.age < chosen->age) chosen = &v;
    Voice& v = *chosen;
    v = Voice{};
    v.active = true;
    v.note = static_cast<std::uint8_t>(note);
    v.age = ++ageCounter_;
    v.velocity = std::min(velocity, 1.0f);
    v.noise = (static_cast<std::uint32_t>(note) * 0x9E3779B1u) ^ (v.age * 0x9E37u) ^ 0x9E3779B9u;

    const double rate = sampleRate_;
    if (sample != nullptr) {
        v.kind = 9;
        v.sample = sample;
        v.choke = sample->choke;
        v.pad = static_cast<std::int8_t>(pad);
        v.step = std::exp2(sample->tune / 12.0) * sample->sampleRate / rate;
        return;
    }
    auto glideTone = [&](std::uint8_t kind, float end, float startFactor, double glideSeconds, double decaySeconds) {
        v.kind = kind;
        v.endFrequency = end;
        v.frequency = end * startFactor;
        v.glide = fallFactor(rate, glideSeconds);
        v.decay = fallFactor(rate, decaySeconds);
    };
    auto noisy = [&](std::uint8_t kind, double decaySeconds, double omega) {
        v.kind = kind;
        v.decay = fallFactor(rate, decaySeconds);
        v.filter = filterCoefficient(rate, omega);
    };
    switch (note) {
        case 35:
        case 36: glideTone(0, 48.0f, 160.0f / 48.0f, 0.06, 0.38); break;
        case 37:
            v.kind = 2;
            v.frequency = 1700.0f;
            v.decay = fallFactor(rate, 0.03);
            break;
        case 38:
        case 40:
            noisy(1, 0.2, 9424.778);
            v.frequency = 185.0f;
            v.toneLevel = 1.0f;
            v.toneDecay = fallFactor(rate, 0.09);
            break;
        case 39: noisy(3, 0.16, 5654.867); break;
        case 41:
        case 43:
        case 45:
        case 47:
        case 48:
        case 50: {
            static constexpr int toms[] = {41, 43, 45, 47, 48, 50};
            static constexpr float ends[] = {75, 95, 115, 140, 170, 205};
            const int i = static_cast<int>(std::find(std::begin(toms), std::end(toms), note) - std::begin(toms));
            glideTone(4, ends[i], 1.7f, 0.08, 0.34);
            break;
        }
        case 42: noisy(5, 0.05, 43982.298); break;
        case 44: noisy(5, 0.07, 40840.706); break;
        case 46: noisy(5, 0.45, 37699.113); break;
        case 49:
        case 57: noisy(6, 1.4, 31415.927); break;
        case 51:
        case 53:
        case 59:
            noisy(6, 0.9, 50265.484);
            v.bell = 5200.0f;
            break;
        case 56:
            v.kind = 7;
            v.frequency = 540.0f;
            v.decay = fallFactor(rate, 0.16);
            break;
        case 70: noisy(8, 0.06, 31415.927); break;
        default: glideTone(4, 120.0f + 6.0f * static_cast<float>(note - 35), 1.4f, 0.05, 0.18); break;
    }
}

void DrumKit::noteOff(int note, int padIndex) {
    Voice* oldest = nullptr;
    for (auto& v : voices_) {
        if (!v.active || v.kind != 9 || v.sample == nullptr || !v.sample->gate || v.fadeLength != 0) continue;
        const bool matches = padIndex >= 1 && padIndex <= kPadSlots ? v.pad == padIndex - 1 : v.pad < 0 && v.note == note;
        if (matches && (oldest == nullptr || v.age < oldest->age)) oldest = &v;
    }
    if (oldest != nullptr) startFade(*oldest);
}

float DrumKit::renderVoice(Voice& v) {
    if (v.kind == 9) {
        const PadSample& s = *v.sample;
        const auto i = static_cast<std::size_t>(v.position);
        if (i + 1 >= s.samples.size()) {
            v.active = false;
            return 0.0f;
        }
        const auto frac = static_cast<float>(v.position - static_cast<double>(i));
        const float x = s.samples[i] + (s.samples[i + 1] - s.samples[i]) * frac;
        v.position += v.step;
        float fade = 1.0f;
        if (v.fadeLength != 0) {
            fade = static_cast<float>(v.fadeRemaining) / static_cast<float>(v.fadeLength);
            if (--v.fadeRemaining == 0) v.active = false;
        }
        return x * v.velocity * s.gain * fade;
    }
    const auto rate = static_cast<float>(sampleRate_);
    v.noise ^= v.noise << 13;
    v.noise ^= v.noise >> 17;
    v.noise ^= v.noise << 5;
    const float n = static_cast<float>(static_cast<std::int32_t>(v.noise)) * 4.656612873077393e-10f;
    v.lp += (n - v.lp) * v.filter;
    const float h = n - v.lp;
    float s = 0.0f;
    switch (v.kind) {
        case 0:
        case 4:
            v.frequency = (v.frequency - v.endFrequency) * v.glide + v.endFrequency;
            v.phase += kTwoPi * v.frequency / rate;
            s = std::sin(v.phase) * v.amplitude * (v.kind == 4 ? 0.9f : 1.0f);
            if (v.kind == 0 && v.rendered < static_cast<std::uint32_t>(sampleRate_ * 0.003)) s += n * 0.2f * v.amplitude;
            break;
        case 1:
            v.phase += kTwoPi * v.frequency / rate;
            s = std::sin(v.phase) * v.toneLevel * 0.55f + h * v.amplitude * 0.75f;
            v.toneLevel *= v.toneDecay;
            break;
        case 2:
            v.phase += kTwoPi * v.frequency / rate;
            s = (std::sin(v.phase) > 0.0f ? 0.35f : -0.35f) * v.amplitude;
            break;
        case 3: {
            const double t = static_cast<double>(v.rendered) * 1000.0 / sampleRate_;
            const float burst = t < 30.0 && std::fmod(t, 10.0) >= 3.0 ? 0.25f : 1.0f;
            s = h * v.amplitude * burst * 0.8f;
            break;
        }
        case 5: s = h * v.amplitude * 0.9f; break;
        case 8: s = h * v.amplitude * 0.75f; break;
        case 6:
            s = h * v.amplitude * 0.6f;
            if (v.bell > 0.0f) {
                v.phase += kTwoPi * v.bell / rate;
                s += std::sin(v.phase) * v.amplitude * 0.12f;
            }
            break;
        case 7:
            v.phase += kTwoPi * 540.0f / rate;
            v.phase2 += 5026.548f / rate;
            s = ((std::sin(v.phase) > 0.0f ? 0.15f : -0.15f) + (std::sin(v.phase2) > 0.0f ? 0.15f : -0.15f)) * v.amplitude;
            break;
        default: break;
    }
    // Keep the phases small so that long sounds keep their precision.
    if (v.phase > kTwoPi * 64.0f) v.phase = std::fmod(v.phase, kTwoPi);
    if (v.phase2 > kTwoPi * 64.0f) v.phase2 = std::fmod(v.phase2, kTwoPi);
    v.amplitude *= v.decay;
    v.rendered += 1;
    if (v.amplitude < 1e-4f) v.active = false;
    return s * v.velocity;
}

void DrumKit::render(float* left, float* right, int frames) {
    renderCount_.fetch_add(1, std::memory_order_acq_rel);
    if (left == nullptr || frames <= 0) return;
    for (auto& v : voices_) {
        if (!v.active) continue;
        if (v.kind == 9) {
            const int slot = v.pad >= 0 ? kPadSlotBase + v.pad : v.note;
            if (slots_[static_cast<std::size_t>(slot)].load(std::memory_order_acquire) != v.sample) {
                v.active = false;
                continue;
            }
        }
        for (int i = 0; i < frames && v.active; ++i) {
            const float s = renderVoice(v);
            left[i] += s;
            if (right != nullptr) right[i] += s;
        }
    }
    for (int i = 0; i < frames; ++i) {
        left[i] = softClip(left[i]);
        if (right != nullptr) right[i] = softClip(right[i]);
    }
}

bool DrumKit::readSampleFile(const std::string& path, std::vector<float>& samples, double& rate, std::string& error) {
    const std::string failure = "cannot read the sample " + path + " (WAV files only)";
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = failure;
        return false;
    }
    const bool wav = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                     (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX ||
                     (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
    if (!wav || info.channels < 1 || info.frames < 1) {
        sf_close(file);
        error = failure;
        return false;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    // Fewer than 8 frames is a readable file that makes a bad pad; the loader says so.
    const auto channels = static_cast<std::size_t>(info.channels);
    samples.assign(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)), 0.0f);
    for (std::size_t f = 0; f < samples.size(); ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
        samples[f] = sum / static_cast<float>(channels);
    }
    rate = info.samplerate;
    return true;
}

bool DrumKit::loadSample(int slot, std::unique_ptr<PadSample> sample, const std::string& path, float gainDb,
                         float tune, int choke, std::string& error) {
    std::vector<float> data;
    double rate = 0.0;
    if (!readSampleFile(path, data, rate, error)) return false;
    if (slot < 0 || data.size() < 8 || rate < 4000.0) {
        error = "bad pad settings";
        return false;
    }
    const auto limit = static_cast<std::size_t>(rate * 30.0);
    if (data.size() > limit) data.resize(limit);
    for (float& x : data)
        if (!std::isfinite(x)) x = 0.0f;
    sample->samples = std::move(data);
    sample->sampleRate = rate;
    sample->gain = static_cast<float>(std::pow(10.0, std::clamp(std::isfinite(gainDb) ? gainDb : 0.0f, -24.0f, 12.0f) / 20.0));
    sample->tune = std::clamp(std::isfinite(tune) ? tune : 0.0f, -24.0f, 24.0f);
    sample->choke = static_cast<std::uint8_t>(std::clamp(choke, 0, 8));
    installSample(slot, std::move(sample));
    return true;
}

bool DrumKit::loadNoteSample(int note, const std::string& path, float gainDb, float tune, int choke,
                             std::string& error) {
    const int slot = note >= 0 && note < kNoteSlots ? kNoteSlotBase + note : -1;
    return loadSample(slot, std::make_unique<PadSample>(), path, gainDb, tune, choke, error);
}

bool DrumKit::loadPadSample(int padIndex, int note, const std::string& path, float gainDb, float tune, int choke,
                            bool gate, std::string& error) {
    const int slot = padIndex >= 0 && padIndex < kPadSlots ? kPadSlotBase + padIndex : -1;
    auto sample = std::make_unique<PadSample>();
    sample->gate = gate;
    sample->note = note;
    return loadSample(slot, std::move(sample), path, gainDb, tune, choke, error);
}

void DrumKit::clearNoteSample(int note) {
    if (note < 0 || note >= kNoteSlots || slots_[static_cast<std::size_t>(note)].load() == nullptr) return;
    installSample(kNoteSlotBase + note, nullptr);
}

void DrumKit::clearPadSample(int padIndex) {
    if (padIndex < 0 || padIndex >= kPadSlots || slots_[static_cast<std::size_t>(kPadSlotBase + padIndex)].load() == nullptr)
        return;
    installSample(kPadSlotBase + padIndex, nullptr);
}

const PadSample* DrumKit::noteSample(int note) const {
    return note >= 0 && note < kNoteSlots ? slots_[static_cast<std::size_t>(note)].load() : nullptr;
}

const PadSample* DrumKit::padSample(int padIndex) const {
    return padIndex >= 0 && padIndex < kPadSlots ? slots_[static_cast<std::size_t>(kPadSlotBase + padIndex)].load()
                                                 : nullptr;
}

// The retired list is not capped: a sample is freed only once two renders have passed since its
// retirement, however many replacements come in between, so the list may grow past its usual
// 64 entries while the audio thread is stalled rather than free memory a render may still read.
void DrumKit::installSample(int slot, std::unique_ptr<PadSample> sample) {
    const std::uint32_t now = renderCount_.load(std::memory_order_acquire);
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                  [now](const auto& entry) { return now - entry.second >= 2; }),
                   retired_.end());
    retired_.reserve(kRetiredLimit);
    const PadSample* fresh = sample.get();
    const PadSample* old = slots_[static_cast<std::size_t>(slot)].exchange(fresh, std::memory_order_acq_rel);
    if (sample) installed_.push_back(std::move(sample));
    if (old != nullptr) {
        const auto it = std::find_if(installed_.begin(), installed_.end(), [old](const auto& p) { return p.get() == old; });
        if (it != installed_.end()) {
            retired_.emplace_back(std::move(*it), renderCount_.load(std::memory_order_acquire));
            installed_.erase(it);
        }
    }
}

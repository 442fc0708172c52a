#include "voicefx/host/voice_fx_node.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace qm::voicefx::host {
namespace {

using engine::EngineParams;
using engine::JsonValue;

// Parameter indexes the node addresses by name.
struct Indexes {
    int spatialOn = EngineParams::findExact("spatialOn");
    int headphones = EngineParams::findExact("spatialHeadphones");
    int width = EngineParams::findExact("spatialWidth");
    int bassMono = EngineParams::findExact("spatialBassMono");
    int speakerSafe = EngineParams::findExact("spatialSpeakerSafe");
    int headYaw = EngineParams::findExact("spatialHeadYaw");
    int headPitch = EngineParams::findExact("spatialHeadPitch");
    int headLock = EngineParams::findExact("spatialHeadLock");
    int grainObjects = EngineParams::findExact("grainObjects");
    std::array<int, 4> freeze{EngineParams::findExact("freezeLevel"), EngineParams::findExact("freezeHold"),
                              EngineParams::findExact("spectralLevel"), EngineParams::findExact("spectralFreeze")};
    std::array<int, 6> macroGrain{EngineParams::findExact("grainSizeMs"), EngineParams::findExact("grainJitter"),
                                  EngineParams::findExact("grainDensity"), EngineParams::findExact("grainPitchSt"),
                                  EngineParams::findExact("grainPosMs"), EngineParams::findExact("grainLevel")};
};

const Indexes& indexes() {
    static const Indexes kIndexes;
    return kIndexes;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

float switchValue(const JsonValue& member) { return member.kind == JsonValue::Bool && member.boolean ? 1.0f : 0.0f; }

float numberValue(const JsonValue& member, float fallback) {
    return member.kind == JsonValue::Number && std::isfinite(member.number) ? static_cast<float>(member.number) : fallback;
}

}  // namespace

float limitSample(float x) {
    const float a = std::fabs(x);
    if (a <= 0.7f) return x;
    const float y = 0.7f + 0.19125092f * std::tanh((a - 0.7f) * 5.228733f);
    return std::signbit(x) ? -y : y;
}

VoiceFxNode::VoiceFxNode()
    : stage_(std::make_unique<spatial::SpatialStage>()),
      engine_(std::make_unique<engine::VoiceFxEngine>()),
      feed_(&analyzer_),
      clock_(steadySeconds) {
    name = "voice fx";
}

VoiceFxNode::~VoiceFxNode() = default;

void VoiceFxNode::prepare(double sampleRate, std::int32_t maxBlock) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxBlock_ = maxBlock;
    sampleRate_ = sampleRate;
    const auto block = static_cast<std::size_t>(std::max(maxBlock, 0));
    mono_.assign(block, 0.0f);
    left_.assign(block, 0.0f);
    right_.assign(block, 0.0f);
    analyzer_.prepare(sampleRate);
    engine_->prepare(sampleRate, maxBlock, 8.0f, 1);
    inserts.prepare(sampleRate, maxBlock);
    stage_->prepare(sampleRate, maxBlock);
    controlScene_ = stage_->sceneSlots[0];
    engine_->featureSource = &feed_;
    fade_.store(0.0f, std::memory_order_relaxed);
    load_ = 0.0f;
    overloadBlocks_ = 0;
    samplesSinceQualityChange_ = 0;
    fadeStep_ = static_cast<float>(50.0 / sampleRate);
    const std::int32_t quality = std::clamp(baseQuality.load(), 0, 2);
    currentQuality_.store(quality);
    qualityShown.store(quality);
    engine_->qualityLevel.store(quality);
    storeLayerPlaces();
}

void VoiceFxNode::storeLayerPlaces() {
    for (std::size_t k = 0; k < spatial::SpatialScene::kLayers; ++k) {
        const spatial::MotionPosition& place = stage_->motions[k].current;
        layerPlaces_[3 * k].store(place.azimuth, std::memory_order_relaxed);
        layerPlaces_[3 * k + 1].store(place.elevation, std::memory_order_relaxed);
        layerPlaces_[3 * k + 2].store(place.distance, std::memory_order_relaxed);
    }
}

bool VoiceFxNode::fadeTargetOn() const {
    return enabled.load(std::memory_order_relaxed) != 0 && (suspendFlag == nullptr || !suspendFlag->load(std::memory_order_relaxed));
}

bool VoiceFxNode::processingActive(bool anyInputActive) const {
    return anyInputActive || fadeTargetOn() || fade_.load(std::memory_order_relaxed) > 0.0f;
}

bool VoiceFxNode::isActive(bool anyInputActive, std::int32_t) {
    if (afterMode.load(std::memory_order_relaxed) != 0) return anyInputActive;
    const bool active = processingActive(anyInputActive);
    // The graph skips an inactive node; its queued changes are taken all the same.
    if (!active && engine_->prepared()) engine_->drainCommands();
    return active;
}

namespace {
// Copies the first min(inputs, outputs) channels and zeroes further outputs.
void copyDry(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames) {
    const std::int32_t shared = std::min(input.count, output.count);
    for (std::int32_t c = 0; c < output.count; ++c) {
        if (c < shared) {
            if (output.channels[c] != input.channels[c]) std::copy_n(input.channels[c], frames, output.channels[c]);
        } else {
            std::fill_n(output.channels[c], frames, 0.0f);
        }
    }
}
}  // namespace

void VoiceFxNode::process(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames) {
    if (afterMode.load(std::memory_order_relaxed) != 0) {
        copyDry(input, output, frames);
        return;
    }
    processBlock(input, output, frames);
}

void VoiceFxNode::processBlock(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames) {
    copyDry(input, output, frames);
    const bool on = fadeTargetOn();
    const bool renders = (on || fade_.load(std::memory_order_relaxed) > 0.0f) && output.count > 0 && frames >= 1 && frames <= maxBlock_;
    if (!renders) {
        // A node that renders nothing still takes its queued changes, so none is lost.
        if (engine_->prepared()) engine_->drainCommands();
        return;
    }
    const double started = clock_();
    const std::int32_t channels = output.count;
    float* mono = mono_.data();
    float* left = left_.data();
    float* right = right_.data();
    if (channels >= 2) {
        for (std::int32_t i = 0; i < frames; ++i) mono[i] = (output.channels[0][i] + output.channels[1][i]) * 0.5f;
    } else {
        std::copy_n(output.channels[0], frames, mono);
    }
    analyzer_.analyse(mono, frames);

    const Indexes& ix = indexes();
    const auto& params = engine_->params;
    const float spatialOn = params[static_cast<std::size_t>(ix.spatialOn)].current;
    const std::int32_t mask = inserts.activeMask();
    if (channels >= 2 && spatialOn > 0.5f) {
        engine::RenderStems stems;
        for (int k = 0; k < spatial::SpatialStage::kBuffers; ++k) {
            float* buffer = stage_->objectBuffers[static_cast<std::size_t>(k)].data();
            if (k < engine::RenderStems::kLayerStems) stems.layerStems[static_cast<std::size_t>(k)] = buffer;
            else stems.objectStems[static_cast<std::size_t>(k - engine::RenderStems::kLayerStems)] = buffer;
        }
        engine_->renderBlock(mono, left, right, frames, &stems);
        for (int j = 0; j < LayerInserts::kSlots; ++j)
            if ((mask & (1 << j)) != 0) inserts.run(j, stems.layerStems[static_cast<std::size_t>(j)], frames);
        auto& renderer = stage_->renderer;
        const float speakerSafe = params[static_cast<std::size_t>(ix.speakerSafe)].current;
        renderer.binauralOn = params[static_cast<std::size_t>(ix.headphones)].current > 0.5f && speakerSafe <= 0.5f;
        renderer.stereo.width = params[static_cast<std::size_t>(ix.width)].current;
        renderer.stereo.speakerSafe = speakerSafe > 0.5f;
        renderer.stereo.bassMono = params[static_cast<std::size_t>(ix.bassMono)].current > 0.5f;
        spatialStep(frames, true);
        renderer.process(stage_->render, frames, stage_->mixL.data(), stage_->mixR.data());
        for (std::int32_t i = 0; i < frames; ++i) {
            left[i] = limitSample(left[i] + stage_->mixL[static_cast<std::size_t>(i)]);
            right[i] = limitSample(right[i] + stage_->mixR[static_cast<std::size_t>(i)]);
        }
    } else if (channels >= 2 && mask != 0) {
        engine::RenderStems stems;
        for (int k = 0; k < engine::RenderStems::kLayerStems; ++k)
            stems.layerStems[static_cast<std::size_t>(k)] = stage_->objectBuffers[static_cast<std::size_t>(k)].data();
        engine_->renderBlock(mono, left, right, frames, &stems);
        for (int j = 0; j < engine::RenderStems::kLayerStems; ++j) {
            float* stem = stems.layerStems[static_cast<std::size_t>(j)];
            if ((mask & (1 << j)) != 0) inserts.run(j, stem, frames);
            for (std::int32_t i = 0; i < frames; ++i) {
                left[i] += stem[i];
                right[i] += stem[i];
            }
        }
        for (std::int32_t i = 0; i < frames; ++i) {
            left[i] = limitSample(left[i]);
            right[i] = limitSample(right[i]);
        }
    } else {
        engine_->renderBlock(mono, left, right, frames);
    }

    constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;
    float fade = fade_.load(std::memory_order_relaxed);
    for (std::int32_t i = 0; i < frames; ++i) {
        fade = std::clamp(on ? fade + fadeStep_ : fade - fadeStep_, 0.0f, 1.0f);
        const float wet = std::sin(fade * kHalfPi), dry = std::cos(fade * kHalfPi);
        if (channels >= 2) {
            output.channels[0][i] = wet * left[i] + dry * output.channels[0][i];
            output.channels[1][i] = wet * right[i] + dry * output.channels[1][i];
        } else {
            output.channels[0][i] = wet * (left[i] + right[i]) * 0.5f + dry * output.channels[0][i];
        }
    }
    fade_.store(fade, std::memory_order_relaxed);

    const double elapsed = clock_() - started;
    const float instant = static_cast<float>(elapsed / (static_cast<double>(frames) / sampleRate_));
    load_ += (instant - load_) * 0.1f;
    loadShown.store(load_, std::memory_order_relaxed);
    samplesSinceQualityChange_ += frames;
    if (adaptiveQuality.load(std::memory_order_relaxed) != 0) {
        const std::int32_t base = std::clamp(baseQuality.load(std::memory_order_relaxed), 0, 2);
        const std::int32_t current = currentQuality_.load(std::memory_order_relaxed);
        std::int32_t level = std::max(current, base);
        overloadBlocks_ = instant > 0.6f ? overloadBlocks_ + 1 : 0;
        if ((load_ > 0.5f || overloadBlocks_ >= 3) && level < 2 &&
            samplesSinceQualityChange_ >= static_cast<std::int64_t>(sampleRate_ * 0.25)) {
            ++level;
            samplesSinceQualityChange_ = 0;
        } else if (load_ < 0.25f && level > base && samplesSinceQualityChange_ >= static_cast<std::int64_t>(sampleRate_ * 2.0)) {
            --level;
            samplesSinceQualityChange_ = 0;
        }
        if (level != current) {
            currentQuality_.store(level, std::memory_order_relaxed);
            qualityShown.store(level, std::memory_order_relaxed);
            engine_->qualityLevel.store(level, std::memory_order_relaxed);
        }
    }
}

int VoiceFxNode::spatialStep(int frames, bool headTracking) {
    const Indexes& ix = indexes();
    const auto& params = engine_->params;
    spatial::SpatialStepInputs in;
    in.frames = frames;
    in.sampleRate = engine_->sampleRate;
    in.level = engine_->features.loudness;
    in.steer = engine_->features.pitch;
    in.grainObjects = params[static_cast<std::size_t>(ix.grainObjects)].current;
    if (headTracking && params[static_cast<std::size_t>(ix.headLock)].current <= 0.5f) {
        in.headYaw = params[static_cast<std::size_t>(ix.headYaw)].current;
        in.headPitch = params[static_cast<std::size_t>(ix.headPitch)].current;
    }
    in.grainCloud = &engine_->grain.objects;
    const int grains = stage_->step(in);
    storeLayerPlaces();
    return grains;
}

bool VoiceFxNode::setParam(int index, float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= 0 && index < EngineParams::kCount) paramMirror_[static_cast<std::size_t>(index)] = value;
    return engine_->queueParam(index, value);
}

void VoiceFxNode::setMacro(int macro, float value) {
    if (macro < 0 || macro >= kMacros) return;
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        macroMirror_[static_cast<std::size_t>(macro)] = v;
        engine_->queueMacro(macro, v);
    }
    if (presetLoaded.load() != 0) return;
    static constexpr std::array<std::array<float, 2>, kMacros> kMap{{{10.0f, 290.0f}, {0.0f, 1.0f}, {2.0f, 118.0f},
                                                                     {-12.0f, 24.0f}, {0.0f, 2000.0f}, {0.0f, 1.0f}}};
    const auto& m = kMap[static_cast<std::size_t>(macro)];
    setParam(indexes().macroGrain[static_cast<std::size_t>(macro)], m[0] + m[1] * v);
}

bool VoiceFxNode::setLayerParam(int layer, int which, float value) {
    if (layer < 0 || layer >= spatial::SpatialScene::kLayers || which < 0 || which > 2) return false;
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    std::lock_guard<std::mutex> lock(mutex_);
    spatial::SpatialScene scene = controlScene_;
    spatial::StageObject& o = scene.objects[static_cast<std::size_t>(layer)];
    if (which == 0) o.azimuth = v * 2.0f * std::numbers::pi_v<float> - std::numbers::pi_v<float>;
    else if (which == 1) o.elevation = v * 1.5f - 0.6f;
    else o.distance = v * 7.7f + 0.3f;
    o.motion.azimuth = o.azimuth;
    o.motion.elevation = o.elevation;
    o.motion.distance = o.distance;
    controlScene_ = scene;
    stage_->publishScene(scene);
    return true;
}

bool VoiceFxNode::layerMeters(int layer, float& azimuth, float& elevation, float& distance) {
    if (layer < 0 || layer >= spatial::SpatialScene::kLayers) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const spatial::StageObject& o = controlScene_.objects[static_cast<std::size_t>(layer)];
    azimuth = o.azimuth;
    elevation = o.elevation;
    distance = o.distance;
    // A moving object's place is where the audio thread's last spatial step put it.
    if (o.motion.type != spatial::MotionNone) {
        const auto k = static_cast<std::size_t>(layer);
        azimuth = layerPlaces_[3 * k].load(std::memory_order_relaxed);
        elevation = layerPlaces_[3 * k + 1].load(std::memory_order_relaxed);
        distance = layerPlaces_[3 * k + 2].load(std::memory_order_relaxed);
    }
    return true;
}

void VoiceFxNode::setQualityMode(int mode) {
    const int level = std::clamp(mode, 0, 2);
    baseQuality.store(level);
    if (adaptiveQuality.load() == 0) {
        currentQuality_.store(level);
        qualityShown.store(level);
        engine_->qualityLevel.store(level);
    }
}

void VoiceFxNode::setFreezeHold(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((freezeHold_.load() != 0) == on) return;
    const auto& ix = indexes().freeze;
    if (on) {
        for (std::size_t i = 0; i < 4; ++i) freezeSaved_[i] = paramMirror_[static_cast<std::size_t>(ix[i])];
        engine_->queueParam(ix[0], std::max(freezeSaved_[0], 0.8f));
        engine_->queueParam(ix[1], 1.0f);
        engine_->queueParam(ix[2], std::max(freezeSaved_[2], 0.4f));
        engine_->queueParam(ix[3], 1.0f);
    } else {
        for (std::size_t i = 0; i < 4; ++i) engine_->queueParam(ix[i], freezeSaved_[i]);
    }
    freezeHold_.store(on ? 1 : 0);
}

bool VoiceFxNode::loadSpatialScene(const JsonValue& section) {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadSpatialSceneLocked(section);
}

bool VoiceFxNode::loadSpatialSceneLocked(const JsonValue& section) {
    spatial::SpatialScene scene = spatial::SpatialScene::defaults();
    if (const JsonValue* objects = section.find("objects"); objects != nullptr && objects->kind == JsonValue::Array) {
        int count = 0;
        for (const JsonValue& item : objects->items) {
            if (item.kind != JsonValue::Object) continue;
            int slot = count++;
            if (const JsonValue* layer = item.find("layer"); layer != nullptr && layer->kind == JsonValue::String) {
                if (const int named = spatial::stageLayerFromName(layer->text); named >= 0) slot = named;
            }
            if (slot >= spatial::SpatialScene::kLayers) continue;
            spatial::StageObject& o = scene.objects[static_cast<std::size_t>(slot)];
            o.azimuth = static_cast<float>(item.numberOr("az", o.azimuth));
            o.elevation = static_cast<float>(item.numberOr("el", o.elevation));
            o.distance = static_cast<float>(item.numberOr("dist", o.distance));
            o.size = static_cast<float>(item.numberOr("size", o.size));
            o.gain = static_cast<float>(item.numberOr("gain", o.gain));
            o.occlusion = std::clamp(static_cast<float>(item.numberOr("occ", o.occlusion)), 0.0f, 1.0f);
            if (const JsonValue* motion = item.find("motion"); motion != nullptr && motion->kind == JsonValue::Object) {
                spatial::StageMotion m;
                if (spatial::StageMotion::fromJson(motion->dump(), m)) {
                    if (motion->find("az") == nullptr) m.azimuth = o.azimuth;
                    if (motion->find("el") == nullptr) m.elevation = o.elevation;
                    if (motion->find("dist") == nullptr) m.distance = o.distance;
                    if (motion->find("size") == nullptr) m.size = o.size;
                    m.seed(m.type, m.seedNumber);
                    o.motion = m;
                }
            }
        }
    }
    const JsonValue* doppler = section.find("doppler");
    scene.doppler = doppler != nullptr && doppler->kind == JsonValue::Bool && doppler->boolean;
    scene.decorrelate = static_cast<float>(section.numberOr("decorrelate", 0.0));

    const Indexes& ix = indexes();
    struct Member { const char* name; int index; bool isSwitch; float fallback; };
    const std::array<Member, 8> members{{{"on", ix.spatialOn, true, 0.0f}, {"headphones", ix.headphones, true, 0.0f},
                                         {"width", ix.width, false, 1.0f}, {"bassMono", ix.bassMono, true, 0.0f},
                                         {"speakerSafe", ix.speakerSafe, true, 0.0f}, {"headYaw", ix.headYaw, false, 0.0f},
                                         {"headPitch", ix.headPitch, false, 0.0f}, {"headLock", ix.headLock, true, 0.0f}}};
    for (const Member& m : members)
        if (const JsonValue* value = section.find(m.name))
            engine_->queueParam(m.index, m.isSwitch ? switchValue(*value) : numberValue(*value, m.fallback));
    controlScene_ = scene;
    stage_->publishScene(scene);
    return true;
}

std::string VoiceFxNode::stateCopy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return presetText_;
}

std::string VoiceFxNode::sourceReport() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sourceReport_;
}

void VoiceFxNode::meters(float* out, int count) const {
    if (out == nullptr || count <= 0) return;
    std::fill_n(out, count, 0.0f);
    const int copied = std::min(count, kMeters);
    for (int i = 0; i < copied && i < engine::VoiceFxEngine::kFeatureRecord; ++i) out[i] = engine_->feature(i);
    if (count < kMeters) return;
    out[20] = loadShown.load(std::memory_order_relaxed);
    out[21] = static_cast<float>(qualityShown.load(std::memory_order_relaxed));
    out[22] = analyzer_.calibrating() ? 1.0f : 0.0f;
    out[23] = analyzer_.calibrated() ? 1.0f : 0.0f;
    out[24] = static_cast<float>(analyzer_.medianPitch());
    out[25] = static_cast<float>(analyzer_.levelRangeLow());
    out[26] = static_cast<float>(analyzer_.levelRangeHigh());
}

void VoiceFxAfterNode::process(const daw::ChannelView& input, const daw::ChannelView& output, std::int32_t frames) {
    if (node_ != nullptr && node_->afterMode.load(std::memory_order_relaxed) != 0) {
        node_->processBlock(input, output, frames);
        return;
    }
    copyDry(input, output, frames);
}

bool VoiceFxAfterNode::isActive(bool anyInputActive, std::int32_t) {
    if (node_ == nullptr || node_->afterMode.load(std::memory_order_relaxed) == 0) return anyInputActive;
    return node_->processingActive(anyInputActive);
}

}  // namespace qm::voicefx::host

#include "graph/metronome_node.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace daw {
namespace {
constexpr std::int64_t kTicksPerCountInBarWindow = 15360;  // four 4/4 bars: room for any meter's first click
}

MetronomeSettings clampMetronomeSettings(MetronomeSettings s) {
    s.volume = std::isnan(s.volume) ? 0.0f : std::clamp(s.volume, 0.0f, 1.0f);
    s.countInBars = std::clamp(s.countInBars, 0, 8);
    s.subdivision = std::clamp(s.subdivision, 1, 4);
    return s;
}

MetronomeNode::MetronomeNode(std::unique_ptr<TempoGrid> builtInMap, std::unique_ptr<ClickBank> clicks)
    : clicks_(std::move(clicks)), builtInMap_(std::move(builtInMap)) {
    if (!clicks_ || !builtInMap_) throw std::invalid_argument("MetronomeNode needs a tempo map and a click bank");
    clicks_->silence();
}

MetronomeNode::~MetronomeNode() = default;

void MetronomeNode::prepare(double sampleRate, std::int32_t maxBlock) {
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    maxBlockSize_ = std::max(1, maxBlock);
    clicks_->synthesise(sampleRate_);
    tailSamples_ = 0;
    countInRunning_.store(false, std::memory_order_release);
    countInRemaining_.store(0, std::memory_order_release);
}

void MetronomeNode::applySettings(const MetronomeSettings& settings) {
    const MetronomeSettings s = clampMetronomeSettings(settings);
    enabled_.store(s.enabled, std::memory_order_relaxed);
    accent_.store(s.accent, std::memory_order_relaxed);
    onlyWhenRecording_.store(s.onlyWhenRecording, std::memory_order_relaxed);
    volume_.store(s.volume, std::memory_order_relaxed);
    countInBars_.store(s.countInBars, std::memory_order_relaxed);
    subdivision_.store(s.subdivision, std::memory_order_relaxed);
}

MetronomeSettings MetronomeNode::settings() const {
    MetronomeSettings s;
    s.enabled = enabled_.load(std::memory_order_relaxed);
    s.accent = accent_.load(std::memory_order_relaxed);
    s.onlyWhenRecording = onlyWhenRecording_.load(std::memory_order_relaxed);
    s.volume = volume_.load(std::memory_order_relaxed);
    s.countInBars = countInBars_.load(std::memory_order_relaxed);
    s.subdivision = subdivision_.load(std::memory_order_relaxed);
    return s;
}

void MetronomeNode::setTransport(double positionSeconds, bool playing, bool recording) {
    positionSeconds_.store(positionSeconds, std::memory_order_relaxed);
    playing_.store(playing, std::memory_order_relaxed);
    recording_.store(recording, std::memory_order_relaxed);
}

void MetronomeNode::startCountIn(double targetSeconds) {
    if (countInBars_.load(std::memory_order_relaxed) <= 0) return;
    countInTargetSeconds_.store(targetSeconds, std::memory_order_relaxed);
    countInCancelRequested_.store(false, std::memory_order_release);
    countInRequested_.store(true, std::memory_order_release);
}

void MetronomeNode::cancelCountIn() { countInCancelRequested_.store(true, std::memory_order_release); }

// A published copy stays owned here until neither the audio thread uses it nor it waits to be taken.
void MetronomeNode::setTempoMap(const TempoGrid& map) {
    std::unique_ptr<TempoGrid> copy = map.clone();
    TempoGrid* raw = copy.get();
    std::lock_guard lock(mapLock_);
    publishedMaps_.push_back(std::move(copy));
    pendingMap_.exchange(raw);
    const TempoGrid* pending = pendingMap_.load();
    const TempoGrid* inUse = inUseMap_.load();
    std::erase_if(publishedMaps_, [&](const std::unique_ptr<TempoGrid>& m) {
        return m.get() != pending && m.get() != inUse;
    });
}

std::size_t MetronomeNode::publishedMapCount() const {
    std::lock_guard lock(mapLock_);
    return publishedMaps_.size();
}

const TempoGrid& MetronomeNode::adoptPublishedMap() noexcept {
    TempoGrid* candidate = pendingMap_.load();
    while (candidate) {
        inUseMap_.store(candidate);  // marked before it is taken, so the control side keeps it
        TempoGrid* expected = candidate;
        if (pendingMap_.compare_exchange_strong(expected, nullptr)) {
            currentMap_ = candidate;
            break;
        }
        candidate = expected;  // a newer map came in meanwhile
    }
    return currentMap_ ? *currentMap_ : *builtInMap_;
}

void MetronomeNode::demoteAccents(std::size_t count) noexcept {
    if (accent_.load(std::memory_order_relaxed)) return;
    for (std::size_t i = 0; i < count; ++i)
        if (events_[i].kind == 0) events_[i].kind = 1;
}

bool MetronomeNode::isActive(bool, std::int32_t) {
    if (countInRequested_.load(std::memory_order_acquire) || countInCancelRequested_.load(std::memory_order_acquire) ||
        countInRunning_.load(std::memory_order_relaxed) || tailSamples_ > 0)
        return true;
    return playing_.load(std::memory_order_relaxed) && enabled_.load(std::memory_order_relaxed) &&
           (!onlyWhenRecording_.load(std::memory_order_relaxed) || recording_.load(std::memory_order_relaxed));
}

void MetronomeNode::process(const ChannelView&, const ChannelView& output, std::int32_t frames) {
    if (output.count <= 0 || frames <= 0) return;
    const std::int32_t n = std::min(frames, maxBlockSize_);
    for (std::int32_t c = 0; c < output.count; ++c) std::fill_n(output.channels[c], n, 0.0f);
    const std::int32_t clickChannels = std::min(output.count, 2);
    const TempoGrid& map = adoptPublishedMap();
    const float volume = volume_.load(std::memory_order_relaxed);

    if (countInCancelRequested_.exchange(false, std::memory_order_acq_rel)) {
        countInRequested_.store(false, std::memory_order_release);
        countInRunning_.store(false, std::memory_order_release);
        countInRemaining_.store(0, std::memory_order_release);
    }

    if (countInRequested_.exchange(false, std::memory_order_acq_rel)) {
        countInBarsUsed_ = countInBars_.load(std::memory_order_relaxed);
        countInTargetTick_ = std::max<std::int64_t>(0, map.tickAtSeconds(countInTargetSeconds_.load(std::memory_order_relaxed)));
        countInEnd_ = std::llround(map.secondsAtTick(countInTargetTick_) * sampleRate_);
        const std::int64_t windowStart =
            std::llround(map.secondsAtTick(countInTargetTick_ - countInBarsUsed_ * kTicksPerCountInBarWindow) * sampleRate_);
        const BeatQuery query{1, countInBarsUsed_, countInTargetTick_};
        const std::size_t found = map.beatsInBlock(sampleRate_, windowStart, countInEnd_, query, events_.data(), 1, nullptr);
        if (found == 1 && events_[0].samplePosition < countInEnd_) {
            countInPosition_ = events_[0].samplePosition;
            clicks_->silence();
            countInRemaining_.store(countInEnd_ - countInPosition_, std::memory_order_release);
            countInRunning_.store(true, std::memory_order_release);
        }
    }

    if (countInRunning_.load(std::memory_order_relaxed)) {
        const BeatQuery query{1, countInBarsUsed_, countInTargetTick_};
        const std::int64_t end = std::min(countInEnd_, countInPosition_ + n);
        const std::size_t found = map.beatsInBlock(sampleRate_, countInPosition_, end, query, events_.data(), kMaxEvents, nullptr);
        demoteAccents(found);
        clicks_->render(events_.data(), found, countInPosition_, output.channels, clickChannels, n, volume);
        countInPosition_ += n;
        if (countInEnd_ - countInPosition_ > 0) {
            countInRemaining_.store(countInEnd_ - countInPosition_, std::memory_order_release);
        } else {
            countInRunning_.store(false, std::memory_order_release);
            countInRemaining_.store(0, std::memory_order_release);
        }
        wasRunning_ = false;
    } else {
        const bool clicking = playing_.load(std::memory_order_relaxed) && enabled_.load(std::memory_order_relaxed) &&
                              (!onlyWhenRecording_.load(std::memory_order_relaxed) || recording_.load(std::memory_order_relaxed));
        if (!clicking) {
            wasRunning_ = false;
            if (tailSamples_ > 0) {
                clicks_->render(nullptr, 0, 0, output.channels, clickChannels, n, volume);
                tailSamples_ -= n;
            }
            return;
        }
        std::int64_t start = std::llround(positionSeconds_.load(std::memory_order_relaxed) * sampleRate_);
        const std::int64_t expected = lastBlockStart_ + lastBlockFrames_;
        if (wasRunning_ && std::llabs(start - expected) <= 1) start = expected;
        if (!wasRunning_) clicks_->silence();
        const BeatQuery query{subdivision_.load(std::memory_order_relaxed), 0, 0};
        const std::size_t found = map.beatsInBlock(sampleRate_, start, start + n, query, events_.data(), kMaxEvents, nullptr);
        demoteAccents(found);
        clicks_->render(events_.data(), found, start, output.channels, clickChannels, n, volume);
        lastBlockStart_ = start;
        lastBlockFrames_ = n;
        wasRunning_ = true;
    }
    tailSamples_ = n + static_cast<std::int32_t>(0.06 * sampleRate_);
}

}  // namespace daw

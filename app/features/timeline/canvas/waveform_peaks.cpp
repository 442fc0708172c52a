#include "timeline_canvas/waveform_peaks.h"

#include <bit>

#include <algorithm>
#include <limits>

namespace qm::timeline_canvas {

std::string PeakRange::text() const { return "PeakRange(" + std::to_string(min) + ", " + std::to_string(max) + ")"; }

void WaveformPeaks::appendBlock(double min, double max) {
    if (levels_.empty()) levels_.emplace_back();
    levels_[0].min.push_back(static_cast<float>(min));
    levels_[0].max.push_back(static_cast<float>(max));
    propagate(0);
    ++revision_;
}

void WaveformPeaks::propagate(size_t k) {
    while (true) {
        const size_t target = levels_[k].min.size() / 2;
        if (target == 0) return;
        if (levels_.size() <= k + 1) levels_.emplace_back();
        Level& lower = levels_[k];
        Level& upper = levels_[k + 1];
        bool pushed = false;
        while (upper.min.size() < target) {
            const size_t i = upper.min.size();
            upper.min.push_back(std::min(lower.min[2 * i], lower.min[2 * i + 1]));
            upper.max.push_back(std::max(lower.max[2 * i], lower.max[2 * i + 1]));
            pushed = true;
        }
        if (!pushed) return;
        ++k;
    }
}

void WaveformPeaks::truncateFrom(std::int64_t block) {
    if (levels_.empty()) return;
    auto n = static_cast<size_t>(std::max<std::int64_t>(block, 0));
    for (auto& level : levels_) {
        if (n < level.min.size()) {
            level.min.resize(n);
            level.max.resize(n);
        }
        n /= 2;
    }
    ++revision_;
}

void WaveformPeaks::clear() {
    levels_.clear();
    ++revision_;
}

PeakRange WaveformPeaks::getPeakRange(std::int64_t start, std::int64_t end) const {
    if (levels_.empty() || start >= end) return {};
    end = std::min(end, blockCount());
    if (start >= end) {
        if (blockCount() == 0) return {};
        return {levels_[0].min.back(), levels_[0].max.back()};
    }
    start = std::max<std::int64_t>(start, 0);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    while (start < end) {
        // The coarsest level whose node starts here and fits in what remains: bounded by the
        // start's alignment and the remaining length, found without trying each level.
        const auto aligned = start == 0 ? levels_.size() - 1 : static_cast<size_t>(std::countr_zero(static_cast<std::uint64_t>(start)));
        const auto fits = static_cast<size_t>(std::bit_width(static_cast<std::uint64_t>(end - start)) - 1);
        size_t k = std::min({aligned, fits, levels_.size() - 1});
        while (k > 0 && static_cast<size_t>(start >> k) >= levels_[k].min.size()) --k;
        const std::int64_t span = std::int64_t{1} << k;
        const auto i = static_cast<size_t>(start / span);
        lo = std::min(lo, static_cast<double>(levels_[k].min[i]));
        hi = std::max(hi, static_cast<double>(levels_[k].max[i]));
        start += span;
    }
    return {lo, hi};
}

void PeakCache::setStaticPeaks(std::int64_t bufferId, int channels, const std::vector<float>& mins, const std::vector<float>& maxs,
                               std::int64_t blockFrames) {
    channels = std::max(channels, 1);
    const size_t per = mins.size() / static_cast<size_t>(channels);
    std::vector<std::shared_ptr<WaveformPeaks>> list;
    for (int c = 0; c < channels; ++c) {
        auto peaks = std::make_shared<WaveformPeaks>();
        const size_t offset = per * static_cast<size_t>(c);
        const size_t n = maxs.size() > offset ? std::min(per, maxs.size() - offset) : 0;
        for (size_t j = 0; j < n; ++j) peaks->appendBlock(mins[offset + j], maxs[offset + j]);
        list.push_back(std::move(peaks));
    }
    buffers_[bufferId] = std::move(list);
    if (blockFrames > 0) blockFrames_[bufferId] = blockFrames;
    notify();
}

void PeakCache::handleLivePeak(std::int64_t blockIndex, std::int64_t recordingGeneration, std::int64_t trackIndex, bool truncate, double max,
                               double min) {
    if (generation_ && *generation_ != recordingGeneration) {
        for (auto& [track, peaks] : live_) peaks->clear();
    }
    generation_ = recordingGeneration;
    auto& slot = live_[trackIndex];
    if (!slot) slot = std::make_shared<WaveformPeaks>();
    WaveformPeaks& peaks = *slot;
    if (truncate) {
        peaks.truncateFrom(blockIndex);
    } else {
        if (blockIndex < peaks.blockCount()) return;
        if (blockIndex - peaks.blockCount() > kMaxLiveGap) {
            if (log_) log_("[timeline] live peak block " + std::to_string(blockIndex) + " of track " + std::to_string(trackIndex) + " lies " +
                           std::to_string(blockIndex - peaks.blockCount()) + " blocks past the recorded ones; ignored");
            return;
        }
        while (peaks.blockCount() < blockIndex) peaks.appendBlock(0.0, 0.0);
        peaks.appendBlock(min, max);
    }
    notify();
}

void PeakCache::reset() {
    live_.clear();
    buffers_.clear();
    blockFrames_.clear();
    generation_.reset();
    notify();
}

const WaveformPeaks* PeakCache::livePeaks(std::int64_t track) const {
    auto it = live_.find(track);
    return it == live_.end() ? nullptr : it->second.get();
}

const std::vector<std::shared_ptr<WaveformPeaks>>* PeakCache::bufferPeaks(std::int64_t bufferId) const {
    auto it = buffers_.find(bufferId);
    return it == buffers_.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> PeakCache::bufferBlockFrames(std::int64_t bufferId) const {
    auto it = blockFrames_.find(bufferId);
    if (it == blockFrames_.end()) return std::nullopt;
    return it->second;
}

std::function<void()> PeakCache::addListener(Listener listener) {
    const auto id = ++nextListener_;
    listeners_.emplace_back(id, std::move(listener));
    return [this, id] {
        listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l.first == id; }), listeners_.end());
    };
}

void PeakCache::notify() {
    const auto copy = listeners_;
    for (const auto& [id, listener] : copy) listener();
}

}  // namespace qm::timeline_canvas

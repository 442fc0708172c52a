#include "timeline_canvas/waveform_peaks.h"

#include <algorithm>
#include <limits>

namespace qm::timeline_canvas {

std::string PeakRange::text() const { return "PeakRange(" + std::to_string(min) + ", " + std::to_string(max) + ")"; }

void WaveformPeaks::appendBlock(double min, double max) {
    if (levels_.empty()) levels_.emplace_back();
    levels_[0].push_back({static_cast<float>(min), static_cast<float>(max)});
    propagate(0);
    ++revision_;
}

void WaveformPeaks::propagate(size_t k) {
    while (true) {
        const size_t target = levels_[k].size() / 2;
        if (target == 0) return;
        if (levels_.size() <= k + 1) levels_.emplace_back();
        Level& lower = levels_[k];
        Level& upper = levels_[k + 1];
        bool pushed = false;
        while (upper.size() < target) {
            const size_t i = upper.size();
            const Node& a = lower[2 * i];
            const Node& b = lower[2 * i + 1];
            upper.push_back({std::min(a.min, b.min), std::max(a.max, b.max)});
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
        if (n < level.size()) level.resize(n);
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
        return {levels_[0].back().min, levels_[0].back().max};
    }
    // Bottom-up over the levels: an odd left edge takes its node and steps right, an odd right
    // edge steps left and takes its node, then both halve. That reads the same nodes as the
    // greedy cover (the fewest aligned nodes in the range) with no search per node, and every
    // node it reads exists: a right edge within level k's size halves to one within level k+1's.
    auto l = static_cast<size_t>(std::max<std::int64_t>(start, 0));
    auto r = static_cast<size_t>(end);
    // Floats widen to doubles exactly and in order, and a NaN node is skipped whatever the order,
    // so folding in float in this order gives the result of any other.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    const auto take = [&](const Node& node) {
        lo = std::min(lo, node.min);
        hi = std::max(hi, node.max);
    };
    for (const Level* level = levels_.data(); l < r; ++level, l >>= 1, r >>= 1) {
        if (l & 1) take((*level)[l++]);
        if (r & 1) take((*level)[--r]);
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

#pragma once
// The waveform paths a clips painter keeps: a path is rebuilt only when the peaks' revision, the
// source range, the block size or the pixel size change. At most 256 paths, least recently used out.

#include "timeline_canvas/waveform_peaks.h"

#include <cstdint>
#include <functional>
#include <list>
#include <tuple>
#include <utility>

namespace qm::timeline_canvas {

struct WaveKey {
    const WaveformPeaks* peaks = nullptr;  // by identity
    std::int64_t revision = 0;
    std::int64_t sourceStartFrame = 0;
    std::int64_t sourceEndFrame = 0;
    std::int64_t framesPerBlock = 0;
    int widthPx = 0;
    double heightPx = 0.0;
    bool operator==(const WaveKey&) const = default;
};

template <typename Path>
class WaveformPathCache {
public:
    static constexpr size_t kMaxPaths = 256;
    using Builder = std::function<Path(const WaveformPeaks&, std::int64_t framesPerBlock, int width, std::int64_t sourceEnd,
                                       std::int64_t sourceStart, double height)>;

    explicit WaveformPathCache(Builder build) : build_(std::move(build)) {}

    const Path& pathFor(const WaveformPeaks& peaks, std::int64_t framesPerBlock, int width, std::int64_t sourceEndFrame,
                        std::int64_t sourceStartFrame, double height) {
        const WaveKey key{&peaks, peaks.revision(), sourceStartFrame, sourceEndFrame, framesPerBlock, width, height};
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                entries_.splice(entries_.end(), entries_, it);  // now the newest
                return entries_.back().second;
            }
        }
        entries_.emplace_back(key, build_(peaks, framesPerBlock, width, sourceEndFrame, sourceStartFrame, height));
        while (entries_.size() > kMaxPaths) entries_.pop_front();
        return entries_.back().second;
    }
    size_t size() const { return entries_.size(); }

private:
    Builder build_;
    std::list<std::pair<WaveKey, Path>> entries_;  // oldest first
};

}  // namespace qm::timeline_canvas

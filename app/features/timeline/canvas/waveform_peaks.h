#pragma once
// Waveform peaks as a min/max pyramid, so that any range of blocks is summarised in about
// 2·log2(n) reads at any zoom, and the store of every peak of the open project. Each node keeps
// its min beside its max, so a read touches one cache line, not two.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::timeline_canvas {

struct PeakRange {
    double min = 0.0;
    double max = 0.0;
    bool operator==(const PeakRange&) const = default;
    std::string text() const;
};

class WaveformPeaks {
public:
    void appendBlock(double min, double max);
    void truncateFrom(std::int64_t block);
    void clear();
    std::int64_t blockCount() const { return levels_.empty() ? 0 : static_cast<std::int64_t>(levels_[0].size()); }
    PeakRange getPeakRange(std::int64_t start, std::int64_t end) const;
    std::int64_t revision() const { return revision_; }
    size_t levelCount() const { return levels_.size(); }
    size_t levelSize(size_t level) const { return level < levels_.size() ? levels_[level].size() : 0; }

private:
    struct Node {
        float min;
        float max;
    };
    using Level = std::vector<Node>;
    void propagate(size_t from);
    std::vector<Level> levels_;
    std::int64_t revision_ = 0;
};

// A change notifier: every change of the cache ends with a call of its listeners.
class PeakCache {
public:
    using Listener = std::function<void()>;
    using Log = std::function<void(const std::string&)>;
    // Live blocks further than this past a track's blocks are ignored: filling the gap with silence
    // would take unbounded memory for a corrupt or hostile index.
    static constexpr std::int64_t kMaxLiveGap = std::int64_t{1} << 22;

    explicit PeakCache(Log log = {}) : log_(std::move(log)) {}

    void setStaticPeaks(std::int64_t bufferId, int channels, const std::vector<float>& mins, const std::vector<float>& maxs,
                        std::int64_t blockFrames);
    void handleLivePeak(std::int64_t blockIndex, std::int64_t recordingGeneration, std::int64_t trackIndex, bool truncate, double max, double min);
    void reset();

    const WaveformPeaks* livePeaks(std::int64_t track) const;
    const std::vector<std::shared_ptr<WaveformPeaks>>* bufferPeaks(std::int64_t bufferId) const;
    std::optional<std::int64_t> bufferBlockFrames(std::int64_t bufferId) const;
    std::optional<std::int64_t> recordingGeneration() const { return generation_; }

    std::function<void()> addListener(Listener listener);

private:
    void notify();
    std::map<std::int64_t, std::shared_ptr<WaveformPeaks>> live_;
    std::map<std::int64_t, std::vector<std::shared_ptr<WaveformPeaks>>> buffers_;
    std::map<std::int64_t, std::int64_t> blockFrames_;
    std::optional<std::int64_t> generation_;
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
    std::uint64_t nextListener_ = 0;
    Log log_;
};

}  // namespace qm::timeline_canvas

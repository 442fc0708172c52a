#pragma once
// Min/max summary of one channel of a buffer: level 0 holds one (min, max) pair per base bin and
// each level above one pair per two pairs below, so the extremes of any range of bins come from
// about 2 log2(n) stored pairs.

#include <cstddef>
#include <utility>
#include <vector>

namespace qm {

class PeakPyramid {
public:
    void build(const float* interleaved, std::size_t frameCount, int stride, int channel, std::size_t framesPerBin);
    void append(float min, float max);
    // Min and max over bins [first, end); (0, 0) for an empty pyramid or range. A start at or
    // past the last bin answers that bin's pair.
    std::pair<float, float> query(std::size_t first, std::size_t end) const;

    std::size_t levelCount() const { return levels_.size(); }
    std::size_t binCount() const { return levels_.empty() ? 0 : levels_[0].mins.size(); }
    std::size_t levelSize(std::size_t level) const { return levels_[level].mins.size(); }

private:
    struct Level {
        std::vector<float> mins;
        std::vector<float> maxs;
    };
    std::vector<Level> levels_;
};

} // namespace qm

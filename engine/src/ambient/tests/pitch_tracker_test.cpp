// The pitch tracker fed with synthesised tones, one analysis (1024 samples) at a time.

#include "ambient/pitch_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kHop = 1024;

struct Tone {
    double hz;
    double rms;
    int analyses;  // how many 1024-sample hops of it (the rms is measured over whole windows: 220 Hz reads a little above)
};

// The messages sent, each tagged with the analysis (1-based) that sent it.
struct Heard {
    int analysis;
    std::vector<int> bytes;
};

class Feeder {
public:
    void play(const Tone& tone) {
        std::vector<float> block(kHop);
        for (int a = 0; a < tone.analyses; ++a) {
            for (int i = 0; i < kHop; ++i, ++sample_)
                block[static_cast<std::size_t>(i)] =
                    static_cast<float>(tone.rms * std::sqrt(2.0) * std::sin(2.0 * M_PI * tone.hz * static_cast<double>(sample_) / kRate));
            fed_ += kHop;
            tracker.feed(block.data(), kHop, kRate, [this](const std::uint8_t* b, std::size_t n) {
                heard.push_back({analysis(), std::vector<int>(b, b + n)});
            });
        }
    }
    // The first analysis runs once 2048 samples are in, then one per 1024.
    int analysis() const { return fed_ / kHop - 1; }

    qm_ambient::PitchTracker tracker;
    std::vector<Heard> heard;

private:
    long sample_ = 0;
    int fed_ = 0;
};

TEST(PitchTracker, NotesNeedTwoAgreeingAnalysesAndEndAfterThreeSilentOnes) {
    struct Case {
        const char* label;
        std::vector<Tone> tones;
        std::vector<Heard> want;
    };
    const Case cases[] = {
        {"750 Hz: note 78 at the second analysis, once", {{750.0, 0.1, 10}}, {{2, {0x90, 78, 50}}}},
        {"1200 Hz is above the range", {{1200.0, 0.1, 10}}, {}},
        {"rms 0.003 is below the level", {{750.0, 0.003, 10}}, {}},
        {"silence ends it at the third silent analysis",
         {{220.0, 0.1, 6}, {0.0, 0.0, 6}},
         {{2, {0x90, 57, 51}}, {9, {0x80, 57, 0}}}},
        {"57 to 59 once 59 was seen twice",
         {{220.0, 0.1, 6}, {246.94, 0.1, 6}},
         {{2, {0x90, 57, 51}}, {8, {0x80, 57, 0}}, {8, {0x90, 59, 50}}}},
    };
    for (const Case& c : cases) {
        Feeder f;
        for (const Tone& t : c.tones) f.play(t);
        ASSERT_EQ(f.heard.size(), c.want.size()) << c.label;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(f.heard[i].bytes, c.want[i].bytes) << c.label << " #" << i;
            EXPECT_EQ(f.heard[i].analysis, c.want[i].analysis) << c.label << " #" << i;
        }
    }
}

TEST(PitchTracker, ReleaseEndsTheHeldNote) {
    Feeder f;
    f.play({220.0, 0.1, 4});
    ASSERT_EQ(f.tracker.heldNote(), 57);
    std::vector<int> sent;
    f.tracker.release([&](const std::uint8_t* b, std::size_t n) { sent.assign(b, b + n); });
    EXPECT_EQ(sent, (std::vector<int>{0x80, 57, 0}));
    EXPECT_EQ(f.tracker.heldNote(), -1);
}

}  // namespace

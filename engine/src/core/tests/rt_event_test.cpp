#include "base/qmlog.h"
#include "graph/rt_event_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace daw {
namespace {

// Collects warning lines while it lives.
class LogCapture {
public:
    LogCapture() {
        qmlog::setSink([this](int level, const std::string& line) {
            if (level == qmlog::Warning) lines_.push_back(line);
        });
    }
    ~LogCapture() { qmlog::setSink({}); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    std::vector<std::string> lines_;
};

class RtRing : public ::testing::Test {
protected:
    void SetUp() override { ring.drainToLog(); }
    RtEventQueue& ring = RtEventQueue::instance();
};

TEST_F(RtRing, RepeatsCollapseIntoOneLinePerKind) {
    LogCapture log;
    for (int i = 0; i < 5; ++i) ring.post(RtEventQueue::kDeviceXrun, i, 0);
    ring.post(RtEventQueue::kPeakQueueFull, 2, 0);
    ring.post(70, 9, 1);  // shares the table entry of type 6
    ring.post(RtEventQueue::kNoticeQueueFull, 3, 0);
    EXPECT_EQ(ring.drainToLog(formatRtEvent), 8u);
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "[rt] audio device xrun/stall (a=4 b=0) x5",
                              "[rt] change notification queue full: update dropped (a=3 b=0)",
                              "[rt] event 70 (a=9 b=1) x2",
                          }));

    ring.post(RtEventQueue::kPeakQueueFull, 2, 0);
    ring.drainToLog();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"[rt] event 6 a=2 b=0"}));
}

TEST_F(RtRing, AFullRingRefusesThePost) {
    LogCapture log;
    int refused = 0;
    for (int i = 0; i < 300; ++i) refused += ring.post(RtEventQueue::kRetireQueueFull, i, 0) ? 0 : 1;
    EXPECT_EQ(refused, 44);
    EXPECT_EQ(ring.drainToLog(formatRtEvent), 256u);
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "[rt] retire queue full: object freed on the audio thread (a=255 b=0) x256"}));
    EXPECT_TRUE(ring.post(RtEventQueue::kRetireQueueFull, 1, 0));  // room again after the drain
    ring.drainToLog();
}

TEST_F(RtRing, TheLastUserLeavingDrainsOnceMore) {
    LogCapture log;
    RtEventDrain::start(formatRtEvent, 60000);
    RtEventDrain::start([](const RtEventQueue::Event&) { return std::string("second formatter"); }, 1);
    EXPECT_EQ(RtEventDrain::userCount(), 2);
    ring.post(RtEventQueue::kGuestRingOverrun, 1, 0);
    RtEventDrain::stop();  // the first formatter and its long period stay
    EXPECT_TRUE(log.take().empty());
    RtEventDrain::stop();
    EXPECT_EQ(RtEventDrain::userCount(), 0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"[rt] remote guest ring overrun: audio skipped (a=1 b=0)"}));
}

}  // namespace
}  // namespace daw

#include "timeline/locators.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::timeline;

class FakeSession : public LocatorSession {
public:
    LocatorProjectView view;
    LocatorProjectView project() const override { return view; }
    void setLocator(int slot, std::int64_t tick) override { view.locators[slot] = tick; }
    void addMarker(std::int64_t tick) override { view.markers.push_back({tick, "Marker", 0}); }
};

struct LocatorFixture : ::testing::Test {
    FakeSession session;
    double playhead = 0;
    double audioEnd = 0;
    std::vector<double> seeks;
    LocatorController controller{session, [this](double s) { seeks.push_back(s); }, [this] { return playhead; }, [this] { return audioEnd; }};
};

TEST_F(LocatorFixture, MarkersWithTheHalfMillisecondMargin) {
    session.view.markers = {{960 * 2, "a", 0}, {960 * 4, "b", 0}};  // 1.0 s and 2.0 s at 120 bpm
    playhead = 2.0002;
    EXPECT_TRUE(controller.prevMarker());
    EXPECT_DOUBLE_EQ(seeks.back(), 1.0);
    audioEnd = 5.0;
    EXPECT_TRUE(controller.nextMarker());
    EXPECT_DOUBLE_EQ(seeks.back(), 5.0);
    audioEnd = 2.0004;
    EXPECT_FALSE(controller.nextMarker());

    session.view.markers.clear();
    playhead = 0.0004;
    EXPECT_FALSE(controller.prevMarker());
    playhead = 0.3;
    EXPECT_TRUE(controller.prevMarker());
    EXPECT_DOUBLE_EQ(seeks.back(), 0.0);
}

TEST_F(LocatorFixture, LocatorsAndProjectEnd) {
    EXPECT_FALSE(controller.goTo(3));
    EXPECT_TRUE(seeks.empty());
    session.view.tempo = TempoMap({{0, 90}});
    playhead = 2.0;
    controller.setHere(4);
    EXPECT_EQ(session.view.locators[4], 2880);
    EXPECT_TRUE(controller.goTo(4));
    EXPECT_DOUBLE_EQ(seeks.back(), 2.0);

    session.view.clipSpans = {{0, 960 * 6}};  // 4 s at 90 bpm
    audioEnd = 3.0;
    EXPECT_DOUBLE_EQ(controller.projectEndSeconds(), 4.0);

    const auto& actions = locatorKeyActions();
    ASSERT_EQ(actions.size(), 21u);
    EXPECT_EQ(actions[9].id, "Locators/Set locator 1 at the playhead");
    EXPECT_EQ(actions[9].defaultShortcut, "Shift+1");
    EXPECT_EQ(actions[20].defaultShortcut, "M");
    EXPECT_TRUE(controller.run(actions[20]));
    EXPECT_EQ(session.view.markers.size(), 1u);
}

TEST(AudioClipboard, CopiesRangesAndWholeClips) {
    TimelineClip c;
    c.timelineStart = 0;
    c.duration = 4;
    c.sourceOffset = 1;
    c.loop = true;
    c.fadeIn = {0.2};
    c.volumeEnvelope = {{0, -3}};
    auto& board = AudioClipboard::instance();
    int told = 0;
    auto remove = board.onChange([&] { ++told; });

    board.copyRange(c, 0.5, 1.5);
    ASSERT_TRUE(board.clip());
    EXPECT_EQ(board.clip()->timelineStart, 0.5);
    EXPECT_EQ(board.clip()->duration, 1.0);
    EXPECT_EQ(board.clip()->sourceOffset, 1.5);
    EXPECT_EQ(board.clip()->fadeIn.duration, 0);
    EXPECT_TRUE(board.clip()->volumeEnvelope.empty());
    EXPECT_FALSE(board.clip()->loop);

    board.copyRange(c, 0, 1);
    EXPECT_EQ(board.clip()->fadeIn.duration, 0.2);
    board.copyRange(c, -1, 9);
    EXPECT_EQ(*board.clip(), c);
    board.copyRange(c, 5, 6);
    EXPECT_EQ(*board.clip(), c) << "outside the clip: unchanged";
    EXPECT_EQ(told, 3);
    remove();
}

}  // namespace

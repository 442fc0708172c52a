// The audio editor's view arithmetic and pointer gestures.

#include "audio_editor/audio_editor_view.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::audio_editor;

AudioEditorView tenSeconds() {
    AudioEditorView v;
    qm::timeline::TimelineClip clip;
    clip.id = 1;
    clip.timelineStart = 0;
    clip.duration = 10;
    v.clip = clip;
    v.viewWidth = 1000;
    v.fit();
    return v;
}

const auto noSnap = [](double t) { return t; };

TEST(AudioEditorView, FitZoomAndScrollLimits) {
    auto v = tenSeconds();
    EXPECT_NEAR(-v.viewStart, 0.2001, 1e-12) << "margin";
    EXPECT_NEAR(v.secPerPx, 0.0104002, 1e-12);
    for (int i = 0; i < 100; ++i) v.zoomAt(2.0, 500);
    EXPECT_DOUBLE_EQ(v.secPerPx, 1.0 / 192000.0) << "the closest zoom";
    for (int i = 0; i < 100; ++i) v.zoomAt(0.5, 500);
    EXPECT_DOUBLE_EQ(v.secPerPx, 4.0 * 10 / 1000) << "the clip spans a quarter of the view";
    v.secPerPx = 0.001;
    v.scrollBy(-1e9);
    EXPECT_DOUBLE_EQ(v.viewStart, -0.5) << "the clip start reaches the middle, no further";
    v.scrollBy(1e9);
    EXPECT_DOUBLE_EQ(v.viewStart, 9.5);
}

TEST(AudioEditorView, PressDragAndRelease) {
    const struct {
        const char* name;
        double via, moveTo;  // the pointer's path after the press at x 100
        bool seeks;
        bool range;
    } cases[] = {{"still", 100, 100, true, false},
                 {"within 3 px", 102, 102, true, false},
                 {"a drag back to under 2 px", 150, 101.5, false, false},
                 {"a drag", 150, 200, false, true}};
    for (const auto& c : cases) {
        auto v = tenSeconds();
        v.secPerPx = 0.01;
        v.viewStart = 0;
        v.down(100, 100, false, noSnap);
        v.move(c.via, 100, noSnap);
        v.move(c.moveTo, 100, noSnap);
        const auto r = v.up();
        EXPECT_EQ(r.seekTo.has_value(), c.seeks) << c.name;
        ASSERT_TRUE(v.selection) << c.name;
        EXPECT_EQ(!v.selection->isCursor(), c.range) << c.name;
        if (!c.range) {
            EXPECT_DOUBLE_EQ(v.cursor, 1.0) << c.name;
        }
    }
}

TEST(AudioEditorView, FadeHandles) {
    auto v = tenSeconds();
    v.secPerPx = 0.01;
    v.viewStart = 0;
    v.clip->duration = 0.1;  // both handles 10 px apart
    v.clip->fadeIn.duration = 0.0;
    v.clip->fadeOut.duration = 0.0;
    EXPECT_EQ(v.fadeHandleAt(5, 10), 1) << "a tie goes to the fade-in handle";
    EXPECT_EQ(v.fadeHandleAt(9, 10), 2);
    EXPECT_EQ(v.fadeHandleAt(5, 31), 0) << "below the handle band";
    v.down(0, 10, false, noSnap);
    v.move(3, 10, noSnap);
    EXPECT_DOUBLE_EQ(*v.pendingFadeIn, 0.03);
    const auto r = v.up();
    ASSERT_TRUE(r.fade);
    EXPECT_TRUE(r.fade->first);
    EXPECT_DOUBLE_EQ(r.fade->second, 0.03);
    EXPECT_FALSE(v.pendingFadeIn);
}

}  // namespace

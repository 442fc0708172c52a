// The audio editor page offscreen over a real timeline panel controller: its texts, fields,
// commands and keys, and screenshots of the editing surface.

#include "audio_editor/audio_editor_page.h"
#include "audio_editor/engine_library_link.h"

#include "panel_fixture.h"
#include "timeline/locators.h"
#include "ui/kit/qm_dialogs.h"

#include "ui/kit/qm_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <cmath>

namespace {

using namespace qm::audio_editor;
using namespace qm::timeline_panel;
using namespace qm::timeline_panel::test;

int argc = 1;
char arg0[] = "app_audio_editor_page_tests";
char* argv[] = {arg0, nullptr};

class PageTest : public PanelTest {
protected:
    void SetUp() override {
        if (!qApp) new QApplication(argc, argv);
        PanelTest::SetUp();
        setTracks({track(1, 0), track(2, 1), track(3, 2)});
        auto c = clip(7, 5, 2, 10.0, 3.0);
        c.fadeInDuration = 0.2;
        setClips(2, {c});
        take();
        shared = std::shared_ptr<TimelinePanelController>(controller.get(), [](TimelinePanelController*) {});
        window = std::make_unique<QWidget>();
        window->resize(1200, 520);
        window->show();
    }
    AudioEditorPage* open(std::int64_t clipId = 7, std::shared_ptr<AudioEditLink> link = {}) {
        route = openAudioEditor(window.get(), shared, clipId, std::move(link));
        auto* page = route->findChild<AudioEditorPage*>();
        QCoreApplication::processEvents();
        return page;
    }
    void stereoPeaks() {
        std::vector<float> mins, maxs;
        const int blocks = 3 * 48000 / 256;
        // Channel after channel; the right channel falls silent for a stretch in the middle.
        for (int ch = 0; ch < 2; ++ch)
            for (int b = 0; b < blocks; ++b) {
                const bool silent = ch == 1 && b > blocks / 2 && b < blocks / 2 + 60;
                const float level = silent ? 0.0f : static_cast<float>(0.1 + 0.85 * std::abs(std::sin(b * 0.01 + ch)));
                mins.push_back(-level);
                maxs.push_back(level);
            }
        controller->viewModel.peakCache.setStaticPeaks(5, 2, mins, maxs, 256);
    }
    static QString artifact(const QString& name) {
        QDir().mkpath(QStringLiteral(QM_BINARY_DIR "/screenshots"));
        return QStringLiteral(QM_BINARY_DIR "/screenshots/") + name;
    }
    void TearDown() override {
        if (route) delete route.data();
        window.reset();
        PanelTest::TearDown();
    }
    std::unique_ptr<QWidget> window;
    std::shared_ptr<TimelinePanelController> shared;
    QPointer<QmDialogRoute> route;
};

TEST_F(PageTest, TextsFieldsAndPaste) {
    auto* page = open();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), QStringLiteral("Audio editor  -  clip 7, track 3"));
    EXPECT_EQ(page->statusText(), QStringLiteral("Cursor 0.0 ms   |   drag to select, Delete removes, Space plays, Esc closes"));
    auto* start = page->selectionField(true);
    start->setFocus();
    QTest::keyClicks(start, QStringLiteral("1,5"));
    ASSERT_TRUE(page->view().selection);
    EXPECT_DOUBLE_EQ(page->view().selection->start(), 11.5);
    EXPECT_DOUBLE_EQ(page->view().selection->end(), 11.5);
    page->selectionField(false)->setText({});
    QTest::keyClicks(page->selectionField(false), QStringLiteral("2.0"));
    EXPECT_TRUE(page->statusText().contains(QStringLiteral("Length 500.0 ms (24000 samples)"))) << page->statusText().toStdString();

    qm::timeline::AudioClipboard::instance() = {};
    page->paste();
    EXPECT_EQ(page->statusText(), QStringLiteral("Nothing to paste: copy or cut first."));
    EXPECT_FALSE(page->action(QStringLiteral("Paste at the cursor (Cmd/Ctrl+V)"))->props().onPressed) << "disabled without a clipboard clip";
    page->copy();
    EXPECT_TRUE(page->action(QStringLiteral("Paste at the cursor (Cmd/Ctrl+V)"))->props().onPressed);

    page->normalize();
    EXPECT_EQ(page->lastNotice(), QStringLiteral("Normalize needs the waveform to be loaded and the clip not to be silent."));
    page->option(QStringLiteral("Spectrogram"))->setChecked(true);
    EXPECT_FALSE(page->option(QStringLiteral("Spectrogram"))->isChecked());
    EXPECT_EQ(page->statusText(), QStringLiteral("The spectral view is not available in this build"));
    page->reverse();
    EXPECT_EQ(page->statusText(), QStringLiteral("Reverse is not available in this build"));
}

TEST_F(PageTest, KeysSelectAllDeleteAndClose) {
    auto* page = open();
    ASSERT_TRUE(page);
    page->setFocus();
    QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(page, Qt::Key_Delete);
    std::vector<EngineCommand> deletes;
    for (const auto& c : take())
        if (c.type() == "C2S_DeleteTimeRange") deletes.push_back(c);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(std::get<double>(deletes[0]["startSeconds"]), 10.0);
    EXPECT_EQ(std::get<double>(deletes[0]["endSeconds"]), 13.0);
    scheduler.advance(std::chrono::milliseconds(2000));
    for (const auto& c : take()) EXPECT_NE(c.type(), "C2S_ApplyClipFade") << "a whole-clip delete lays no fades";

    QTest::keyClick(page, Qt::Key_Space);
    EXPECT_EQ(take().back(), EngineCommand("C2S_SetTimelinePlaying", {{"value", true}})) << "a cursor plays, untracked";
    EXPECT_FALSE(page->playback().active);
    bool closed = false;
    QObject::connect(route, &QObject::destroyed, [&] { closed = true; });
    QTest::keyClick(page, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed || !route->isVisible());
}

TEST_F(PageTest, Screenshots) {
    stereoPeaks();
    auto* page = open();
    ASSERT_TRUE(page);
    page->view().selection = AudioSelection(11.0, 11.8);
    transport([](qm::state::TransportState& t) { t.timelinePlayheadSeconds = 11.4; });
    page->tick();
    QCoreApplication::processEvents();
    const QImage shot = window->grab().toImage();
    shot.save(artifact("audio_editor_stereo.png"));
    // The surface: 28 px ruler on top, 34 px overview at the bottom.
    auto* surface = page->surface();
    EXPECT_EQ(surface->waveRect().top(), 28);
    EXPECT_EQ(surface->height() - surface->waveRect().bottom() - 1, 34);

    controller->viewModel.peakCache.reset();
    surface->update();
    QCoreApplication::processEvents();
    window->grab().save(artifact("audio_editor_loading.png"));
}

TEST(EngineLibraryLink, OpensByAbsolutePathAndChecksWhatItGets) {
    EXPECT_FALSE(EngineLibraryLink::open("libqm_fake_engine_analysis.so", nullptr)) << "a bare name is not searched for";
    auto link = EngineLibraryLink::open(QM_FAKE_ENGINE_ANALYSIS, nullptr);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->renderClipRange("5x", "/nonexistent", 0, 1, true), std::optional<std::string>("Unknown audio source"));
    EXPECT_EQ(link->renderClipRange("13", "/nonexistent", 0, 1, true), std::optional<std::string>("buffer 13 is not loaded"));
    EXPECT_DOUBLE_EQ(*link->zeroCrossing(5, 1.0), 1.005);
    EXPECT_FALSE(link->zeroCrossing(13, 1.0));
    const auto data = link->spectrogram(5, 0, 3);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->columns, 64);
    EXPECT_EQ(data->bytes.size(), 64u * 160u);
    EXPECT_FALSE(link->spectrogram(666, 0, 3)) << "more columns than the block holds are refused";
}

TEST_F(PageTest, SpectrogramThroughTheEngineLibrary) {
    auto link = EngineLibraryLink::open(QM_FAKE_ENGINE_ANALYSIS, nullptr);
    ASSERT_TRUE(link);
    auto* page = open(7, link);
    ASSERT_TRUE(page);
    bool settled = false;
    page->option(QStringLiteral("Spectrogram"))->setChecked(true);
    page->loadSpectrogram([&] { settled = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
    const QImage& image = page->spectrogramImage();
    ASSERT_EQ(image.size(), QSize(64, 160));
    const auto top = heat(1.0), bottom = heat(0.0);
    EXPECT_EQ(image.pixel(0, 0), qRgba(top[0], top[1], top[2], 255)) << "the highest bin on top";
    EXPECT_EQ(image.pixel(0, 159), qRgba(bottom[0], bottom[1], bottom[2], 255));
    EXPECT_TRUE(page->option(QStringLiteral("Spectrogram"))->isChecked());
    window->grab().save(artifact("audio_editor_spectrogram.png"));
}

TEST_F(PageTest, BothSnapsSnapToTheGridAndAltToNothing) {
    stereoPeaks();
    auto* page = open();
    ASSERT_TRUE(page);
    auto* surface = page->surface();
    const auto& v = page->view();
    const int x = 437;
    const double raw = v.clampToClip(v.timeAt(x));
    const qm::audio_edit::TimeMaps maps;
    const double grid = v.clampToClip(qm::audio_edit::snapSecondsToGrid(maps, raw, 60.0 / maps.tempoMap.bpmAtTick(0) / v.secPerPx));
    ASSERT_GT(std::abs(grid - raw), 1e-6) << "the point lies off the grid";
    page->option(QStringLiteral("Snap to grid"))->setChecked(true);
    page->option(QStringLiteral("Snap to zero crossing"))->setChecked(true);
    const auto click = [&](Qt::KeyboardModifiers mods) {
        QTest::mouseClick(surface, Qt::LeftButton, mods, QPoint(x, surface->waveRect().center().y()));
        return page->view().cursor;
    };
    EXPECT_DOUBLE_EQ(click(Qt::NoModifier), grid);
    EXPECT_DOUBLE_EQ(click(Qt::AltModifier), raw);
    page->option(QStringLiteral("Snap to grid"))->setChecked(false);
    const double zero = click(Qt::NoModifier);
    EXPECT_NE(zero, raw) << "the peaks' zero crossing";
    EXPECT_LE(std::abs(zero - raw), 0.03);
}

}  // namespace

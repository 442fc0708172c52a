#include "transport/tests/studio_rig.h"
#include "tracks/compact_knob.h"
#include "tracks/midi_track_menu.h"
#include "tracks/tests/fakes.h"
#include "tracks/track_rows.h"
#include "tracks/tracks_panel.h"
#include "tracks/tracks_providers.h"

#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <numbers>

using namespace qm::tracks;
using qm::test::sentLines;
using qm::test::StudioRig;
namespace proto = qm::protocol;
namespace state = qm::state;
namespace midi = qm::midi;

namespace {

void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Press at `from`, move in steps to `to` (widget coordinates), release there.
void drag(QWidget* w, QPoint from, QPoint to, bool release = true) {
    sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) sendMouse(w, QEvent::MouseMove, from + (to - from) * i / 4, Qt::LeftButton);
    if (release) sendMouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

bool near(QColor got, quint32 want, int tolerance = 6) {
    const QColor w = QColor::fromRgba(want);
    return std::abs(got.red() - w.red()) + std::abs(got.green() - w.green()) + std::abs(got.blue() - w.blue()) <= tolerance;
}

struct KnobProbe {
    std::vector<double> commits, live;
    std::unique_ptr<CompactKnob> knob;
    KnobProbe(double min, double max, double value, int decimals) {
        qm::test::app();
        knob = std::make_unique<CompactKnob>(CompactKnob::Props{
            QStringLiteral("G"), min, max, value, [decimals](double v) { return QString::number(v, 'f', decimals); },
            [this](double v) { live.push_back(v); }, [this](double v) { commits.push_back(v); }});
        knob->show();
        QApplication::setActiveWindow(knob.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(knob.get()));
        // The activated window focuses the number box; leaving it commits what it shows.
        if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
        commits.clear();
    }
};

}  // namespace

TEST(CompactKnob, MathGesturesAndTypedValues) {
    const double pi = std::numbers::pi;
    EXPECT_DOUBLE_EQ(KnobMath::angle(-100, -100, 100), -pi / 2 - 3 * pi / 4);
    EXPECT_DOUBLE_EQ(KnobMath::angle(100, -100, 100), -pi / 2 + 3 * pi / 4);
    EXPECT_NEAR(KnobMath::angle(12, -70, 12) * 180 / pi + 90, 39.5, 0.1);
    EXPECT_NEAR(KnobMath::angle(-70, -70, 12) * 180 / pi + 90, -230.5, 0.1);
    EXPECT_DOUBLE_EQ(KnobMath::angle(5, 5, 5), -pi / 2);

    struct Case {
        const char* what;
        double min, max, value;
        int decimals;
        std::function<void(KnobProbe&)> act;
        std::vector<double> commits;
    };
    auto type = [](const char* text) {
        return [text](KnobProbe& k) {
            k.knob->box()->setFocus();
            k.knob->box()->setText(QString::fromLatin1(text));
            k.knob->box()->clearFocus();
        };
    };
    const std::vector<Case> cases = {
        {"shift+up at 95", -100, 100, 95, 0, [](auto& k) { QTest::keyClick(k.knob->dial(), Qt::Key_Up, Qt::ShiftModifier); }, {100}},
        {"up at the bound", -100, 100, 100, 0, [](auto& k) { QTest::keyClick(k.knob->dial(), Qt::Key_Right); }, {100}},
        {"down", -100, 100, 0, 0, [](auto& k) { QTest::keyClick(k.knob->dial(), Qt::Key_Down); }, {-2}},
        {"comma", -70, 12, 0, 1, type("1,5"), {1.5}},
        {"huge", -70, 12, 0, 1, type("1e9"), {12}},
        {"emptied box", -70, 12, 0, 1, type(""), {}},
        {"escape", -70, 12, -3.27, 1,
         [](auto& k) {
             k.knob->box()->setFocus();
             k.knob->box()->setText(QStringLiteral("5"));
             QTest::keyClick(k.knob->box(), Qt::Key_Escape);
         },
         {-3.3}},
        {"200 px up from min", -70, 12, -70, 1, [](auto& k) { drag(k.knob->dial(), {15, 250}, {15, 50}); }, {12}},
        {"past the end and back", -100, 100, -100, 0, [](auto& k) { drag(k.knob->dial(), {15, 400}, {15, 0}); }, {100}},
        {"a click", -70, 12, 0, 1,
         [](auto& k) {
             sendMouse(k.knob->dial(), QEvent::MouseButtonPress, {15, 15}, Qt::LeftButton);
             sendMouse(k.knob->dial(), QEvent::MouseButtonRelease, {15, 15}, Qt::NoButton);
         },
         {}},
        {"horizontal wheel", -100, 100, 40, 0,
         [](auto& k) {
             QWheelEvent e(QPointF(15, 15), QPointF(k.knob->dial()->mapToGlobal(QPoint(15, 15))), QPoint(), QPoint(120, 0), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(k.knob->dial(), &e);
         },
         {40}},
        {"wheel down lowers", -100, 100, 40, 0,
         [](auto& k) {
             QWheelEvent e(QPointF(15, 15), QPointF(k.knob->dial()->mapToGlobal(QPoint(15, 15))), QPoint(), QPoint(0, -120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(k.knob->dial(), &e);
         },
         {38}},
        {"out of range shown clamped", -100, 100, 500, 0, [](auto& k) { QTest::keyClick(k.knob->dial(), Qt::Key_Left); }, {98}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KnobProbe k(c.min, c.max, c.value, c.decimals);
        c.act(k);
        ASSERT_EQ(k.commits.size(), c.commits.size());
        for (std::size_t i = 0; i < c.commits.size(); ++i) EXPECT_NEAR(k.commits[i], c.commits[i], 1e-9);
    }
    // The emptied box shows the value again; a rebuild during a drag does not move the knob.
    KnobProbe k(-100, 100, 10, 0);
    k.knob->box()->setFocus();
    k.knob->box()->setText(QString());
    k.knob->box()->clearFocus();
    EXPECT_EQ(k.knob->box()->text(), QStringLiteral("10"));
    drag(k.knob->dial(), {15, 100}, {15, 80}, false);
    k.knob->setOwnerValue(-50);
    EXPECT_DOUBLE_EQ(k.knob->value(), 30);
    sendMouse(k.knob->dial(), QEvent::MouseButtonRelease, {15, 80}, Qt::NoButton);
    k.knob->setOwnerValue(-50);
    EXPECT_DOUBLE_EQ(k.knob->value(), -50);
}

// ---------------------------------------------------------------------------------------------

namespace {

proto::TrackInfoDto track(std::uint32_t id, std::string name, std::uint32_t order, bool builtIn = false) {
    return test::trackInfo(id, std::move(name), order, builtIn, 165);
}

struct PanelRig : StudioRig {
    std::shared_ptr<test::FakeMidiSession> session = std::make_shared<test::FakeMidiSession>(history());
    std::shared_ptr<test::FakeArrangement> arrangement = std::make_shared<test::FakeArrangement>();
    std::shared_ptr<test::FakeAmbient> ambient = std::make_shared<test::FakeAmbient>();
    std::shared_ptr<MidiMenuServices> services = std::make_shared<MidiMenuServices>();
    std::unique_ptr<QWidget> window;
    TracksPanel* panel = nullptr;

    explicit PanelRig(std::vector<proto::TrackInfoDto> tracks = {track(1, "Voice", 0), track(2, "Guitar", 1), track(3, "Keys", 2),
                                                                 track(90, "Master", 1000000, true)}) {
        container.overrideWith(midiTrackSessionProvider, std::shared_ptr<MidiTrackSession>(session));
        container.overrideWith(midiArrangementProvider, std::shared_ptr<MidiArrangement>(arrangement));
        container.overrideWith(ambientInstrumentProvider, std::shared_ptr<AmbientInstrument>(ambient));
        container.overrideWith(midiMenuServicesProvider, services);
        setTracks(std::move(tracks));
        edit([](state::AppState& s) {
            s.buses = state::copyWith(s.buses, [](state::BusesState& b) {
                proto::BusInfoDto master, reverb;
                master.id = 100;
                master.name = "Master";
                reverb.id = 101;
                reverb.name = "Reverb";
                reverb.order = 5;
                b.buses = std::make_shared<const std::vector<proto::BusInfoDto>>(std::vector{master, reverb});
            });
        });
    }
    void show(int height = 1400) {
        window = std::make_unique<QWidget>();
        window->resize(800, height);
        panel = new TracksPanel(container, window.get());
        panel->setGeometry(0, 0, 220, height);
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QApplication::processEvents();
    }
    void setTracks(std::vector<proto::TrackInfoDto> list) {
        edit([&](state::AppState& s) {
            s.tracks = state::copyWith(s.tracks, [&](state::TracksState& t) {
                t.tracks = std::make_shared<const std::vector<proto::TrackInfoDto>>(std::move(list));
            });
        });
        QApplication::processEvents();
    }
    std::vector<std::string> rowKeys() {
        std::vector<std::string> out;
        for (auto* w : panel->rows()) out.push_back(w->objectName().toStdString());
        return out;
    }
    TrackRow* trackRow(std::uint32_t id) { return qobject_cast<TrackRow*>(panel->row("track:" + std::to_string(id))); }
};

qm::timeline::NoteClip noteClip(std::int64_t id) {
    qm::timeline::NoteClip c;
    c.id = id;
    c.duration = 4;
    c.notes.push_back({0.0, 1.0, 60, 0.8, qm::timeline::NoteLayer::pad, false});
    return c;
}

}  // namespace

TEST(TracksPanel, OrderInstrumentRowAndEditAsMidi) {
    PanelRig rig({track(1, "Voice", 0), track(2, "Guitar", 1), track(90, "Master", 1000000, true)});
    rig.session->addTrack("Synth");
    rig.ambient->track = AmbientInstrumentTrack{"", {noteClip(1), noteClip(2), noteClip(3)}, 0, 0, false, 1.0};
    rig.show();
    EXPECT_EQ(rig.rowKeys(), (std::vector<std::string>{"track:1", "track:2", "midi:1", "bus:100", "bus:101", "track:90", "instrument", "add-track"}));
    auto* instrument = qobject_cast<InstrumentTrackRow*>(rig.panel->row("instrument"));
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->summary()->text(), QStringLiteral("generated  -  3 clip(s)"));
    // "M" mutes the instrument and turns orange.
    auto* mute = instrument->findChild<QWidget*>(QStringLiteral("instrument-mute"));
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_TRUE(rig.ambient->track->muted);
    EXPECT_TRUE(near(mute->grab().toImage().pixelColor(mute->width() / 2, 3), 0xFFD98B2B, 12));
    EXPECT_EQ(mute->toolTip(), QStringLiteral("Unmute"));

    rig.panel->editAsMidi();
    QApplication::processEvents();
    EXPECT_EQ(rig.history().undoLabels(), std::vector<std::string>{"Edit as MIDI"});
    EXPECT_EQ(rig.session->project()->tracks.back()->name, "Ambient notes");
    EXPECT_FALSE(rig.ambient->track);  // no automation and no lanes: the instrument track goes
    EXPECT_EQ(rig.rowKeys(), (std::vector<std::string>{"track:1", "track:2", "midi:1", "midi:2", "bus:100", "bus:101", "track:90", "add-track"}));
    rig.history().undo();
    ASSERT_TRUE(rig.ambient->track);
    EXPECT_EQ(rig.ambient->track->noteClips.size(), 3u);
    EXPECT_EQ(rig.session->project()->tracks.size(), 1u);

    // A press on an audio row clears the arrangement's MIDI track selection.
    const int before = rig.arrangement->trackSelections;
    QTest::mouseClick(rig.trackRow(2)->frame(), Qt::LeftButton, {}, QPoint(100, 3));
    EXPECT_EQ(rig.arrangement->trackSelections, before + 1);
    EXPECT_FALSE(rig.arrangement->selectedTrack);
    EXPECT_EQ(sentLines(*rig.connection).back(), "C2S_SelectTrack {trackIndex: 1}");
}

TEST(TracksPanel, HeaderControlsSendThroughTheRows) {
    PanelRig rig;
    rig.show();
    auto* row = rig.trackRow(2);
    ASSERT_TRUE(row);
    // Rename: double-click, a pasted line break turns into a space, Enter submits.
    QTest::mouseDClick(row->name()->label(), Qt::LeftButton);
    ASSERT_TRUE(row->name()->editing());
    row->name()->field()->selectAll();
    QTest::keyClicks(row->name()->field(), QStringLiteral("Bass"));
    row->name()->field()->insert(QStringLiteral("\nline"));
    Q_EMIT row->name()->field()->textEdited(row->name()->field()->text());
    EXPECT_EQ(row->name()->field()->text(), QStringLiteral("Bass line"));
    QTest::keyClick(row->name()->field(), Qt::Key_Return);
    QTest::mouseClick(row->control("track-mute"), Qt::LeftButton);
    QTest::mouseClick(row->control("track-arm"), Qt::LeftButton);
    EXPECT_EQ(sentLines(*rig.connection), (std::vector<std::string>{"C2S_SetTrackName {trackIndex: 1, name: Bass line}",
                                                                    "C2S_SetTrackMuted {trackIndex: 1, value: true}", "C2S_ArmTrack {trackIndex: 1}"}));
    EXPECT_EQ(rig.history().undoLabels(), (std::vector<std::string>{"Rename Track", "Mute Track", "Record Arm"}));

    // Pan Edit twice: two local steps, the lane as it was.
    auto* panEdit = row->control("pan-edit");
    QTest::mouseClick(panEdit, Qt::LeftButton);
    EXPECT_EQ(row->frame()->height(), 165 + 52);
    QTest::mouseClick(panEdit, Qt::LeftButton);
    EXPECT_EQ(rig.history().undoLabels().back(), "Collapse Pan Lane");
    EXPECT_EQ(rig.history().undoLabels()[3], "Expand Pan Lane");
    EXPECT_EQ(row->frame()->height(), 165);

    // Resize through the handle; an engine height of 140 shows as 165.
    auto* handle = row->frame()->resizeHandle();
    const auto at = rig.connection->sent.size();
    drag(handle, {20, 3}, {20, 503});
    EXPECT_EQ(sentLines(*rig.connection, at), std::vector<std::string>{"C2S_SetTrackHeight {trackIndex: 1, heightPx: 320}"});
    EXPECT_EQ(row->frame()->height(), 320);
    auto list = *rig.store().state()->tracks->tracks;
    list[0].heightPx = 140;
    rig.setTracks(list);
    EXPECT_EQ(rig.trackRow(1)->frame()->height(), 165);
}

TEST(TracksPanel, ReorderDragAndScreenshot) {
    PanelRig rig;
    rig.session->addTrack("Synth");
    rig.edit([](state::AppState& s) { s.tracks = state::copyWith(s.tracks, [](state::TracksState& t) { t.selectedIndex = 1; }); });
    rig.show();
    auto* first = rig.trackRow(1);
    auto* third = rig.trackRow(3);
    auto* handle = first->findChild<QWidget*>(QStringLiteral("drag-handle"));
    ASSERT_TRUE(handle);
    const QPoint start(5, 5);
    const QPoint thirdLower = handle->mapFromGlobal(third->frame()->mapToGlobal(QPoint(50, third->frame()->height() * 3 / 4)));
    drag(handle, start, thirdLower, false);
    auto* controller = rig.panel->reorder();
    ASSERT_TRUE(controller->draggingKey());
    int faded = 0;
    for (auto id : {1, 2, 3}) faded += rig.trackRow(std::uint32_t(id))->frame()->shownOpacity() < 1 ? 1 : 0;
    EXPECT_EQ(faded, 1);
    EXPECT_DOUBLE_EQ(first->frame()->shownOpacity(), 0.4);
    EXPECT_EQ(rig.panel->findChildren<DropIndicatorLine*>().size(), 1u);
    ASSERT_TRUE(rig.panel->indicator()->isVisible());
    EXPECT_EQ(rig.panel->indicator()->geometry().top() + 2,
              third->frame()->mapTo(rig.panel->indicator()->parentWidget(), QPoint(0, third->frame()->height())).y());
    QImage shot = rig.window->grab().toImage();
    const QPoint line = rig.panel->indicator()->mapTo(rig.window.get(), rig.panel->indicator()->rect().center());
    EXPECT_TRUE(near(shot.pixelColor(line), 0xFF6AA8FF)) << std::hex << shot.pixel(line);
    sendMouse(handle, QEvent::MouseButtonRelease, thirdLower, Qt::NoButton);
    EXPECT_EQ(sentLines(*rig.connection), std::vector<std::string>{"C2S_ReorderRow {isBus: false, id: 1, toIndex: 2}"});
    EXPECT_EQ(rig.history().undoLabels(), std::vector<std::string>{"Reorder Track"});
    EXPECT_FALSE(rig.panel->indicator()->isVisible());
    EXPECT_DOUBLE_EQ(first->frame()->shownOpacity(), 1.0);

    // Over the built-in rows: the indicator sits at the top of the first of them.
    auto* lastBuiltIn = rig.panel->row("track:90");
    drag(handle, start, handle->mapFromGlobal(lastBuiltIn->mapToGlobal(QPoint(50, 30))), false);
    ASSERT_TRUE(controller->target());
    EXPECT_EQ(controller->target()->lineKey, "bus:100");
    EXPECT_TRUE(controller->target()->lineAtTop);
    controller->cancel();
    // Above the middle of the second, or onto its own lower half: nothing is sent.
    const auto sent = rig.connection->sent.size();
    drag(handle, start, handle->mapFromGlobal(rig.trackRow(2)->frame()->mapToGlobal(QPoint(50, 20))));
    drag(handle, start, handle->mapFromGlobal(first->frame()->mapToGlobal(QPoint(50, first->frame()->height() - 20))));
    EXPECT_EQ(rig.connection->sent.size(), sent);

    // The column: 220 px on 0xFF1E1E22; audio, MIDI and pinned rows and the add button; the
    // selected row outlined in white.
    QApplication::processEvents();
    EXPECT_EQ(rig.rowKeys(), (std::vector<std::string>{"track:1", "track:2", "track:3", "midi:1", "bus:100", "bus:101", "track:90", "add-track"}));
    shot = rig.window->grab().toImage();
    shot.save(QStringLiteral(QM_BINARY_DIR "/tracks_column.png"));
    EXPECT_EQ(rig.panel->width(), 220);
    auto* add = rig.panel->row("add-track");
    const QPoint below = add->mapTo(rig.window.get(), QPoint(add->width() / 2, add->height() + 20));
    EXPECT_TRUE(near(shot.pixelColor(below), 0xFF1E1E22, 0)) << std::hex << shot.pixel(below);
    const auto* selected = rig.trackRow(2)->frame();
    const QPoint edge = selected->mapTo(rig.window.get(), QPoint(0, selected->height() / 2));
    EXPECT_TRUE(near(shot.pixelColor(edge), 0xFFFFFFFF, 12)) << std::hex << shot.pixel(edge);
    const auto* other = rig.trackRow(3)->frame();
    const QPoint otherEdge = other->mapTo(rig.window.get(), QPoint(0, other->height() / 2));
    EXPECT_FALSE(near(shot.pixelColor(otherEdge), 0xFFFFFFFF, 60));
}

TEST(MidiTrackMenu, EntriesAndActions) {
    PanelRig rig;
    const auto only = rig.session->addTrack("Lead", [](midi::MidiTrack& t) { t.midiFx = {"a", "b", "c"}; });
    rig.services->playheadSeconds = [] { return 11000.0 / 960 * 0.5; };  // tick 11000 at 120 bpm
    std::vector<std::string> said;
    rig.services->say = [&](const std::string& t) { said.push_back(t); };
    MidiTrackMenu menu(rig.session, rig.arrangement, rig.services, only->id);
    auto find = [&](const std::string& value) -> std::optional<MidiMenuEntry> {
        for (const auto& e : menu.entries())
            if (e.value == value) return e;
        return std::nullopt;
    };
    EXPECT_FALSE(find("up")->enabled);
    EXPECT_FALSE(find("down")->enabled);
    EXPECT_EQ(find("fx")->text, QStringLiteral("MIDI effects (3)..."));
    EXPECT_FALSE(find("drums"));
    EXPECT_TRUE(find("freeze"));
    EXPECT_FALSE(find("unfreeze"));

    menu.choose("clip");
    EXPECT_EQ(rig.session->edits, std::vector<std::string>{"clip 1 at 11520"});
    EXPECT_EQ(rig.arrangement->selected, std::vector<std::int64_t>{77});

    const auto drums = rig.session->addTrack("Kit", [](midi::MidiTrack& t) {
        t.slotId = "drums";
        t.freeze = midi::MidiFreeze{};
    });
    MidiTrackMenu second(rig.session, rig.arrangement, rig.services, drums->id);
    std::vector<std::string> values;
    for (const auto& e : second.entries()) values.push_back(e.value);
    EXPECT_EQ(values, (std::vector<std::string>{"rename", "colour", "instrument", "drums", "stepseq", "fx", "clip", "", "up", "down", "",
                                                "unfreeze", "flatten", "bounce", "bounceReplace", "", "exportTrack", "exportAll", "exportEach", "",
                                                "delete"}));
    EXPECT_TRUE(second.entries()[8].enabled);  // up: it is the second track
    EXPECT_FALSE(second.entries()[9].enabled);
    EXPECT_EQ(second.entries()[11].text, QStringLiteral("Unfreeze (play the MIDI again)"));

    // Rename: an empty answer changes nothing; the freeze message shows only while the menu lives.
    std::function<void(std::optional<QString>)> answer;
    rig.services->promptText = [&](const QString&, const QString&, auto done) { answer = done; };
    second.choose("rename");
    answer(QString());
    second.choose("rename");
    answer(QStringLiteral("Drums"));
    MidiMenuServices::Done finish;
    rig.services->freeze = [&](std::int64_t, std::optional<midi::FreezeOptions>, MidiMenuServices::Done done) { finish = done; };
    {
        MidiTrackMenu gone(rig.session, rig.arrangement, rig.services, only->id);
        gone.choose("freeze");
    }
    finish(std::string("Frozen"));
    menu.choose("freeze");
    finish(std::string("Frozen"));
    EXPECT_EQ(said, std::vector<std::string>{"Frozen"});
    EXPECT_EQ(rig.session->edits.back(), "rename 2 Drums");
}

TEST(KnobPainter, RingAndPointerColours) {
    qm::test::app();
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        KnobPainter::paint(p, QRectF(0, 0, 60, 60), -std::numbers::pi / 2);  // straight up
    }
    // The ring on the face's edge (radius 28), the pointer half way up from the centre.
    EXPECT_TRUE(near(image.pixelColor(30 + 28, 30), 0xFF3A3A42, 12)) << std::hex << image.pixel(58, 30);
    EXPECT_TRUE(near(image.pixelColor(30, 30 - 13), 0xFF4C8BC4, 12)) << std::hex << image.pixel(30, 17);
    EXPECT_FALSE(near(image.pixelColor(30, 30 + 13), 0xFF4C8BC4, 60));  // nothing below the centre
}

TEST(MiniSelect, CaptionOnlyWhereItFitsAndNoRepeatedChoice) {
    qm::test::app();
    std::vector<std::string> picked;
    MiniSelect select({QStringLiteral("Bus"), {{"0", QStringLiteral("Master")}, {"1", QStringLiteral("Reverb")}}, "0",
                       [&](const std::string& v) { picked.push_back(v); }, QStringLiteral("Audio destination bus")});
    EXPECT_TRUE(select.captionFits(-1));
    EXPECT_TRUE(select.captionFits(400));
    EXPECT_FALSE(select.captionFits(40));
    select.choose(0);  // already selected
    select.choose(1);
    EXPECT_EQ(picked, std::vector<std::string>{"1"});
    select.setOptionsAndValue({{"0", QStringLiteral("Master")}}, "7");  // a bus that is not listed
    EXPECT_EQ(select.selectedIndex(), -1);
}

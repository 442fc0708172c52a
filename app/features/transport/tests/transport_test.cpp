#include "transport/tests/studio_rig.h"
#include "transport/hardware_keyboard.h"
#include "transport/text_focus.h"
#include "transport/transport_bar.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace qm::transport;
using qm::test::StudioRig;

namespace {

// The focused widget: counts the keys that reach it.
class KeySink : public QWidget {
public:
    KeySink() { setFocusPolicy(Qt::StrongFocus); }
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

struct KeysRig : StudioRig {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::vector<TransportKeyboardHandler*> handlers;
    KeySink* sink = new KeySink;
    QLineEdit* field = new QLineEdit;

    KeysRig() {
        auto* layout = new QVBoxLayout(window.get());
        auto actions = [this] { return container.read(transportActionsProvider); };
        // The timeline and the editor's key wrapper each mount one.
        for (int i = 0; i < 2; ++i) {
            handlers.push_back(new TransportKeyboardHandler(actions, new QWidget));
            layout->addWidget(handlers.back());
        }
        layout->addWidget(sink);
        layout->addWidget(field);
        window->resize(300, 200);
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        sink->setFocus();
    }
    // One key press delivered to the window, as the window system delivers it; answers whether
    // the transport took it (the focused widget did not see it).
    bool press(int key, Qt::KeyboardModifiers mods = {}, bool repeat = false) {
        const int before = sink->keys;
        QKeyEvent e(QEvent::KeyPress, key, mods, QString(), repeat);
        QCoreApplication::sendEvent(window->windowHandle(), &e);
        return sink->keys == before;
    }
    std::vector<std::string> sentSince(std::size_t from) const {
        std::vector<std::string> names;
        for (auto i = from; i < connection->sent.size(); ++i) names.push_back(connection->sent[i].first);
        return names;
    }
};

}  // namespace

TEST(TransportKeys, TheKeyTable) {
    KeysRig rig;
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        bool repeat;
        bool recording;
        bool handled;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"numpad enter", Qt::Key_Enter, Qt::KeypadModifier, false, false, true, {"C2S_StartRecording"}},
        {"shift space", Qt::Key_Space, Qt::ShiftModifier, false, false, true, {"C2S_StartRecording"}},
        {"numpad enter while recording", Qt::Key_Enter, Qt::KeypadModifier, false, true, false, {}},
        {"shift space while recording", Qt::Key_Space, Qt::ShiftModifier, false, true, false, {}},
        {"space stops recording", Qt::Key_Space, {}, false, true, true, {"C2S_StopRecording"}},
        {"space toggles play", Qt::Key_Space, {}, false, false, true, {"C2S_SetTimelinePlaying"}},
        {"auto-repeat", Qt::Key_Space, {}, true, false, false, {}},
        {"numpad enter auto-repeat", Qt::Key_Enter, Qt::KeypadModifier, true, false, false, {}},
        {"ctrl space", Qt::Key_Space, Qt::ControlModifier, false, false, false, {}},
        {"alt space", Qt::Key_Space, Qt::AltModifier, false, false, false, {}},
        {"meta space", Qt::Key_Space, Qt::MetaModifier, false, false, false, {}},
        {"return", Qt::Key_Return, {}, false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig.setTransport(true, c.recording);
        const auto before = rig.connection->sent.size();
        EXPECT_EQ(rig.press(c.key, c.mods, c.repeat), c.handled);
        EXPECT_EQ(rig.sentSince(before), c.sent);
    }
}

TEST(TransportKeys, OneResultPerEventAcrossHandlers) {
    KeysRig rig;
    rig.setTransport(true, false);
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Space, Qt::ShiftModifier);
    const std::uint64_t stamp = 987654;
    EXPECT_TRUE(rig.handlers[0]->handle(e, stamp));
    EXPECT_TRUE(rig.handlers[1]->handle(e, stamp));
    EXPECT_EQ(rig.sentSince(0), std::vector<std::string>{"C2S_StartRecording"});
    // The same event object with a new stamp is a new key event.
    EXPECT_TRUE(rig.handlers[1]->handle(e, stamp + 1));
    EXPECT_EQ(rig.sentSince(0).size(), 2u);
}

TEST(TransportKeys, NothingWithoutEngineProjectOrWithTextFocus) {
    KeysRig rig;
    rig.setTransport(false, false);
    EXPECT_FALSE(rig.press(Qt::Key_Space, Qt::ShiftModifier));
    rig.setTransport(true, false, std::nullopt);
    EXPECT_FALSE(rig.press(Qt::Key_Space, Qt::ShiftModifier));
    rig.setTransport(true, false, "");
    EXPECT_FALSE(rig.press(Qt::Key_Enter, Qt::KeypadModifier));
    rig.setTransport(true, false);
    rig.field->setFocus();
    ASSERT_TRUE(isTextInputFocused());
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" "));
    QCoreApplication::sendEvent(rig.window->windowHandle(), &e);
    EXPECT_EQ(rig.field->text(), QStringLiteral(" "));
    EXPECT_TRUE(rig.connection->sent.empty());
    // The audio editor takes Space first when it wants it.
    rig.sink->setFocus();
    int editorCalls = 0;
    audioEditorSpaceHandler() = [&](bool) { return ++editorCalls > 0; };
    EXPECT_TRUE(rig.press(Qt::Key_Space));
    audioEditorSpaceHandler() = nullptr;
    EXPECT_EQ(editorCalls, 1);
    EXPECT_TRUE(rig.connection->sent.empty());
}

TEST(TransportActions, RedoHoldAndHints) {
    StudioRig rig;
    auto bar = std::make_unique<TransportBar>(rig.container);
    bar->resize(1400, 80);
    bar->show();
    rig.setTransport(true, true);
    auto* roll = bar->button("transport-redoRoll");
    ASSERT_TRUE(roll);
    EXPECT_EQ(roll->props().label, QStringLiteral("Redo Roll"));
    EXPECT_TRUE(roll->props().enabled);
    QTest::mousePress(roll, Qt::LeftButton);
    QTest::mousePress(bar->button("transport-redo"), Qt::LeftButton);  // a second pointer while held
    // Recording stops while held: the buttons turn disabled, the release still ends the hold.
    rig.setTransport(true, false);
    EXPECT_FALSE(roll->props().enabled);
    QTest::mouseRelease(roll, Qt::LeftButton);
    QTest::mouseRelease(roll, Qt::LeftButton);
    EXPECT_EQ(rig.sentNames(), (std::vector<std::string>{"C2S_RedoTakeWithRoll", "C2S_BadTakeUp"}));

    // Recording with no track, then with tracks none of which is armed: each hint lasts 4 s.
    auto& actions = *rig.container.read(transportActionsProvider);
    actions.startRecording();
    ASSERT_TRUE(bar->hint());
    EXPECT_EQ(bar->hint()->text().toStdString(), kHintNoTracks);
    EXPECT_EQ(bar->hint()->timer()->interval(), 4000);
    EXPECT_TRUE(bar->hint()->timer()->isActive());
    rig.edit([](qm::state::AppState& s) {
        s.tracks = qm::state::copyWith(s.tracks, [](qm::state::TracksState& t) {
            t.tracks = std::make_shared<const std::vector<qm::protocol::TrackInfoDto>>(2);
        });
    });
    actions.startRecording();
    auto* second = bar->hint();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text().toStdString(), kHintNoArmed);
    EXPECT_TRUE(second->timer()->isActive());
    QMetaObject::invokeMethod(second->timer(), "timeout");
    EXPECT_FALSE(actions.hint());
    EXPECT_FALSE(bar->hint());
    EXPECT_EQ(rig.sentNames().back(), "C2S_StartRecording");
}

TEST(TransportButton, ColoursOpacityAndPixels) {
    qm::test::app();
    using P = TransportButton::Props;
    struct Case {
        const char* what;
        P props;
        quint32 fill;
        double opacity;
    };
    const std::vector<Case> cases = {
        {"good take", P{.label = QStringLiteral("Good Take"), .kind = TransportButtonKind::goodTake}, 0xFF244A3C, 1.0},
        {"redo hold", P{.label = QStringLiteral("Redo"), .kind = TransportButtonKind::redoTake}, 0xFF4A3A24, 1.0},
        {"active record", P{.icon = QStringLiteral("\u25CF"), .active = true}, 0xFFA32E42, 1.0},
        {"disabled icon", P{.icon = QStringLiteral("\u25B6"), .enabled = false}, 0xFF34373E, 0.35},
        {"disabled icon and label", P{.label = QStringLiteral("Go"), .icon = QStringLiteral("\u25B6"), .enabled = false}, 0xFF34373E, 0.45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransportButton b(c.props);
        b.resize(b.sizeHint());
        EXPECT_EQ(b.colors().fill.rgba(), c.fill);
        EXPECT_DOUBLE_EQ(b.shownOpacity(), c.opacity);
        if (c.opacity == 1.0) {
            const QImage shot = b.grab().toImage();
            // Inside the border, away from the caption: the fill under the studio sheen.
            const QColor got = shot.pixelColor(4, shot.height() / 2), want = QColor::fromRgba(c.fill);
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()), 9)
                << std::hex << got.rgba();
        }
    }
    P flashing{.label = QStringLiteral("Play"), .flash = 1.0};
    EXPECT_EQ(TransportButton::colorsFor(flashing, false).fill.rgba(), 0xFFE5686Fu);
    EXPECT_EQ(TransportButton(P{.label = QStringLiteral("x"), .icon = QStringLiteral("y")}).sizeHint().height(), 36);
}

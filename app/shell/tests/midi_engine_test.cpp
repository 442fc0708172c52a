// The MIDI document against the real engine program on the null audio device: the app's
// connection, MIDI session and bridge push it, read it back, save it with the project, play it,
// and take each project's own document when projects are opened.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

#include "connection/supervisor/engine_supervisor.h"
#include "connection/ws_engine_connection.h"
#include "state/app_providers.h"
#include "state/midi_session_provider.h"
#include "test_support.h"
#include "wiring/app_wiring.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>

using namespace qm::connection;
using qmtest::waitUntil;
namespace st = qm::state;
namespace midi = qm::midi;
namespace proto = qm::protocol;

namespace {

// A clip holding `count` notes from C4 up, a sixteenth apart; a single note lasts two bars.
midi::MidiClipPtr clipWithNotes(const midi::MidiClip& clip, int count) {
    return clip.copyWith([&](midi::MidiClip::Fields& f) {
        f.notes.clear();
        for (int i = 0; i < count; ++i) {
            midi::MidiNote n;
            n.id = i + 1;
            n.startTick = i * 240;
            n.lenTick = count == 1 ? 7680 : 240;
            n.pitch = 60 + i % 24;
            f.notes.push_back(n);
        }
        f.lenTick = std::max<std::int64_t>(f.lenTick, count * 240);
    });
}

// Where two long texts first differ, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "";
    return "at " + std::to_string(i) + ": \"" + a.substr(i, 60) + "\" vs \"" + b.substr(i, 60) + "\"";
}

std::string readFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The engine program on the null audio device, and the app's container wired to it over the
// app's real connection, with its MIDI session.
class MidiEngine : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::app();
        sup = std::make_unique<EngineSupervisor>();
        const auto target = qmtest::startPrivateEngine(*sup, dir.path(), "midi-engine-test", QM_ENGINE_PROGRAM);
        ASSERT_TRUE(target.has_value()) << sup->outputLog().tail().toStdString();
        container = std::make_unique<st::ProviderContainer>();
        connection = std::make_shared<WsEngineConnection>(*target, [](const std::string&) {});
        link = qm::wiring::wireApp(*container, connection);
        connection->connect();
        ASSERT_TRUE(waitUntil([&] { return connection->isConnected() && connection->state().protocolVersionOk; }, 10000));
        session = container->read(st::midiSessionProvider);
    }
    void TearDown() override {
        if (connection) connection->disconnect();
        session.reset();
        link.reset();
        container.reset();
        connection.reset();
        if (!sup) return;
        bool stopped = false;
        sup->stop([&] { stopped = true; });
        EXPECT_TRUE(waitUntil([&] { return stopped; }, 5000));
    }

    QTemporaryDir dir;
    std::unique_ptr<EngineSupervisor> sup;
    std::unique_ptr<st::ProviderContainer> container;
    std::shared_ptr<WsEngineConnection> connection;
    std::shared_ptr<st::EngineStoreLink> link;
    std::shared_ptr<midi::MidiSession> session;
};

TEST_F(MidiEngine, TheDocumentTravelsSavesAndReloadsPerProject) {
    const QByteArray d = dir.path().toUtf8();
    {
        auto dispatcher = container->read(st::commandDispatcherProvider);
        std::vector<std::string> errors;
        std::vector<std::pair<int, bool>> ops;
        connection->messages().listen([&](const proto::MessagePtr& m) {
            if (m && m->type() == proto::MessageType::S2C_Error)
                errors.push_back(static_cast<const proto::S2C_Error&>(*m).message);
            if (m && m->type() == proto::MessageType::S2C_ProjectOpResult) {
                const auto& r = static_cast<const proto::S2C_ProjectOpResult&>(*m);
                ops.emplace_back(r.op, r.ok);
            }
        });
        const auto fetch = [&]() -> midi::MidiProjectPtr {
            std::optional<midi::MidiProjectPtr> got;
            session->bridge().fetchEngineProject([&](midi::MidiProjectPtr p) { got = p; });
            EXPECT_TRUE(waitUntil([&] { return got.has_value(); }, 10000)) << "no MIDI project from the engine";
            return got.value_or(nullptr);
        };

        // A large document (about 200 KB) goes after the quiet spell and comes back the same.
        const auto clip = session->addEmptyClip(0);
        const auto withNotes = [&](int count) {
            session->setLive(session->project()->copyWith([&](midi::MidiProject& p) {
                p.clips = {clipWithNotes(*clip, count)};
                p.nextId = std::max<std::int64_t>(count, clip->id()) + 1;  // one counter for every id
            }));
            session->endLive("Notes");
        };
        withNotes(6500);
        const std::string sent = session->project()->encode();
        EXPECT_GT(sent.size(), 200000u);
        ASSERT_TRUE(waitUntil([&] { return session->bridge().pushedCurrent(); }, 5000));
        midi::MidiProjectPtr back = fetch();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(firstDifference(back->encode(), sent), "");

        // A document that is not JSON draws an error; the engine keeps the one it had.
        proto::C2S_SetMidiProject bad;
        bad.json = "{not json";
        ASSERT_TRUE(connection->sendMessage(bad));
        ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }, 10000));
        back = fetch();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(firstDifference(back->encode(), sent), "");

        // One C4 note in project A, saved; project B saved without MIDI.
        withNotes(1);
        const std::string withNote = session->project()->encode();
        ASSERT_TRUE(waitUntil([&] { return session->bridge().pushedCurrent(); }, 5000));
        // Played, the note is heard on the master with no audio clip anywhere.
        bool heard = false;
        double peak = -1000.0;
        int meterCount = 0;
        const int meters = connection->allMessages().listen([&](const proto::MessagePtr& m) {
            if (m && m->type() == proto::MessageType::S2C_MeterUpdate) {
                const auto& meter = static_cast<const proto::S2C_MeterUpdate&>(*m);
                peak = std::max(peak, meter.momentaryLufs);
                ++meterCount;
                heard = heard || meter.momentaryLufs > -60.0;
            }
        });
        ASSERT_TRUE(dispatcher->sendCommand("C2S_SetTimelinePlayhead", {{"value", 0.0}}));
        ASSERT_TRUE(dispatcher->sendCommand("C2S_SetTimelinePlaying", {{"value", true}}));
        EXPECT_TRUE(waitUntil([&] { return heard; }, 30000)) << "the MIDI note is not heard: loudest " << peak << " LUFS over " << meterCount << " meter pushes\n" << sup->outputLog().tail().toStdString();
        ASSERT_TRUE(dispatcher->sendCommand("C2S_SetTimelinePlaying", {{"value", false}}));
        connection->allMessages().cancel(meters);

        ASSERT_TRUE(dispatcher->saveProjectAs("midi-a", true));
        ASSERT_TRUE(waitUntil([&] { return ops.size() == 1; }, 10000));
        EXPECT_TRUE(ops.back().second);
        QString fileA;
        for (QDirIterator it(d + "/engine-data", {"project.dawproj"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (path.contains("midi-a")) fileA = path;
        }
        ASSERT_FALSE(fileA.isEmpty()) << "no saved project file";
        const auto saved = nlohmann::json::parse(readFile(fileA));
        EXPECT_EQ(saved.value("formatVersion", 0), 3);
        ASSERT_TRUE(saved.contains("midi"));
        EXPECT_NE(saved["midi"].dump().find("[1,0,7680,60,"), std::string::npos) << "no C4 note in the saved project";

        session->reset();
        ASSERT_TRUE(dispatcher->saveProjectAs("midi-b", true));
        ASSERT_TRUE(waitUntil([&] { return ops.size() == 2; }, 10000));

        // Opening A brings its note back; opening B shows none of A's MIDI.
        ASSERT_TRUE(dispatcher->loadProject("midi-a", false));
        ASSERT_TRUE(waitUntil([&] { return !session->project()->clips.empty(); }, 10000)) << "A's MIDI did not come back";
        EXPECT_EQ(firstDifference(session->project()->encode(), withNote), "");
        EXPECT_TRUE(session->bridge().pushedCurrent());

        ASSERT_TRUE(dispatcher->loadProject("midi-b", false));
        ASSERT_TRUE(waitUntil([&] { return session->project()->clips.empty(); }, 10000)) << "A's MIDI bled into B";
        back = fetch();
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(back->clips.empty());
    }
}

TEST_F(MidiEngine, ARestartedEngineGetsTheDocumentAgain) {
    {
        const auto clip = session->addEmptyClip(0);
        session->replaceClips({clipWithNotes(*clip, 1)}, "One note");
        ASSERT_TRUE(waitUntil([&] { return session->bridge().pushedCurrent(); }, 5000));

        // The engine dies; its supervisor starts it again on the same ports, and the app's
        // connection comes back to an engine that holds no MIDI until the app pushes it.
        const auto pid = sup->status().pid;
        ASSERT_TRUE(pid.has_value());
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return !connection->isConnected(); }, 10000));
        ASSERT_TRUE(waitUntil([&] { return connection->isConnected() && sup->status().restartCount == 1; }, 30000))
            << sup->outputLog().tail().toStdString();

        std::optional<midi::MidiProjectPtr> back;
        ASSERT_TRUE(waitUntil([&] {
            if (back && *back && !(*back)->clips.empty()) return true;
            back.reset();
            session->bridge().fetchEngineProject([&](midi::MidiProjectPtr p) { back = p; });
            return waitUntil([&] { return back.has_value(); }, 5000) && *back && !(*back)->clips.empty();
        }, 20000)) << "the restarted engine did not get the document";
        EXPECT_EQ(firstDifference((*back)->encode(), session->project()->encode()), "");
    }
}

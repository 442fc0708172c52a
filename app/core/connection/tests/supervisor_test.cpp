// The supervisor driving the fake engine program as a real child process.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>

#include "connection/supervisor/engine_supervisor.h"
#include "test_support.h"

using namespace qm::connection;
using qmtest::waitUntil;

namespace {

struct Rig {
  QTemporaryDir dir;
  QString record = dir.filePath("starts.txt");
  std::vector<SupervisorEvent> events;
  std::unique_ptr<EngineSupervisor> sup;

  explicit Rig(EngineSupervisor::Config config = {}) {
    if (!config.appFolder) config.appFolder = [this] { return std::optional<QString>(dir.path()); };
    sup = std::make_unique<EngineSupervisor>(std::move(config));
    sup->events().listen([this](const SupervisorEvent& e) { events.push_back(e); });
  }
  EngineLaunchOptions options(std::vector<std::string> fake) const {
    EngineLaunchOptions o;
    o.enginePath = QM_FAKE_ENGINE;
    o.controlPort = 0;
    o.telemetryPort = 0;
    o.extraArgs = {"--fake-record", record.toStdString()};
    o.extraArgs.insert(o.extraArgs.end(), fake.begin(), fake.end());
    return o;
  }
  QStringList starts() const {
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  bool waitReady(int timeoutMs = 5000) {
    std::optional<bool> ready;
    sup->waitUntilReady([&](bool r) { ready = r; });
    waitUntil([&] { return ready.has_value(); }, timeoutMs);
    return ready.value_or(false);
  }
  std::vector<SupervisorEventKind> kinds() const {
    std::vector<SupervisorEventKind> k;
    for (const auto& e : events) k.push_back(e.kind);
    return k;
  }
  bool logged(const QString& part) const {
    for (const auto& l : sup->outputLog().lines())
      if (l.contains(part)) return true;
    return false;
  }
};

bool processGone(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray s = stat.readAll();
  return s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
}

}  // namespace

TEST(EngineSupervisor, ReadyLinePortsBecomeTheTargetAndTheRestartCommandLine) {
  Rig r;
  auto o = r.options({"--fake-ready", R"(DAW_READY {"controlPort":41000,"telemetryPort":41001,"httpPort":9850})",
                      "--fake-exit", "1", "--fake-run-ms", "300"});
  o.secrets = EngineSecrets("https://relay.example", std::nullopt, "cred", std::nullopt, std::nullopt);
  const auto first = r.sup->start(o);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->token->size(), 64u);
  ASSERT_TRUE(r.waitReady());
  const auto target = *r.sup->status().target;
  EXPECT_EQ(target.controlPort, 41000);
  EXPECT_EQ(target.telemetryPort, 41001);
  EXPECT_EQ(target.httpPort, 9850);
  EXPECT_EQ(target.token, first->token);

  ASSERT_TRUE(waitUntil([&] { return r.starts().size() >= 2; }));
  const QStringList starts = r.starts();
  EXPECT_TRUE(starts[1].startsWith("--port 41000 --telemetry-port 41001 --ready-json --http-port 9850|"))
      << starts[1].toStdString();
  // The token and the secrets travel in the environment only.
  EXPECT_TRUE(starts[0].contains("|token=64|url=https://relay.example|"));
  EXPECT_FALSE(starts[0].contains(QString::fromStdString(*first->token)));
  for (const auto& l : r.sup->outputLog().lines()) EXPECT_FALSE(l.contains(QString::fromStdString(*first->token)));
  r.sup->stop();
}

TEST(EngineSupervisor, WhichLinesMeanReady) {
  struct Case {
    const char* line;
    bool ready;
  };
  const Case cases[] = {{"DAW_READY not json", true}, {"[daw] engine started", true},
                        {"audio: failed to auto-start the device", true}, {"loading plug-ins", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EngineSupervisor::Config config;
    config.readyTimeoutMs = 400;
    Rig r(config);
    const auto picked = r.sup->start(r.options({"--fake-ready", c.line}));
    ASSERT_TRUE(picked);
    EXPECT_EQ(r.waitReady(), c.ready);
    EXPECT_EQ(r.sup->status().state, c.ready ? SupervisorState::running : SupervisorState::starting);
    EXPECT_EQ(r.sup->status().target->controlPort, picked->controlPort);
    r.sup->stop();
  }
}

TEST(EngineSupervisor, ExitCodeThreeMeansAnotherEngineRuns) {
  Rig r;
  ASSERT_TRUE(r.sup->start(r.options({"--fake-exit", "3"})));
  EXPECT_FALSE(r.waitReady());
  EXPECT_EQ(r.sup->status().state, SupervisorState::alreadyRunning);
  EXPECT_EQ(r.sup->status().message, "The DAW engine is already running");
  EXPECT_EQ(r.sup->status().lastExitCode, 3);
  EXPECT_EQ(r.events.back().toString(), "SupervisorEvent(SupervisorEventKind.alreadyRunning, The DAW engine is already running)");
  EXPECT_TRUE(r.logged("[supervisor] ERROR: another Quillmere engine instance is already running (exit code 3); not restarting."));
  EXPECT_TRUE(r.sup->outputLog().visible());
  qmtest::spin(300);
  EXPECT_EQ(r.starts().size(), 1);
}

TEST(EngineSupervisor, QuickCrashesRestartThenGiveUp) {
  EngineSupervisor::Config config;
  config.restartDelayMs = [](int) { return 10; };
  Rig r(config);
  ASSERT_TRUE(r.sup->start(r.options({"--fake-exit", "1"})));
  ASSERT_TRUE(waitUntil([&] { return r.sup->status().state == SupervisorState::failed; }, 15000));
  EXPECT_EQ(r.starts().size(), 11) << "the first start and ten restarts";
  EXPECT_EQ(r.sup->status().restartCount, 10);
  EXPECT_EQ(r.sup->status().message, "Engine crashed 10 times in a row; giving up");
  EXPECT_EQ(r.sup->status().lastExitCode, 1);
  EXPECT_EQ(r.kinds().back(), SupervisorEventKind::giveUp);
  EXPECT_EQ(r.events.back().message, "Engine keeps crashing; automatic restart stopped");
  EXPECT_TRUE(r.logged("ERROR: Engine process exited unexpectedly (exit code 1, hex 0x00000001"));
}

TEST(EngineSupervisor, DefaultRestartDelays) {
  const int expected[] = {0, 0, 500, 1000, 2000, 4000, 8000, 10000, 10000, 10000, 10000};
  for (int count = 0; count <= 10; ++count) EXPECT_EQ(defaultRestartDelayMs(count), expected[count]) << count;
}

TEST(EngineSupervisor, ALongRunRestartsAtOnce) {
  EngineSupervisor::Config config;
  config.quickExitWindowMs = 200;  // a run of 400 ms counts as long here
  Rig r(config);
  std::vector<qint64> crashAt, startAt;
  QElapsedTimer clock;
  clock.start();
  r.sup->events().listen([&](const SupervisorEvent& e) {
    if (e.kind == SupervisorEventKind::crashed) crashAt.push_back(clock.elapsed());
    if (e.kind == SupervisorEventKind::started) startAt.push_back(clock.elapsed());
  });
  ASSERT_TRUE(r.sup->start(r.options({"--fake-exit", "7", "--fake-run-ms", "400"})));
  ASSERT_TRUE(waitUntil([&] { return startAt.size() >= 3; }, 5000));
  r.sup->stop();
  for (size_t i = 0; i < 2; ++i) EXPECT_LT(startAt[i + 1] - crashAt[i], 300) << "no back-off after a long run";
}

TEST(EngineSupervisor, StopDuringARestartDelayCancelsIt) {
  EngineSupervisor::Config config;
  config.restartDelayMs = [](int) { return 5000; };
  config.quickExitWindowMs = 0;
  Rig r(config);
  ASSERT_TRUE(r.sup->start(r.options({"--fake-exit", "1"})));
  ASSERT_TRUE(waitUntil([&] { return r.sup->status().state == SupervisorState::restarting; }));
  bool stopped = false;
  r.sup->stop([&] { stopped = true; });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(r.sup->status().state, SupervisorState::stopped);
  EXPECT_EQ(r.kinds().back(), SupervisorEventKind::stopped);
  qmtest::spin(300);
  EXPECT_EQ(r.starts().size(), 1);
}

TEST(EngineSupervisor, StopEndsTheEngineWithinTheGrace) {
  for (bool ignoreTerm : {false, true}) {
    SCOPED_TRACE(ignoreTerm);
    Rig r;
    std::vector<std::string> fake = {"--fake-ready", "auto"};
    if (ignoreTerm) fake.push_back("--fake-ignore-term");
    ASSERT_TRUE(r.sup->start(r.options(fake)));
    ASSERT_TRUE(r.waitReady());
    const qint64 pid = *r.sup->status().pid;
    bool stopped = false;
    QElapsedTimer t;
    t.start();
    r.sup->stop([&] { stopped = true; });
    ASSERT_TRUE(waitUntil([&] { return stopped; }, 4000));
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 1000));
    EXPECT_EQ(r.sup->status().state, SupervisorState::stopped);
    EXPECT_FALSE(r.logged("Engine did not exit within 2s."));
  }
}

TEST(EngineSupervisor, MissingProgramListsWhereItLooked) {
  Rig r;
  EngineLaunchOptions o;
  o.enginePath = r.dir.filePath("nowhere").toStdString();
  EXPECT_FALSE(r.sup->start(o));
  EXPECT_EQ(r.sup->status().state, SupervisorState::executableNotFound);
  EXPECT_EQ(r.sup->status().message, "Engine executable not found. Expected at: " + r.dir.filePath("nowhere").toStdString());
  EXPECT_TRUE(r.logged("ERROR: Could not locate the engine executable! Searched:\n  - " + r.dir.filePath("nowhere")));
  EXPECT_EQ(r.kinds(), std::vector<SupervisorEventKind>{SupervisorEventKind::executableNotFound});
}

TEST(EngineSupervisor, KillingTheAppLeavesNoEngineBehind) {
  QProcess host;
  host.start(QM_SUPERVISOR_HOST, {QM_FAKE_ENGINE});
  ASSERT_TRUE(host.waitForStarted(5000));
  QByteArray out;
  ASSERT_TRUE(waitUntil([&] {
    out += host.readAllStandardOutput();
    return out.contains('\n');
  }, 5000)) << host.readAllStandardError().toStdString();
  const QList<QByteArray> fields = out.trimmed().split(' ');
  ASSERT_EQ(fields.size(), 3) << out.toStdString();
  const qint64 enginePid = fields[1].toLongLong();
  ASSERT_GT(enginePid, 0);
  EXPECT_FALSE(processGone(enginePid));
  ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
  host.waitForFinished(2000);
  EXPECT_TRUE(waitUntil([&] { return processGone(enginePid); }, 3000)) << "engine " << enginePid << " outlived the app";
}

TEST(LineSplitterSink, KeepsSplitCharactersWholeAndCarriageReturns) {
  QStringList lines;
  LineSplitterSink sink([&](const QString& l) { lines << l; });
  const QByteArray text = QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC\r\nlast").toUtf8();
  for (qsizetype cut = 1; cut < text.size(); ++cut) {
    lines.clear();
    sink.add(text.left(cut));
    sink.add(text.mid(cut));
    sink.close();
    ASSERT_EQ(lines, QStringList({QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC\r"), "last"})) << cut;
  }
}

TEST(PortPicker, TakenPreferredPortFallsBackAndNeverCollides) {
  QTcpServer busy;
  ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
  const auto control = PortPicker::pick(busy.serverPort(), {}, nullptr);
  ASSERT_TRUE(control);
  EXPECT_NE(*control, busy.serverPort());
  const auto telemetry = PortPicker::pick(*control, {*control}, nullptr);
  ASSERT_TRUE(telemetry);
  EXPECT_NE(*telemetry, *control);
}

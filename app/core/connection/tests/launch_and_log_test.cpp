// Launch options, secrets, the locator and the engine output log, on real files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "connection/supervisor/engine_output_log.h"
#include "connection/supervisor/engine_secrets.h"
#include "connection/supervisor/log_redaction.h"

using namespace qm::connection;
using Args = std::vector<std::string>;

TEST(EngineLaunchOptions, CommandLinesFromSettings) {
  qunsetenv("QUILLMERE_ENGINE_PATH");
  struct Case {
    const char* what;
    std::function<void(AppSettings&)> change;
    Args expected;
  };
  const Args base = {"--port", "39999", "--telemetry-port", "40000", "--ready-json"};
  const Args dirs = {"--data-dir", "/d", "--stt-model-dir", "/d/models/stt"};
  const auto join = [](Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"defaults", [](AppSettings&) {}, join(base, dirs)},
      {"lan and osc", [](AppSettings& s) { s.lanAccess = true; s.oscEnabled = true; s.oscAllowNetwork = true; },
       join(join(join(base, {"--bind", "0.0.0.0"}), dirs), {"--osc-port", "9000", "--osc-allow-network"})},
      {"blank ffmpeg, trimmed vst3", [](AppSettings& s) { s.ffmpegPath = "   "; s.vst3Dir = " /v "; },
       join(join(base, dirs), {"--vst3-dir", "/v"})},
      {"own data dir and stt dir", [](AppSettings& s) { s.engineDataDir = " /e "; s.sttModelDir = "/m"; },
       join(base, {"--data-dir", "/e", "--stt-model-dir", "/m"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppSettings s;
    c.change(s);
    const auto o = launchOptionsFromSettings(s, std::string("/d"), EngineSecrets{});
    EXPECT_EQ(o.toArgs(o.controlPort, o.telemetryPort, std::nullopt), c.expected);
  }
  AppSettings s;
  EXPECT_EQ(launchOptionsFromSettings(s, "/d", {}).toArgs(1, 2, 9850)[5], "--http-port");
}

TEST(EngineSecrets, NormalisedComparisonAndNamesOnly) {
  const EngineSecrets a(" https://s ", std::nullopt, "cred", std::nullopt, "t1");
  const EngineSecrets b("https://s", "  ", "cred", std::nullopt, "t1");
  const EngineSecrets c("https://s", std::nullopt, "cred", std::nullopt, "t2");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(a.sameEndpoints(c));
  EXPECT_EQ(EngineSecrets("u", {}, "x", {}, {}).toString(), "EngineSecrets(DAW_SERVER_URL, DAW_PERFORMER_CREDENTIAL)");
  EXPECT_EQ(a.toEnv(), (std::map<std::string, std::string>{
                           {"DAW_SERVER_URL", "https://s"}, {"DAW_PERFORMER_CREDENTIAL", "cred"}, {"DAW_HLS_PUBLISH_TOKEN", "t1"}}));
  EXPECT_EQ(a.toArgs(), (Args{"--server-url", "https://s", "--performer-credential", "cred", "--hls-publish-token", "t1"}));
}

TEST(EngineRelaySecrets, RestartOnlyWhenTheSecretsInUseNeedIt) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const EngineSecrets first("https://s", {}, "cred", {}, "t1");
  EngineRelaySecrets relay;
  relay.set(first, now.addSecs(3600));
  EXPECT_FALSE(relay.restartNeeded(now)) << "nothing applied before a start";
  relay.takeForStart();
  EXPECT_FALSE(relay.restartNeeded(now));
  relay.set(EngineSecrets("https://other", {}, "cred", {}, "t1"), now.addSecs(3600));
  EXPECT_TRUE(relay.restartNeeded(now));
  relay.set(EngineSecrets("https://s", {}, "cred", {}, "t2"), now.addSecs(3600));
  EXPECT_FALSE(relay.restartNeeded(now)) << "a new publish token alone waits while the old one is valid";
  EXPECT_TRUE(relay.restartNeeded(now.addSecs(3600 - 300)));
  relay.markStopped();
  EXPECT_FALSE(relay.restartNeeded(now));
}

TEST(EngineLocator, TriesTheConfiguredPathThenTheAppFolders) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("cfg"));
  QFile f(dir.filePath("cfg/daw_engine"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const auto found = locateEngineExecutable(dir.filePath("app"), dir.filePath("cfg"));
  EXPECT_EQ(found.path, dir.filePath("cfg/daw_engine"));
  EXPECT_EQ(found.tried, QStringList({dir.filePath("cfg"), dir.filePath("cfg/quillmere_engine"),
                                      dir.filePath("cfg/daw_native"), dir.filePath("cfg/daw_engine")}));

  const auto none = locateEngineExecutable(dir.filePath("app"), dir.filePath("none"));
  EXPECT_FALSE(none.path);
  EXPECT_EQ(none.tried.first(), dir.filePath("none"));
  EXPECT_TRUE(none.tried.contains(dir.filePath("app/bin/daw_engine")));
#ifndef QM_ENGINE_DEV_FOLDER
  EXPECT_EQ(none.tried.size(), 4 + 9) << "no developer folder outside development builds";
#endif
}

TEST(RedactSecrets, HidesValuesKeepsShape) {
  const std::pair<const char*, const char*> cases[] = {
      {"run --ws-token abc123 --port 1", "run --ws-token *** --port 1"},
      {"--password=hunter2 next", "--password=*** next"},
      {R"({"wsToken": "abc", "port": 3})", R"({"wsToken": "***", "port": 3})"},
      {"Authorization: Bearer xyz.abc", "Authorization: Bearer ***"},
      {"env DAW_WS_TOKEN=deadbeef ok", "env DAW_WS_TOKEN=*** ok"},
      {"ws://h:1/?token=abc&x=1", "ws://h:1/?token=***&x=1"},
      {"fetch https://user:pa55@host/x", "fetch https://user:***@host/x"},
      {"--osc-port 9000", "--osc-port 9000"},
      {"token seen at https://host/path", "token seen at https://host/path"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redactSecrets(in).toStdString(), out) << in;
}

TEST(EngineOutputLog, FileRecordsRotateAndTail) {
  QTemporaryDir dir;
  const QString path = dir.filePath("logs/engine-output.log");
  EngineOutputLog log;
  QStringList published;
  log.lineStream().listen([&](const QString& l) { published << l; });
  log.attachFile(path);
  log.addLine("engine up --ws-token abc\r");
  EXPECT_EQ(log.lines(), QStringList({"engine up --ws-token ***"}));
  EXPECT_EQ(published, log.lines());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString record = QString::fromUtf8(f.readAll());
  f.close();
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} engine up --ws-token \*\*\*\n$)").match(record).hasMatch())
      << record.toStdString();

  // A full file rotates before the next record; three rotations keep three files.
  for (int round = 0; round < 3; ++round) {
    log.detachFile();
    QFile big(path);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
    big.write(QByteArray(2097152, 'x'));
    big.close();
    log.attachFile(path);
    log.addLine(QString("round %1").arg(round));
    EXPECT_LT(QFileInfo(path).size(), 100);
    EXPECT_EQ(QFileInfo(path + ".1").size(), 2097152);
  }
  EXPECT_EQ(QDir(dir.filePath("logs")).entryList(QDir::Files).size(), 3);

  EngineOutputLog mem;
  for (int i = 0; i < 100; ++i) mem.addLine(QString(99, QChar('a' + i % 26)));
  EXPECT_EQ(mem.tail().split('\n').size(), 41);
  mem.addLine(QString(2000000, 'z'));
  EXPECT_EQ(mem.lines().size(), 1) << "one huge line pushes all older ones out";
}

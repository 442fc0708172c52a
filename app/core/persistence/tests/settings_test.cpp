#include "persistence/app_settings.h"
#include "persistence/key_value_store.h"
#include "persistence/file_key_value_store.h"
#include "platform/log.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace qm::persistence;

namespace {

struct CountingStore : qm::persistence::MemoryKeyValueStore {
    void setString(const std::string& k, const std::string& v) override {
        ++writes;
        if (fail) throw std::runtime_error("disk full");
        MemoryKeyValueStore::setString(k, v);
    }
    int writes = 0;
    bool fail = false;
};

struct LogCapture {
    LogCapture() {
        qm::platform::setStudioLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~LogCapture() { qm::platform::setStudioLogSink({}); }
    std::vector<std::string> lines;
};

const char* kDefaultText =
    R"({"connectionMode":"localProcess","enginePath":"","autoStartEngine":true,"localControlPort":39999,)"
    R"("localTelemetryPort":40000,"lanAccess":false,"oscEnabled":false,"oscPort":9000,"oscAllowNetwork":false,)"
    R"("remoteHost":"127.0.0.1","remotePort":39999,"remoteTelemetryPort":null,"engineDataDir":"","sttModelDir":"",)"
    R"("sttModelId":"","ffmpegPath":"","llamaServerPath":"","llamaServerSha256":"","llmModelsDir":"","vst3Dir":"",)"
    R"("ffiLibraryPath":"","showEngineOutputOnError":true,"keepEngineRunningOnExit":false,"pluginScanFolders":null,)"
    R"("pluginBlocklist":[],"pluginFavourites":[],"pluginScanTimeoutSeconds":30,"vstPresetFolder":"","setupSeen":false})";

}  // namespace

TEST(AppSettings, DefaultsEncodeInFixedOrder) { EXPECT_EQ(AppSettings::defaults().encode(), kDefaultText); }

TEST(AppSettings, FieldRulesClampsAndDefaults) {
    struct Case {
        const char* json;
        std::function<bool(const AppSettings&)> check;
    };
    const Case cases[] = {
        {R"({"localControlPort":0})", [](auto& s) { return s.localControlPort == 39999; }},
        {R"({"localControlPort":70000})", [](auto& s) { return s.localControlPort == 39999; }},
        {R"({"localControlPort":40100.0})", [](auto& s) { return s.localControlPort == 39999; }},
        {R"({"oscPort":9100})", [](auto& s) { return s.oscPort == 9100; }},
        {R"({"remoteTelemetryPort":0})", [](auto& s) { return !s.remoteTelemetryPort; }},
        {R"({"remoteTelemetryPort":40001})", [](auto& s) { return s.remoteTelemetryPort == 40001; }},
        {R"({"pluginScanTimeoutSeconds":7.6})", [](auto& s) { return s.pluginScanTimeoutSeconds == 10; }},
        {R"({"pluginScanTimeoutSeconds":64.4})", [](auto& s) { return s.pluginScanTimeoutSeconds == 64; }},
        {R"({"pluginScanTimeoutSeconds":64.5})", [](auto& s) { return s.pluginScanTimeoutSeconds == 65; }},
        {R"({"pluginScanTimeoutSeconds":500})", [](auto& s) { return s.pluginScanTimeoutSeconds == 120; }},
        {R"({"pluginScanTimeoutSeconds":"45"})", [](auto& s) { return s.pluginScanTimeoutSeconds == 30; }},
        {R"({"pluginScanTimeoutSeconds":1e300})", [](auto& s) { return s.pluginScanTimeoutSeconds == 120; }},
        {R"({"remoteHost":"   "})", [](auto& s) { return s.remoteHost == "127.0.0.1"; }},
        {R"({"remoteHost":"  studio.lan "})", [](auto& s) { return s.remoteHost == "studio.lan"; }},
        {R"({"pluginBlocklist":["a","",3]})", [](auto& s) { return s.pluginBlocklist == std::vector<std::string>{"a"}; }},
        {R"({"pluginScanFolders":["a","",3]})",
         [](auto& s) { return s.pluginScanFolders == std::vector<std::string>{"a", ""}; }},
        {R"({"pluginScanFolders":"a"})", [](auto& s) { return !s.pluginScanFolders; }},
        {R"({"connectionMode":"remote"})", [](auto& s) { return s.connectionMode == ConnectionMode::localProcess; }},
        {R"({"connectionMode":"localFfi"})", [](auto& s) { return s.connectionMode == ConnectionMode::localFfi; }},
        {R"({"connectionMode":"warp"})", [](auto& s) { return s.connectionMode == ConnectionMode::localProcess; }},
        {R"({"autoStartEngine":"no","setupSeen":true})", [](auto& s) { return s.autoStartEngine && s.setupSeen; }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.check(AppSettings::decode(std::string(c.json)))) << c.json;
}

TEST(AppSettings, UnreadableDocumentsGiveDefaultsWithOneLogLine) {
    struct Case {
        std::optional<std::string> text;
        bool logged;
    };
    const Case cases[] = {{std::nullopt, false}, {"", false}, {"[1,2]", false}, {"{broken", true},
                          {R"({"connectionMode":5,"oscPort":9100})", true}};
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(AppSettings::decode(c.text).encode(), kDefaultText);
        ASSERT_EQ(log.lines.size(), c.logged ? 1u : 0u) << c.text.value_or("<none>");
        if (c.logged) {
            EXPECT_EQ(log.lines[0].rfind("[settings] unreadable app settings, using defaults: ", 0), 0u);
        }
    }
}

TEST(AppSettings, LegacyModelFolderNeedsTokensFile) {
    QTemporaryDir tmp;
    const fs::path dir = tmp.path().toStdString();
    const std::string doc = R"({"whisperModelPath":"  )" + dir.string() + R"(  "})";
    EXPECT_EQ(AppSettings::decode(doc).sttModelDir, "");
    std::ofstream(dir / "tokens.txt") << "a";
    EXPECT_EQ(AppSettings::decode(doc).sttModelDir, dir.string());
    EXPECT_EQ(AppSettings::decode(doc).encode().find("whisperModelPath"), std::string::npos);
}

TEST(SettingsRepository, WritesOnlyRealChangesAndPublishesThem) {
    CountingStore store;
    SettingsRepository repo(store);
    EXPECT_EQ(store.writes, 0);
    std::vector<int> seen;
    repo.listen([&](const AppSettings& s) { seen.push_back(s.oscPort); });
    EXPECT_EQ(seen, std::vector<int>{9000});

    repo.update([](AppSettings s) { return s; });
    EXPECT_EQ(store.writes, 0);
    repo.update([](AppSettings s) {
        s.oscPort = 9100;
        return s;
    });
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(seen, (std::vector<int>{9000, 9100}));
    EXPECT_NE(store.getString(SettingsRepository::kKey)->find(R"("oscPort":9100)"), std::string::npos);

    store.fail = true;
    LogCapture log;
    repo.update([](AppSettings s) {
        s.setupSeen = true;
        return s;
    });
    EXPECT_EQ(log.lines, std::vector<std::string>{"[settings] save settings: disk full"});
    EXPECT_EQ(repo.saveError(), "disk full");
    EXPECT_TRUE(repo.current().setupSeen);
}

TEST(SettingsRepository, OverTheSettingsFile) {
    QTemporaryDir tmp;
    const fs::path file = fs::path(tmp.path().toStdString()) / "settings.json";
    {
        FileKeyValueStore store(file);
        SettingsRepository repo(store);
        EXPECT_FALSE(fs::exists(file));  // nothing written until the first change
        repo.update([](AppSettings s) {
            s.pluginBlocklist = {"/usr/lib/vst3/Bad.vst3"};
            return s;
        });
    }
    FileKeyValueStore store(file);
    SettingsRepository repo(store);
    EXPECT_EQ(repo.current().pluginBlocklist, std::vector<std::string>{"/usr/lib/vst3/Bad.vst3"});
}

TEST(SettingsRepository, TwoProcessesKeepEachOthersChanges) {
    QTemporaryDir tmp;
    const fs::path file = fs::path(tmp.path().toStdString()) / "settings.json";
    FileKeyValueStore storeA(file), storeB(file);
    SettingsRepository a(storeA), b(storeB);  // both read the empty document
    a.update([](AppSettings s) {
        s.oscPort = 9100;
        return s;
    });
    std::vector<int> seenByB;
    b.listen([&](const AppSettings& s) { seenByB.push_back(s.oscPort); });
    b.update([](AppSettings s) {
        s.setupSeen = true;
        return s;
    });
    EXPECT_EQ(seenByB, (std::vector<int>{9000, 9100}));  // B now shows A's change too
    FileKeyValueStore reader(file);
    auto stored = AppSettings::decode(reader.getString(SettingsRepository::kKey));
    EXPECT_EQ(stored.oscPort, 9100);
    EXPECT_TRUE(stored.setupSeen);
}

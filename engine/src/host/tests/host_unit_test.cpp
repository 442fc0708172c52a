// Configuration parsing, data-folder paths, the legacy import and the inbound block queue,
// tested on the engine's own code linked in statically.

#include "base/qmlog.h"
#include "base/block_queue.h"
#include "base/data_paths.h"
#include "base/engine_config.h"
#include "host/engine_host.h"
#include "net/messages.h"
#include "host/tests/ports.h"
#include "test_env.h"
#include "fake_call_core.h"
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using qmtest::ScopedEnv;
using qmtest::TempDir;

TEST(EngineConfigTest, SetKeyAppliesEachValueRule) {
    struct Case {
        const char* key;
        const char* value;
        std::function<std::string(const EngineConfig&)> read;
        std::string expected;
    };
    auto port = [](const EngineConfig& c) { return std::to_string(c.port); };
    auto llm = [](const EngineConfig& c) { return std::to_string(c.llm_port); };
    auto call = [](const EngineConfig& c) { return std::to_string(c.call_input); };
    auto archive = [](const EngineConfig& c) { return std::string(c.hls_archive ? "true" : "false"); };
    const Case cases[] = {
        {"port", "0", port, "0"},
        {"port", " +80", port, "80"},
        {"port", "70000", port, "39999"},
        {"port", "12ab", port, "39999"},
        {"port", "-1", port, "39999"},
        {"port", "", port, "39999"},
        {"llm_port", "0", llm, "58080"},
        {"llm_port", "8081", llm, "8081"},
        {"bind", "", [](const EngineConfig& c) { return c.bind; }, "127.0.0.1"},
        {"ffmpeg", "", [](const EngineConfig& c) { return c.ffmpeg; }, "ffmpeg"},
        {"server_pin", "", [](const EngineConfig& c) { return c.server_pin; }, ""},
        {"call_input", "300", call, "255"},
        {"call_input", "-7", call, "-1"},
        {"call_input", " 12abc", call, "12"},
        {"call_input", "x1", call, "-1"},
        {"call_input", "99999999999", call, "-1"},
        {"hls_archive", "OFF", archive, "false"},
        {"hls_archive", "maybe", archive, "true"},
        {"hls_archive", "", archive, "true"},
    };
    for (const auto& c : cases) {
        EngineConfig config;
        EXPECT_TRUE(config.setKey(c.key, c.value));
        EXPECT_EQ(c.read(config), c.expected) << c.key << "=" << c.value;
    }
    EngineConfig config;
    EXPECT_FALSE(config.setKey("PORT", "1"));
    EXPECT_FALSE(config.setKey("no_such_key", "1"));
    EXPECT_EQ(config.port, 39999);
}

TEST(EngineConfigTest, IniFileRules) {
    EngineConfig config;
    config.loadIniFile("\xEF\xBB\xBFtelemetry_port=1\n"
                       "# port=1\n"
                       "; port=2\n"
                       "[section]\n"
                       "  PORT =  5000 \r\n"
                       "server_url = wss://h/p?a=b=c\n"
                       "no equals sign\n"
                       "allowed_origins = a, ,b\n"
                       "allowed_origins = c\n");
    EXPECT_EQ(config.port, 5000);
    EXPECT_EQ(config.telemetry_port, 40000) << "a key behind a byte-order mark is not recognised";
    EXPECT_EQ(config.server_url, "wss://h/p?a=b=c");
    EXPECT_EQ(config.allowed_origins, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(EngineConfigTest, CommandLineTakesTheNextArgumentWhateverItIs) {
    EngineConfig config;
    auto rest = EngineConfig::parseCommandLine(
        config, {"prog", "--ffmpeg", "--port", "7", "--port=8", "--null-audio", "--data-dir", "/x", "-p"});
    EXPECT_EQ(config.ffmpeg, "--port");
    EXPECT_EQ(config.port, 39999);
    EXPECT_TRUE(config.null_audio);
    EXPECT_EQ(rest, (std::vector<std::string>{"prog", "7", "--port=8"}));
}

TEST(EngineConfigTest, LayersOverrideInOrderAndListsAccumulate) {
    TempDir dir;
    qmtest::writeFile(dir / "engine.ini", "port=5000\nallowed_origins=http://a,http://b\nws_token=from-ini\n");
    ScopedEnv env{{"DAW_CONFIG", (dir / "engine.ini").string()},
                  {"DAW_DATA_DIR", (dir / "data").string()},
                  {"DAW_PORT", "6000"},
                  {"DAW_ALLOWED_ORIGINS", "http://c"},
                  {"DAW_WS_TOKEN", std::nullopt},
                  {"DAW_FFMPEG", ""},
                  {"FFMPEG_PATH", "/opt/ffmpeg"}};
    EngineConfig::reload({"--allowed-origin", "http://d", "--port", "7000", "--ws-token", ""});
    EngineConfig config = currentEngineConfig();
    EXPECT_EQ(config.port, 7000);
    EXPECT_EQ(config.allowed_origins, (std::vector<std::string>{"http://a", "http://b", "http://c", "http://d"}));
    EXPECT_EQ(config.ws_token, "") << "an empty value on the command line clears the token";
    EXPECT_EQ(config.ffmpeg, "/opt/ffmpeg") << "FFMPEG_PATH stands in for an empty DAW_FFMPEG";

    EngineConfig::reload({});
    EXPECT_EQ(currentEngineConfig().port, 6000);
    env.set("DAW_PORT", "");
    EngineConfig::reload({"--port"});
    EXPECT_EQ(currentEngineConfig().port, 5000) << "an empty variable and an option without value change nothing";
}

TEST(DataPathsTest, DataFolderFollowsTheEnvironment) {
    TempDir dir;
    const std::string d = dir.path().string();
    struct Case {
        std::optional<std::string> dawDataDir, dataHome, configHome, home;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, d + "/xdg", std::nullopt, d + "/home", d + "/xdg/Quillmere/Engine"},
        {std::nullopt, "", d + "/cfg", d + "/home", d + "/home/.local/share/Quillmere/Engine"},
        {std::nullopt, std::nullopt, d + "/cfg", std::nullopt, d + "/cfg/Quillmere/Engine"},
        {d + "/explicit", d + "/xdg", std::nullopt, d + "/home", d + "/explicit"},
    };
    for (const auto& c : cases) {
        ScopedEnv env{{"DAW_DATA_DIR", c.dawDataDir},
                      {"XDG_DATA_HOME", c.dataHome},
                      {"XDG_CONFIG_HOME", c.configHome},
                      {"HOME", c.home},
                      {"USERPROFILE", std::nullopt}};
        const fs::path got = engineDataDir();
        EXPECT_EQ(got, fs::path(c.expected));
        EXPECT_TRUE(fs::is_directory(got));
    }
    ScopedEnv env{{"DAW_DATA_DIR", d + "/explicit"}};
    setDataDirOverride(dir / "override");
    EXPECT_EQ(engineDataDir(), dir / "override");
    setDataDirOverride({});
}

TEST(DataPathsTest, ToolAndModelPaths) {
    TempDir dir;
    ScopedEnv env{{"DAW_DATA_DIR", dir.path().string()}};
    EngineConfig config;
    EXPECT_EQ(llamaServerPathFor(config, "CUDA"), dir / "llama" / "cpu" / "llama-server");
    config.llama_server_vulkan = "/opt/vk";
    EXPECT_EQ(llamaServerPathFor(config, "vulkan"), fs::path("/opt/vk"));

    config.stt_model_dir = (dir / "stt").string();
    EXPECT_EQ(findSttModelDir(config), config.stt_model_dir) << "no candidate: the configured text";
    qmtest::writeFile(dir / "stt" / "parakeet-tdt-0.6b-v2-int8" / "tokens.txt", "t");
    qmtest::writeFile(dir / "stt" / "parakeet-tdt-110m-int8" / "tokens.txt", "t");
    qmtest::writeFile(dir / "stt" / "parakeet-tdt-110m-int8" / "encoder.int8.onnx", "e");
    EXPECT_EQ(findSttModelDir(config), (dir / "stt" / "parakeet-tdt-110m-int8").string());

    for (const char* name : {"a_t_take_01.wav", "a_t_take_02.wav", "a_t_take_07.wav", "a_t_take_09x.wav",
                             "a_t_take_12.WAV", "a_T_take_30.wav"}) {
        qmtest::writeFile(dir / "takes" / "a" / name, "");
    }
    EXPECT_EQ(scanTakeFolders(dir / "takes", "a", "t"), dir / "takes" / "a" / "a_t_take_08.wav");
    qmtest::writeFile(dir / "takes" / "a" / "a_t_take_99.wav", "");
    EXPECT_EQ(scanTakeFolders(dir / "takes", "a", "t"), dir / "takes" / "a" / "a_t_take_100.wav");
}

TEST(LegacyImportTest, CopiesOnceKeepsExistingFilesAndRetriesAfterFailure) {
    TempDir source, target, outside;
    qmtest::writeFile(source / "projects" / "song" / "project.dawproj", "{}");
    qmtest::writeFile(source / "presets" / "p.json", "old");
    qmtest::writeFile(source / "daw_native_devices.ini", "a=1\r\nWhisperModelPath=C:/x\r\nb=2");
    qmtest::writeFile(outside / "secret.txt", "secret");
    fs::create_symlink(outside / "secret.txt", source / "projects" / "link.txt");
    qmtest::writeFile(target / "presets" / "p.json", "mine");
    qmtest::writeFile(target / "projects", "a file where a folder belongs");

    LegacyImportReport report;
    importLegacyData(report, source.path(), target.path());
    EXPECT_TRUE(report.ran);
    EXPECT_EQ(report.alreadyPresent, 1u);
    EXPECT_FALSE(report.errors.empty()) << "the project could not be copied under a file";
    EXPECT_FALSE(fs::exists(target / ".legacy_migrated"));
    EXPECT_EQ(qmtest::readFile(target / "presets" / "p.json"), "mine");
    EXPECT_EQ(qmtest::readFile(target / "daw_native_devices.ini"), "a=1\nb=2\n");

    fs::remove(target / "projects");
    importLegacyData(report, source.path(), target.path());
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.copied, 1u);
    EXPECT_EQ(report.alreadyPresent, 2u);
    EXPECT_EQ(qmtest::readFile(target / "projects" / "song" / "project.dawproj"), "{}");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "projects" / "link.txt"))) << "links are not followed";
    EXPECT_EQ(qmtest::readFile(target / ".legacy_migrated"), "migrated from " + source.path().string() + "\n");

    ScopedEnv env{{"DAW_DATA_DIR", target.path().string()}, {"DAW_LEGACY_DIR", source.path().string()}};
    runLegacyMigrationOnce(report);
    EXPECT_FALSE(report.ran) << "the marker stops later runs";

    LegacyImportReport same;
    importLegacyData(same, fs::path(source.path().string() + "/./projects/.."), source.path());
    EXPECT_FALSE(same.ran);
}

TEST(LegacyImportTest, ASettingsFileCutShortIsAnErrorNotACopy) {
    TempDir source, target;
    qmtest::writeFile(source / "daw_native_devices.ini", "a=" + std::string(4096, 'x') + "\n");

    // Over a file-size limit the write fails part-way.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    LegacyImportReport report;
    migrateLegacyIniKeys(source / "daw_native_devices.ini", target / "daw_native_devices.ini", report);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(report.copied, 0u);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_FALSE(fs::exists(target / "daw_native_devices.ini")) << "no half file under the real name";
    EXPECT_EQ(std::distance(fs::directory_iterator(target.path()), fs::directory_iterator()), 0);
}

TEST(HostHelpersTest, ServerUrlsAndInstanceNames) {
    const std::pair<const char*, const char*> urls[] = {
        {"wss://h:8443/p/ws", "https://h:8443"}, {"ws://a:1/b/c", "http://a:1"}, {"ws://h", "http://h"},
        {"https://h/", "https://h"},             {"https://a", "https://a"},     {"wss://", "https://"},
    };
    for (const auto& [in, out] : urls) EXPECT_EQ(engine_host::normalizeServerUrl(in), out) << in;

    ScopedEnv env{{"DAW_INSTANCE_NAME", "a.b c-2"}};
    EXPECT_EQ(engine_host::instanceName(), "QuillmereEngineabc2");
    const std::string token = engine_host::generateAccessToken();
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BlockQueueTest, GrowsByWholeBlocksAndKeepsOrder) {
    daw::BlockQueue<std::vector<std::uint8_t>> queue(256);
    EXPECT_EQ(queue.largestBlockSize(), 512u);
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t i = 0; i < 513; ++i) ASSERT_TRUE(queue.tryEnqueue(std::vector<std::uint8_t>(3, i & 0xFF)));
        std::vector<std::uint8_t> item;
        for (std::uint32_t i = 0; i < 513; ++i) {
            ASSERT_TRUE(queue.tryDequeue(item));
            ASSERT_EQ(item, std::vector<std::uint8_t>(3, i & 0xFF));
        }
        EXPECT_FALSE(queue.tryDequeue(item));
    }
    // Items still queued, spread over two blocks, are destroyed with the queue.
    for (int i = 0; i < 700; ++i) queue.tryEnqueue(std::vector<std::uint8_t>(100, 1));
}

TEST(BlockQueueTest, ProducersUnderOneLockAndALockFreeConsumer) {
    daw::BlockQueue<std::uint64_t> queue(64);
    std::mutex producerLock;
    constexpr int kProducers = 4;
    constexpr std::uint64_t kPerProducer = 200000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (std::uint64_t i = 0; i < kPerProducer; ++i) {
                std::lock_guard<std::mutex> lock(producerLock);
                std::uint64_t value = (static_cast<std::uint64_t>(p) << 32) | i;
                ASSERT_TRUE(queue.tryEnqueue(std::move(value)));
            }
        });
    }
    std::vector<std::uint64_t> next(kProducers, 0);
    std::uint64_t received = 0;
    std::uint64_t value = 0;
    while (received < kProducers * kPerProducer) {
        if (!queue.tryDequeue(value)) continue;
        const auto p = static_cast<int>(value >> 32);
        ASSERT_EQ(value & 0xFFFFFFFFu, next[p]) << "producer " << p << " out of order";
        ++next[p];
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_FALSE(queue.tryDequeue(value));
}

TEST(OutboundQueueTest, BudgetsDropTelemetryFirstAndCountEveryLoss) {
    engine_host::EngineHost host;
    const std::vector<std::uint8_t> mib(1 << 20, 0x55);
    for (int i = 0; i < 32; ++i) host.pushOutbound(1, 0, mib);
    EXPECT_EQ(host.droppedFrames(), 0u) << "exactly 32 MiB still fits";
    host.pushOutbound(1, 0, mib);
    host.pushOutbound(0, 7, mib);
    host.pushOutbound(1, 0, std::vector<std::uint8_t>(1, 1));
    EXPECT_EQ(host.droppedFrames(), 2u);

    std::vector<std::uint8_t> buffer(mib.size());
    std::size_t length = 0;
    std::uint32_t channel = 9;
    std::uint64_t client = 9;
    int frames = 0;
    while (host.pollFrame(buffer.data(), buffer.size(), length, &channel, &client) == 1) {
        ++frames;
        EXPECT_EQ(channel, frames <= 32 ? 1u : 0u);
        EXPECT_EQ(client, frames <= 32 ? 0u : 7u);
    }
    EXPECT_EQ(frames, 33);
}

TEST(OutboundQueueTest, WaitWakesOnAPushAndSetCallbackWaitsForARunningCall) {
    engine_host::EngineHost host;
    // The wait has no deadline of its own that a slow push could reach: it returns because the push
    // woke it (or found the frame already queued). A wait that missed the wake-up runs into the
    // test's timeout.
    std::thread pusher([&] { host.pushOutbound(0, 0, std::vector<std::uint8_t>{1, 2, 3}); });
    EXPECT_TRUE(host.waitFrame(std::numeric_limits<std::int32_t>::max()));
    pusher.join();

    std::atomic<bool> inside{false}, release{false}, finished{false};
    host.setFrameCallback([&](const engine_host::OutboundFrame&) {
        inside = true;
        inside.notify_all();
        release.wait(false);
        finished = true;
    });
    std::thread producer([&] { host.pushOutbound(1, 0, std::vector<std::uint8_t>{4}); });
    inside.wait(false);
    // The release comes a little later from another thread while the clear below waits. The pause
    // only gives a clear that wrongly returned at once the chance to show it: a correct clear
    // passes however late the release comes.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
        release.notify_all();
    });
    host.setFrameCallback({});
    EXPECT_TRUE(finished) << "clearing returned while the old callback still ran";
    producer.join();
    releaser.join();
}

TEST(SessionSettingsTest, DebugIntervalsOverrideWithOneWarningEach) {
    TempDir dir;
    struct Case {
        std::optional<std::string> tick;
        int expectedTick;
        std::size_t lines;
    };
    const Case cases[] = {
        {std::nullopt, 8, 0},
        {"20", 20, 1},
        {"0", 1, 1},
        {"abc", 1, 1},
    };
    for (const auto& c : cases) {
        ScopedEnv env{{"DAW_DATA_DIR", dir.path().string()},
                      {"DAW_DEBUG_TICK_INTERVAL_MS", c.tick},
                      {"DAW_DEBUG_PUSH_INTERVAL_MS", std::nullopt}};
        std::vector<std::string> lines;
        qmlog::setSink([&](int, const std::string& line) { lines.push_back(line); });
        engine_host::SessionSettings settings;
        engine_host::SessionSettings::init(settings);
        qmlog::setSink({});
        EXPECT_EQ(settings.tickIntervalMs, c.expectedTick);
        EXPECT_EQ(settings.pushIntervalMs, 50);
        ASSERT_EQ(lines.size(), c.lines);
        if (c.lines == 1) {
            EXPECT_EQ(lines[0], "[daw] DEBUG: tickIntervalMs overridden to " + std::to_string(c.expectedTick) + "ms");
        }
        EXPECT_EQ(settings.projectsFolder, (dir / "projects").string());
    }
}

// A host of its own: private data and runtime folders and its own instance name.
struct HostFolders {
    explicit HostFolders(const std::string& instance)
        : env{{"DAW_DATA_DIR", dir.path().string()},
              {"DAW_LEGACY_DIR", (dir / "none").string()},
              {"XDG_RUNTIME_DIR", dir.path().string()},
              {"DAW_INSTANCE_NAME", instance}} {}
    TempDir dir;
    ScopedEnv env;
};

TEST(CallAudioFastPathTest, PacketsReachTheCallBridgeOnTheSubmittingThread) {
    HostFolders folders("fastpath");
    ScopedEnv core{{"QM_CALL_CORE_LIBRARY", QM_FAKE_CALL_CORE}};
    engine_host::EngineHost host;
    engine_host::EngineStartRequest request;
    request.controlServers = false;
    request.http = false;
    request.frames = true;
    std::string error;
    ASSERT_TRUE(host.start(request, error)) << error;
    ASSERT_TRUE(host.withEngine([&](daw::DawEngine& engine) { ASSERT_TRUE(engine.startCallAudioBridge(error)) << error; }));
    auto* control = reinterpret_cast<FakeCallCore* (*)()>(
        dlsym(dlopen(QM_FAKE_CALL_CORE, RTLD_NOW | RTLD_NOLOAD), "qm_fake_call_core"));
    ASSERT_NE(control, nullptr);
    FakeCallCore& fake = *control();
    const std::vector<std::uint8_t> push{179, 8, 0, 0, 0, 5, 0, 2, 0, 0, 0, 7, 7};
    const std::vector<std::uint8_t> release{179, 6, 0, 0, 0, 5, 1, 0, 0, 0, 0};
    ASSERT_TRUE(host.submitFrame(push.data(), push.size()));
    ASSERT_TRUE(host.submitFrame(release.data(), release.size()));
    // No waiting: the bridge has the packets when submit returns.
    EXPECT_TRUE(host.withEngine([&](daw::DawEngine& engine) {
        EXPECT_TRUE(engine.callBridge().packetMode());
        EXPECT_EQ(fake.enqueueCalls, 1u);
        EXPECT_EQ(fake.releaseCalls, 1u);
    }));
    host.stop();
    EXPECT_FALSE(host.withEngine([](daw::DawEngine&) {}));
}

TEST(HostThreadTest, AFailureAfterTheTransportsStartStopsThemAndReportsTheReason) {
    HostFolders folders("hostfail");
    engine_host::EngineHost host;
    engine_host::EngineStartRequest request;
    request.http = false;
    request.config.bind = "127.0.0.1";
    request.config.port = qmtest::freePort();
    request.config.telemetry_port = qmtest::freePort();
    request.afterTransports = [] { throw std::runtime_error("boom"); };
    std::string error;
    EXPECT_FALSE(host.start(request, error));
    EXPECT_EQ(error, "host thread failed: boom");
    EXPECT_FALSE(host.isRunning());
    EXPECT_FALSE(qmtest::portListening(request.config.port)) << "servers started before the failure are stopped";
    EXPECT_FALSE(qmtest::portListening(request.config.telemetry_port));

    request.afterTransports = nullptr;
    error.clear();
    EXPECT_TRUE(host.start(request, error)) << error;
    EXPECT_TRUE(qmtest::portListening(request.config.port));
    host.stop();
}

TEST(FrameTripTest, EachInboundFrameIsParsedOnceOnItsWayToTheSession) {
    HostFolders folders("parseonce");
    engine_host::EngineHost host;
    engine_host::EngineStartRequest request;
    request.controlServers = false;
    request.http = false;
    request.frames = true;
    std::string error;
    ASSERT_TRUE(host.start(request, error)) << error;
    namespace wire = daw::wire;
    const auto frame = wire::buildFrame(wire::typeId(wire::MessageType::C2S_RequestNetworkInfo), {});
    const auto before = wire::frameParses().load();
    constexpr int kFrames = 10;
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(host.submitFrame(frame.data(), frame.size()));
    int answers = 0;
    std::vector<std::uint8_t> buffer(1 << 20);
    while (answers < kFrames && host.waitFrame(10000)) {
        std::size_t length = 0;
        std::uint32_t channel = 0;
        while (host.pollFrame(buffer.data(), buffer.size(), length, &channel, nullptr) == 1) {
            if (buffer[0] == wire::typeId(wire::MessageType::S2C_NetworkInfo)) ++answers;
        }
    }
    EXPECT_EQ(answers, kFrames);
    EXPECT_EQ(wire::frameParses().load() - before, static_cast<std::uint64_t>(kFrames));
    host.stop();
}

// The lock folder and file must be this user's alone; anything another user could have made is
// passed over with a warning that names it, and the engine still gets its lock.
TEST(SingleInstanceLockTest, FoldersAndFilesOfOtherUsersAreNeverHonoured) {
    std::mutex logMutex;
    std::string log;
    qmlog::setSink([&](int, const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        log += line + "\n";
    });
    auto logged = [&](const std::string& needle) {
        std::lock_guard<std::mutex> lock(logMutex);
        return log.find(needle) != std::string::npos;
    };
    qmtest::TempDir runtime, home;
    qmtest::ScopedEnv env{{"XDG_RUNTIME_DIR", runtime.path().string()},
                          {"XDG_CACHE_HOME", (home / "cache").string()},
                          {"HOME", home.path().string()}};
    const std::string name = "QmLockTest" + std::to_string(::getpid());
    const std::string ownFile = (runtime / (name + ".lock")).string();
    auto heldElsewhere = [&](const engine_host::SingleInstanceLock& lock) {
        if (!lock.held || lock.path == ownFile) return false;
        const int fd = ::open(lock.path.c_str(), O_RDWR | O_CLOEXEC);
        const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return taken;
    };

    std::string error;
    {
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::all);
        engine_host::SingleInstanceLock lock;
        ASSERT_TRUE(engine_host::acquireSingleInstanceLock(lock, error, name)) << error;
        EXPECT_TRUE(heldElsewhere(lock)) << lock.path;
        EXPECT_TRUE(logged("not using " + runtime.path().string() +
                           " for the single-instance lock: other users may use it (mode 777)"));
        std::filesystem::remove(lock.path);
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    }
    if (::geteuid() != 0) {
        qmlog::setSink({});
        GTEST_SKIP() << "a lock file of another user needs root to make";
    }
    {
        const int foreign = ::open(ownFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(foreign, 0);
        ASSERT_EQ(::fchown(foreign, 65534, 65534), 0);
        ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0) << "another user holds it";
        engine_host::SingleInstanceLock lock;
        ASSERT_TRUE(engine_host::acquireSingleInstanceLock(lock, error, name)) << error;
        EXPECT_TRUE(heldElsewhere(lock)) << lock.path;
        EXPECT_TRUE(logged("not honouring the single-instance lock " + ownFile + ": it belongs to user 65534"));
        std::filesystem::remove(lock.path);
        ::close(foreign);
    }
    qmlog::setSink({});
}

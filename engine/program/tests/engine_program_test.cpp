// The engine program, started as the app starts it: on free loopback ports, with its output on
// pipes, stopped by a signal.

#include "host/tests/engine_api.h"
#include "host/tests/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using qmtest::freePort;
using qmtest::ScopedEnv;
using qmtest::TempDir;

namespace {

// How long a test waits for a line, a text or an exit it expects: generous, for a loaded machine;
// what never comes fails the test at this deadline.
constexpr std::chrono::seconds kDeadline{60};

// One run of the engine program with its standard output and error on pipes.
class Program {
public:
    explicit Program(const std::vector<std::string>& args) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        std::string program = QM_ENGINE_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // The next whole line of standard output, or nothing when none came in time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto nl = stdout_.find('\n', consumed_);
            if (nl != std::string::npos) {
                std::string line = stdout_.substr(consumed_, nl - consumed_);
                consumed_ = nl + 1;
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(out_, stdout_, static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    std::optional<std::string> readLineStartingWith(const std::string& prefix, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            if (line->rfind(prefix, 0) == 0) return line;
        }
        return std::nullopt;
    }

    // Waits for the exit; -1 when it did not come in time, else the exit code (128 + signal). The
    // process's own descriptor becomes readable when it ends, so the wait wakes on the exit itself.
    int wait(std::chrono::milliseconds timeout) {
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (process >= 0) {
            pollfd p{process, POLLIN, 0};
            int ready = 0;
            do {
                ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
            } while (ready < 0 && errno == EINTR);
            ::close(process);
            if (ready == 0) {
                drain();
                return -1;
            }
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        exited_ = true;
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // True once standard error holds the text.
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (stderr_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            readSome(err_, stderr_, static_cast<int>(left.count()));
        }
        return true;
    }

    void signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }

private:
    static bool readSome(int fd, std::string& into, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    void drain() {
        while (readSome(out_, stdout_, 0)) {}
        while (readSome(err_, stderr_, 0)) {}
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int out_ = -1, err_ = -1;
    std::string stdout_, stderr_;
    std::size_t consumed_ = 0;
};

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string pid, comm, state;
        long ppid = 0;
        if (stat >> pid >> comm >> state >> ppid && ppid == parent) children.push_back(std::stoi(pid));
    }
    ::closedir(proc);
    return children;
}

class EngineProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string d = dir_.path().string();
        env_.set("HOME", d + "/home");
        env_.set("XDG_DATA_HOME", d + "/data-home");
        env_.set("XDG_CONFIG_HOME", d + "/config-home");
        env_.set("XDG_RUNTIME_DIR", d);
        env_.set("DAW_LEGACY_DIR", d + "/no-legacy");
        env_.set("DAW_INSTANCE_NAME", "progtest" + std::to_string(::getpid()));
        env_.set("DAW_WS_TOKEN", "0123456789abcdef0123456789abcdef0123456789abcdef");
        for (const char* name : {"DAW_DATA_DIR", "DAW_CONFIG", "DAW_PORT", "DAW_TELEMETRY_PORT"}) env_.set(name, std::nullopt);
    }

    std::vector<std::string> engineArgs(std::uint16_t control, std::uint16_t telemetry, std::uint16_t http = 0) {
        return {"--port", std::to_string(control), "--telemetry-port", std::to_string(telemetry), "--ready-json",
                "--null-audio", "--http-port", std::to_string(http)};
    }

    TempDir dir_;
    ScopedEnv env_;
};

TEST_F(EngineProgramTest, PrintsTheReadyLineAndStopsCleanlyOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        const auto control = freePort(), telemetry = freePort(), http = freePort();
        Program program(engineArgs(control, telemetry, http));
        const auto ready = program.readLineStartingWith("DAW_READY", kDeadline);
        ASSERT_TRUE(ready) << program.err();
        const auto json = nlohmann::json::parse(ready->substr(9));
        EXPECT_EQ(json, (nlohmann::json{{"controlPort", control}, {"telemetryPort", telemetry}, {"httpPort", http}}));
        EXPECT_TRUE(qmtest::portListening(control));
        EXPECT_TRUE(childrenOf(program.pid()).empty());

        program.signal(sig);
        EXPECT_EQ(program.wait(kDeadline), 0) << program.err();
        EXPECT_EQ(program.out().find("DAW_READY", program.out().find("DAW_READY") + 1), std::string::npos)
            << "exactly one ready line";
        EXPECT_FALSE(qmtest::portListening(control));
    }
}

TEST_F(EngineProgramTest, AutoStartLogsItsStepsAndMemory) {
    Program program(engineArgs(freePort(), freePort()));
    std::vector<std::string> lines;
    while (auto line = program.readLineStartingWith("[", kDeadline)) {
        lines.push_back(*line);
        if (line->rfind("[asio-start +", 0) == 0 && line->find("ms] engine started") != std::string::npos) break;
    }
    const auto has = [&](const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    for (const char* prefix : {"[mem] before autoStartEngine ", "[mem] after autoStartEngine ", "[mem] before prepareGraph ",
                               "[mem] after prepareGraph ", "[mem] after audioIO_.start "})
        EXPECT_TRUE(has(prefix)) << prefix;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("ms] engine started"), std::string::npos) << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(kDeadline), 0) << program.err();
}

TEST_F(EngineProgramTest, SaysWhenTheHttpApiIsOffAndHowToRunWithoutDevices) {
    // Every device name holds one of these words, so no device pair is tried and the auto-start
    // gives up at once, also on a machine with sound hardware.
    env_.set("DAW_AUDIO_AVOID", "a;b;c;d;e;f;g;h;i;j;k;l;m;n;o;p;q;r;s;t;u;v;w;x;y;z;0;1;2;3;4;5;6;7;8;9");
    const auto control = freePort(), telemetry = freePort();
    Program program({"--port", std::to_string(control), "--telemetry-port", std::to_string(telemetry),
                     "--http-port", "0"});
    EXPECT_TRUE(program.readLineStartingWith("[engine] the local HTTP API is off", kDeadline))
        << program.out();
    EXPECT_TRUE(program.waitForErr("start the engine with --null-audio (the headless device)", kDeadline))
        << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(kDeadline), 0) << program.err();
}

TEST_F(EngineProgramTest, SameInstanceNameInAnotherProcessIsRefused) {
    Program first(engineArgs(freePort(), freePort()));
    ASSERT_TRUE(first.readLineStartingWith("DAW_READY", kDeadline)) << first.err();

    Program second(engineArgs(freePort(), freePort()));
    EXPECT_EQ(second.wait(kDeadline), 3);

    const auto& api = qmtest::EngineApi::get();
    qm_engine_options options{20, 0, 0, 0, 0};
    qm_engine* engine = api.qm_engine_create(&options, 0, nullptr);
    EXPECT_EQ(api.qm_engine_start(engine), -3);
    EXPECT_STREQ(api.qm_engine_last_error(engine),
                 "another Quillmere engine (quillmere_engine or an embedded host) is already running");
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(kDeadline), 0);

    ASSERT_EQ(api.qm_engine_start(engine), 0) << "an in-process engine holds the name for other processes too";
    Program third(engineArgs(freePort(), freePort()));
    EXPECT_EQ(third.wait(kDeadline), 3);
    api.qm_engine_destroy(engine);
}

TEST_F(EngineProgramTest, SecretsOnTheCommandLineAreIgnored) {
    auto args = engineArgs(freePort(), freePort());
    args.insert(args.end(), {"--ws-token", "leaked-secret", "--performer-credential", "cred-secret"});
    Program program(args);
    ASSERT_TRUE(program.readLineStartingWith("DAW_READY", kDeadline)) << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(kDeadline), 0);
    EXPECT_NE(program.err().find("ignoring --ws-token on the command line; pass it in DAW_WS_TOKEN"), std::string::npos);
    EXPECT_NE(program.err().find("ignoring --performer-credential"), std::string::npos);
    EXPECT_EQ((program.out() + program.err()).find("secret"), std::string::npos);
}

TEST_F(EngineProgramTest, PortZeroReportsThePortsTheSystemChose) {
    Program program({"--port", "0", "--telemetry-port", "0", "--http-port", "0", "--ready-json", "--null-audio"});
    const auto ready = program.readLineStartingWith("DAW_READY", kDeadline);
    ASSERT_TRUE(ready) << program.err();
    const auto json = nlohmann::json::parse(ready->substr(9));
    const int control = json["controlPort"], telemetry = json["telemetryPort"];
    EXPECT_NE(control, 0);
    EXPECT_NE(telemetry, 0);
    EXPECT_NE(control, telemetry);
    // The reported ports are the ones listened on.
    for (const int port : {control, telemetry}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
        ::close(fd);
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(kDeadline), 0);
}

TEST_F(EngineProgramTest, DataDirMovesEngineIniAndAFailedStartExitsWithOne) {
    const auto control = freePort(), telemetry = freePort();
    qmtest::writeFile(dir_ / "data" / "engine.ini",
                      "port=" + std::to_string(control) + "\ntelemetry_port=" + std::to_string(telemetry) + "\n");
    Program program({"--data-dir", (dir_ / "data").string(), "--ready-json", "--null-audio"});
    const auto ready = program.readLineStartingWith("DAW_READY", kDeadline);
    ASSERT_TRUE(ready) << program.err();
    EXPECT_EQ(nlohmann::json::parse(ready->substr(9))["controlPort"], control);

    ScopedEnv other{{"DAW_INSTANCE_NAME", "progtest-other"}};
    Program clash(engineArgs(control, freePort()));
    EXPECT_EQ(clash.wait(kDeadline), 1);
    EXPECT_NE(clash.err().find("failed to start control WebSocket on 127.0.0.1:" + std::to_string(control)),
              std::string::npos);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(kDeadline), 0);
}

TEST_F(EngineProgramTest, ClipRenderModeAnswersThroughItsReport) {
    const fs::path request = dir_ / "request.json", out = dir_ / "out.wav", report = dir_ / "report.json",
                   cancel = dir_ / "cancel";
    struct Case {
        std::string request;  // empty: no request file
        bool cancelled;
        int exitCode;
        const char* errorCode;
    };
    const std::string valid =
        R"({"schema":"veln.studio-clip-render","version":1,"project":"","input":"in.wav","regionFrames":[0,10]})";
    const Case cases[] = {
        {"", false, 2, nullptr},
        {R"({"schema":"other","version":1})", false, 2, nullptr},
        {valid, true, 6, "cancelled"},
        {valid, false, 1, nullptr},  // in.wav does not exist
    };
    for (const auto& c : cases) {
        fs::remove(request);
        fs::remove(report);
        fs::remove(cancel);
        if (!c.request.empty()) qmtest::writeFile(request, c.request);
        if (c.cancelled) qmtest::writeFile(cancel, "cancel");
        Program program({"--render-clip", "--request", request.string(), "--out", out.string(), "--report",
                         report.string(), "--cancel-file", cancel.string()});
        EXPECT_EQ(program.wait(kDeadline), c.exitCode) << c.request;
        const auto json = nlohmann::json::parse(qmtest::readFile(report));
        EXPECT_EQ(json["ok"], false);
        EXPECT_TRUE(json["error"].is_string());
        if (c.errorCode != nullptr) {
            EXPECT_EQ(json["errorCode"], c.errorCode);
        }
        EXPECT_FALSE(fs::exists(out));
    }

    // A real region: half a second of a one-second tone, rendered mono at 48 kHz with no tail.
    const fs::path tone = dir_ / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + tone.string() + "' synth 1.0 sine 440 vol 0.5").c_str()), 0);
    fs::remove(report);
    qmtest::writeFile(request, R"({"schema":"veln.studio-clip-render","version":1,"project":"","input":")" + tone.string() +
                                   R"(","regionFrames":[11025,33075],"track":"selected","bus":"selected","tailMs":0,)"
                                   R"("preRollMs":100,"format":{"channels":1,"sampleRate":48000,"sampleFormat":"pcm24"}})");
    Program program({"--render-clip", "--request", request.string(), "--out", out.string(), "--report", report.string(),
                     "--cancel-file", cancel.string()});
    EXPECT_EQ(program.wait(kDeadline), 0) << program.err();
    const auto json = nlohmann::json::parse(qmtest::readFile(report));
    ASSERT_EQ(json["ok"], true) << json.dump();
    EXPECT_EQ(json["frames"], 24000);
    EXPECT_EQ(json["tailTruncated"], false);
    // A half-scale tone through a centred track (the pan law gives -3 dB at the centre).
    EXPECT_NEAR(json["peakDbfs"].get<double>(), -9.0, 1.0);
    const auto soxi = [&](const char* flag) {
        std::string text;
        if (FILE* sox = ::popen(("soxi " + std::string(flag) + " '" + out.string() + "' 2>/dev/null").c_str(), "r")) {
            char line[64];
            while (std::fgets(line, sizeof line, sox) != nullptr) text += line;
            ::pclose(sox);
        }
        return text;
    };
    EXPECT_EQ(soxi("-r") + soxi("-c") + soxi("-b"), "48000\n1\n24\n");
}

}  // namespace

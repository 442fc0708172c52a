#pragma once
// A JACK server with the dummy driver, on a server name of its own, for tests of real streams and
// ports. Tests that start one take the CTest resource lock "jackd".

#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qmtest {

// True when a JACK server answers a client (without starting one).
inline bool jackServerAnswers() {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("qm_probe", JackNoStartServer, &status);
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

class JackDummy {
public:
    // `ready` says when the server answers; it is polled with a generous deadline.
    explicit JackDummy(const std::string& name, const std::function<bool()>& ready) {
        const std::string server = name + "_" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // A client timeout of ten seconds instead of half a second: on a loaded machine the server
        // must not drop a client that is slow to answer its first cycles.
        const char* argv[] = {"jackd", "--no-realtime", "-t", "10000", "-d", "dummy", "-r", "48000", "-p", "256", nullptr};
        if (posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ <= 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(ready_ = ready()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~JackDummy() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
    JackDummy(const JackDummy&) = delete;
    JackDummy& operator=(const JackDummy&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace qmtest

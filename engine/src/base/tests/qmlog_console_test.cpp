// The logger's console bytes, seen from outside: each case runs in a child process whose
// standard output and standard error are pipes, so buffering and flushing show as they are.

#include "base/qmlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

std::string drain(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs `level`/`text` through the logger in a child that then ends without flushing anything.
void runChild(int level, const std::string& text, std::string& out, std::string& err) {
    int o[2], e[2];
    ASSERT_EQ(::pipe(o), 0);
    ASSERT_EQ(::pipe(e), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(o[1], 1);
        ::dup2(e[1], 2);
        ::close(o[0]);
        ::close(e[0]);
        qmlog::write(level, text);
        ::_exit(0);  // no exit-time flush: what is not written by now is lost
    }
    ::close(o[1]);
    ::close(e[1]);
    out = drain(o[0]);
    err = drain(e[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(QmLogConsole, ExactBytesOnEachStream) {
    struct Case {
        int level;
        std::string text, out, err;
    } const cases[] = {
        {1, "[stt] ready", "[stt] ready\n", ""},
        {3, "[stt] failed\n", "", "[stt] failed\n"},
        {2, "[stt] slow", "", "[stt] slow\n"},
        {0, "[stt] dropped", "", ""},
        {-1, "[stt] dropped", "", ""},
        {1, "", "\n", ""},
        {1, "a\n\n", "a\n\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + c.text);
        std::string out, err;
        runChild(c.level, c.text, out, err);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

}  // namespace

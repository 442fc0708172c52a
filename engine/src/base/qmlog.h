#pragma once
// Process-wide line logger of the engine. Callers write the bracketed area tag themselves
// ("[audio] device lost"); the logger adds no time, level word or thread id, because the app
// captures these lines from the engine program's output and prefixes its own time.
//
// Never call from the real-time audio thread: real-time code posts events to its ring and an
// ordinary thread turns them into lines.

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qmlog {

enum Level : int { Info = 1, Warning = 2, Error = 3 };

// Writes one line. Below the minimum level (1) nothing happens. Without a sink the line gets a
// trailing line feed when it has none and goes to stdout (flushed) for level 1 and below, to
// stderr above. With a sink, one trailing line feed is removed and the sink alone gets the line.
void write(int level, std::string text);

using Sink = std::function<void(int level, const std::string& line)>;
// Installs (or, with an empty function, removes) the sink. The sink is called under the
// logger's mutex, so it must not log itself.
void setSink(Sink sink);

// Keeps the last `capacity` lines written without a sink (0 turns the history off).
void setHistoryCapacity(std::size_t capacity);
std::vector<std::string> recentLines();

// One log line: stream text and numbers into it; the line is written when it goes away.
class LogStream : public std::ostringstream {
public:
    explicit LogStream(int level) : level_(level) {}
    ~LogStream() override;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

private:
    int level_;
};

}  // namespace qmlog

#pragma once
// The app's line sink, the one line of an ignored failure, the optional start-up timing log and a
// minimal DER header reader.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::platform {

using LineSink = std::function<void(const std::string& line)>;

// Every app log line goes through here, in order and never dropped. Tests replace the sink to
// see the lines; setStudioLogSink({}) restores the default (standard error).
void studioLog(const std::string& line);
void setStudioLogSink(LineSink sink);

// "[area] what: error" on the studio sink. Best-effort steps call it instead of failing.
void logSwallowed(const std::string& area, const std::string& what, const std::string& error);

// Timing marks of the start-up road, written to $QUILLMERE_STARTUP_LOG when it names a file.
class StartupLog {
public:
    static std::optional<StartupLog> begin();
    explicit StartupLog(std::string path);
    // Appends "name wallMillis elapsedMillis\n" at the first call for a name; later calls do nothing.
    void mark(const std::string& name);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::chrono::steady_clock::time_point started_;
    std::set<std::string> written_;
};

// One DER tag-length-value header: the tag byte, where the value starts and where it ends.
struct Tlv {
    std::uint8_t tag = 0;
    std::size_t valueStart = 0;
    std::size_t end = 0;
    // None for short input, indefinite lengths and lengths of more than four bytes.
    static std::optional<Tlv> read(const std::vector<std::uint8_t>& bytes, std::size_t position);
};

}  // namespace qm::platform

// A fake engine program for the clip runner tests: it takes the same nine arguments as the
// engine program's clip render mode and acts out the scenario named by the request's "input".

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

std::string arg(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return {};
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool cancelled(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("cancel") != std::string::npos;
}

// Waits until the app writes "cancel" into its cancel file, watching the file's folder for
// writes and renames; false when nothing arrives within a minute.
bool waitForCancel(const std::string& path) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    ::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY);
    bool seen = cancelled(path);
    while (!seen) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        char events[4096];
        if (::read(fd, events, sizeof events) <= 0) break;
        seen = cancelled(path);
    }
    ::close(fd);
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 10 || std::strcmp(argv[1], "--render-clip") != 0) return 2;
    const std::string report = arg(argc, argv, "--report"), out = arg(argc, argv, "--out"), cancel = arg(argc, argv, "--cancel-file");
    std::ifstream in(arg(argc, argv, "--request"));
    const auto request = nlohmann::json::parse(in);
    const std::string scenario = request.at("input");
    if (scenario == "ok") {
        write(out, "RIFF");
        // A link from the work folder to the output folder: cleaning the work folder up must
        // remove the link, never what it points to.
        std::error_code ec;
        std::filesystem::create_directory_symlink(std::filesystem::path(out).parent_path(),
                                                  std::filesystem::path(report).parent_path() / "outside", ec);
        write(report, R"({"ok":true,"frames":96000,"peakDbfs":-3.5,"tailTruncated":true,"extra":1})");
        return 0;
    }
    if (scenario == "exit0-without-ok") {
        write(report, R"({"frames":1})");
        return 0;
    }
    if (scenario == "exit6") return 6;
    if (scenario == "stderr") {
        std::fprintf(stderr, "  boom \n");
        return 3;
    }
    if (scenario == "warnings-text") {
        write(report, R"({"ok":true,"warnings":"loud"})");
        return 0;
    }
    if (scenario == "warnings-numbers") {
        write(report, R"({"ok":true,"frames":5,"warnings":[1.5,"clipped"]})");
        return 0;
    }
    if (scenario == "wait-for-cancel") {
        // The first render waits (a minute at most) for the app's cancel file and ends as cancelled; a
        // later one, seeing its own mark beside the output, renders.
        const std::string mark = out + ".seen";
        if (!std::ifstream(mark)) {
            write(mark, "1");
            waitForCancel(cancel);
            write(report, R"({"ok":false,"errorCode":"cancelled"})");
            return 6;
        }
        write(out, "RIFF");
        write(report, R"({"ok":true,"frames":10})");
        return 0;
    }
    if (scenario == "sleep") {
        // Hangs until the runner's time-out kills it; the alarm ends it if nothing ever does.
        write(report, R"({"ok":false,"partial":true})");
        ::alarm(120);
        for (;;) ::pause();
    }
    return 1;
}

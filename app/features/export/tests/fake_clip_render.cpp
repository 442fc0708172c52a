// A fake engine program for the clip runner tests: it takes the same nine arguments as the
// engine program's clip render mode and acts out the scenario named by the request's "input".

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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
        // The first render waits (bounded) for the app's cancel file and ends as cancelled; a
        // later one, seeing its own mark beside the output, renders.
        const std::string mark = out + ".seen";
        if (!std::ifstream(mark)) {
            write(mark, "1");
            for (int i = 0; i < 6000 && !cancelled(cancel); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            write(report, R"({"ok":false,"errorCode":"cancelled"})");
            return 6;
        }
        write(out, "RIFF");
        write(report, R"({"ok":true,"frames":10})");
        return 0;
    }
    if (scenario == "sleep") {
        write(report, R"({"ok":false,"partial":true})");
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return 0;
    }
    return 1;
}

// Clip render mode. The app talks to it through files only: a request it wrote, a report this
// program writes, a cancel file and the output WAV. Rendering runs a region through the
// project's effect graph, which this engine program does not have: a valid request is answered
// with a report that says so, and the output file is never touched.

#include "clip_render.h"

#include "base/durable_write.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace quillmere {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitBadRequest = 2;
constexpr int kExitCancelled = 6;

// Report replaced durably, so the app never reads half a report.
bool writeReport(const std::string& path, const nlohmann::json& report) {
    std::string error;
    return daw::writeFileAtomically(path, report.dump(), error);
}

bool cancelRequested(const std::string& cancelPath) {
    if (cancelPath.empty()) return false;
    std::ifstream in(cancelPath, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("cancel") != std::string::npos;
}

int finish(const std::string& reportPath, int exitCode, nlohmann::json report) {
    if (!writeReport(reportPath, report)) {
        std::fprintf(stderr, "could not write the render report %s\n", reportPath.c_str());
    }
    if (report.contains("error")) std::fprintf(stderr, "%s\n", report["error"].get<std::string>().c_str());
    return exitCode;
}

}  // namespace

int runClipRender(int argc, char** argv) {
    std::string requestPath, outPath, reportPath, cancelPath;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string* target = nullptr;
        if (std::strcmp(argv[i], "--request") == 0) target = &requestPath;
        else if (std::strcmp(argv[i], "--out") == 0) target = &outPath;
        else if (std::strcmp(argv[i], "--report") == 0) target = &reportPath;
        else if (std::strcmp(argv[i], "--cancel-file") == 0) target = &cancelPath;
        if (target != nullptr) *target = argv[++i];
    }
    if (reportPath.empty()) {
        std::fprintf(stderr, "--render-clip needs --request, --out, --report and --cancel-file\n");
        return kExitBadRequest;
    }
    if (requestPath.empty() || outPath.empty()) {
        return finish(reportPath, kExitBadRequest,
                      {{"ok", false}, {"error", "The render command line needs --request and --out."}});
    }
    if (cancelRequested(cancelPath)) {
        return finish(reportPath, kExitCancelled,
                      {{"ok", false}, {"errorCode", "cancelled"}, {"error", "The render was cancelled."}});
    }

    std::ifstream in(requestPath, std::ios::binary);
    nlohmann::json request;
    if (in.is_open()) request = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object() || request.value("schema", std::string()) != "veln.studio-clip-render" ||
        !request.contains("version") || request["version"] != 1) {
        return finish(reportPath, kExitBadRequest,
                      {{"ok", false}, {"error", "The render request could not be read: " + requestPath}});
    }
    return finish(reportPath, kExitFailed,
                  {{"ok", false},
                   {"errorCode", "unavailable"},
                   {"error", "This engine cannot render clips: it has no effect graph."}});
}

}  // namespace quillmere

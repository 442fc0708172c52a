// Clip render mode. The app talks to it through files only: a request it wrote, a report this
// program writes, a cancel file and the output WAV. The engine library renders the region
// through the project's effect chains without opening an audio device.

#include "clip_render.h"

#include "host/qm_engine.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace quillmere {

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
        return 2;  // an unreadable request
    }
    return qm_engine_render_clip(requestPath.empty() ? nullptr : requestPath.c_str(),
                                 outPath.empty() ? nullptr : outPath.c_str(), reportPath.c_str(),
                                 cancelPath.empty() ? nullptr : cancelPath.c_str());
}

}  // namespace quillmere

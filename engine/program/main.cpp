// quillmere_engine: runs the engine library until SIGTERM or SIGINT.
//
//   quillmere_engine --port P --telemetry-port T --ready-json [engine options]
//   quillmere_engine --render-clip --request R --out O --report J --cancel-file C
//
// Every engine option is parsed by the library itself; the program handles only --ready-json
// and --render-clip. Secrets never travel on a command line (other users can read it through
// /proc): --ws-token, --hls-publish-token and --performer-credential are dropped with a warning
// and their DAW_* environment variables are used instead.
//
// Exit codes: 0 after a clean stop, 1 when the engine failed to start or ended by itself,
// 3 when another engine with the same instance name already runs.

#include "clip_render.h"

#include "host/qm_engine.h"

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kSecretOptions[][2] = {
    {"--ws-token", "DAW_WS_TOKEN"},
    {"--hls-publish-token", "DAW_HLS_PUBLISH_TOKEN"},
    {"--performer-credential", "DAW_PERFORMER_CREDENTIAL"},
};

bool isInstanceConflict(const std::string& error) {
    return error == "another engine is already running in this process" ||
           error == "another Quillmere engine (quillmere_engine or an embedded host) is already running";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--render-clip") == 0) return quillmere::runClipRender(argc, argv);
    }

    // Block the stop signals before the library starts any thread, so that every thread inherits
    // the mask and only the wait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    bool readyJson = false;
    std::vector<const char*> engineArgs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ready-json") == 0) {
            readyJson = true;
            continue;
        }
        bool secret = false;
        for (const auto& option : kSecretOptions) {
            if (std::strcmp(argv[i], option[0]) == 0) {
                std::fprintf(stderr, "[engine] ignoring %s on the command line; pass it in %s\n", option[0], option[1]);
                if (i + 1 < argc) ++i;
                secret = true;
            }
        }
        if (!secret) engineArgs.push_back(argv[i]);
    }

    qm_engine_options options;
    qm_engine_options_default(&options);
    qm_engine* engine = qm_engine_create(&options, static_cast<int32_t>(engineArgs.size()), engineArgs.data());
    if (engine == nullptr) {
        std::fprintf(stderr, "[engine] could not create the engine\n");
        return 1;
    }
    const int32_t started = qm_engine_start(engine);
    if (started != QM_ENGINE_OK) {
        const std::string error = qm_engine_last_error(engine);
        std::fprintf(stderr, "[engine] failed to start: %s\n", error.c_str());
        qm_engine_destroy(engine);
        return started == QM_ENGINE_START_FAILED && isInstanceConflict(error) ? 3 : 1;
    }

    if (readyJson) {
        std::printf("DAW_READY {\"controlPort\":%u,\"telemetryPort\":%u,\"httpPort\":%u}\n",
                    static_cast<unsigned>(qm_engine_control_port(engine)),
                    static_cast<unsigned>(qm_engine_telemetry_port(engine)),
                    static_cast<unsigned>(qm_engine_http_port(engine)));
    } else {
        std::printf("[engine] serving control ws://%s:%u and telemetry ws://%s:%u\n", qm_engine_bind_address(engine),
                    static_cast<unsigned>(qm_engine_control_port(engine)), qm_engine_bind_address(engine),
                    static_cast<unsigned>(qm_engine_telemetry_port(engine)));
        // In the ready line an httpPort of 0 says the same.
        if (const unsigned http = qm_engine_http_port(engine); http != 0) {
            std::printf("[engine] serving the local HTTP API on http://%s:%u\n", qm_engine_bind_address(engine), http);
        } else {
            std::printf("[engine] the local HTTP API is off (--http-port 0 turns it off; so does a port that "
                        "cannot be bound)\n");
        }
    }
    std::fflush(stdout);

    int exitCode = 0;
    const timespec pollInterval{0, 200 * 1000 * 1000};
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &pollInterval);
        if (signal == SIGTERM || signal == SIGINT) break;
        if (qm_engine_is_running(engine) == 0) {
            // The host thread ended by itself.
            std::fprintf(stderr, "[engine] the engine stopped unexpectedly\n");
            exitCode = 1;
            break;
        }
    }
    qm_engine_stop(engine);
    qm_engine_destroy(engine);
    return exitCode;
}

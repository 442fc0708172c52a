// Rendering a 60 s planned piece (48 kHz, block 512) on each kernel build, in low-CPU mode and with
// loudness normalisation, against a plain loop that sums 48 x 8 table sines into two channels for
// the same length. The build is chosen once per process (AMBIENT_SIMD), so each render runs in a
// child of this program; the baseline runs here, in the same run.

#include "ambient/composer.h"
#include "ambient/dsp/code_path.h"
#include "ambient/dsp/osc_tables.h"
#include "ambient/json_value.h"
#include "ambient/offline_render.h"
#include "ambient/track_reader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kSeconds = 60.0;
constexpr double kRate = 48000.0;
volatile float gSink = 0.0f;  // keeps the measured loops from being optimised away

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Seconds one render takes in this process (the best of two).
int child(bool lowCpu, bool normalise) {
    ambient::PlanRequest plan;
    plan.seed = 2024;
    plan.style = "deep-space";
    plan.duration = kSeconds;
    plan.stylesDir = QM_AMBIENT_STYLES;
    std::string text, error;
    ambient::JsonValue root;
    ambient::GeneratedTrack track;
    if (!ambient::Composer::planPiece(plan, text, error) || !ambient::JsonValue::parse(text, root, error) ||
        !ambient::GeneratedTrack::fromJson(root, track, error)) {
        std::fprintf(stderr, "plan failed: %s\n", error.c_str());
        return 1;
    }
    ambient::OfflineRenderRequest request;
    request.style = plan.style;
    request.stylesDir = plan.stylesDir;
    request.seed = static_cast<std::int32_t>(plan.seed);
    request.duration = kSeconds;
    request.tail = 0.0;
    request.sampleRate = kRate;
    request.blockSize = 512;
    request.track = &track;
    request.highQuality = !lowCpu;
    request.targetLoudness = normalise ? -18.0 : 0.0;
    double best = 1e300;
    float sink = 0.0f;
    for (int round = 0; round < 2; ++round) {
        const double start = now();
        const bool ok = ambient::AmbientRenderer::renderOffline(
            request, [&](const float* l, const float* r, int n) { return sink += l[n - 1] + r[0], true; }, {}, error, nullptr);
        if (!ok) {
            std::fprintf(stderr, "render failed: %s\n", error.c_str());
            return 1;
        }
        best = std::min(best, now() - start);
    }
    gSink = sink;
    std::printf("%.6f %d\n", best, ambient::chosenCodePath());
    return 0;
}

double baselineSeconds() {
    const float* sine = ambient::sineTable().values;
    constexpr int kSines = 48 * 8;
    std::vector<double> phase(kSines), increment(kSines);
    for (int k = 0; k < kSines; ++k) increment[k] = (55.0 + 11.0 * k) / kRate;
    std::vector<float> left(512), right(512);
    double best = 1e300;
    float keep = 0.0f;
    for (int round = 0; round < 2; ++round) {
        const double start = now();
        const auto total = static_cast<long>(kSeconds * kRate);
        for (long done = 0; done < total; done += 512) {
            for (int i = 0; i < 512; ++i) {
                float l = 0.0f, r = 0.0f;
                for (int k = 0; k < kSines; ++k) {
                    double p = phase[k] + increment[k];
                    if (p >= 1.0) p -= 1.0;
                    phase[k] = p;
                    const double x = p * ambient::kSineTableSize;
                    const int j = static_cast<int>(x);
                    const float s = sine[j] + static_cast<float>(x - j) * (sine[j + 1] - sine[j]);
                    (k & 1 ? r : l) += s;
                }
                left[i] = l;
                right[i] = r;
            }
            keep += left[511] + right[0];
        }
        best = std::min(best, now() - start);
    }
    gSink = keep;
    return best;
}

std::string selfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

double runChild(const char* simd, bool lowCpu, bool normalise, int& path) {
    const std::string command = std::string("AMBIENT_SIMD=") + simd + " '" + selfPath() + "' --child " + (lowCpu ? "1" : "0") + " " +
                                (normalise ? "1" : "0") + " < /dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = -1.0;
    path = -1;
    if (pipe) {
        if (std::fscanf(pipe, "%lf %d", &seconds, &path) != 2) seconds = -1.0;
        ::pclose(pipe);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(std::atoi(argv[2]) != 0, std::atoi(argv[3]) != 0);

    const double baseline = baselineSeconds();
    std::printf("baseline, 48 x 8 table sines for %.0f s: %.3f s (%.1fx real time)\n", kSeconds, baseline, kSeconds / baseline);
    struct Case {
        const char* name;
        const char* simd;
        bool lowCpu, normalise;
    };
    std::vector<Case> cases = {{"scalar", "scalar", false, false}, {"sse2", "sse2", false, false}};
    if (ambient::cpuPassesAvx2Test()) cases.push_back({"avx2", "avx2", false, false});
    cases.push_back({"low_cpu", "auto", true, false});
    cases.push_back({"normalised", "auto", false, true});
    cases.push_back({"plain_auto", "auto", false, false});
    double plain = 0.0, normalised = 0.0;
    for (const Case& c : cases) {
        int path = -1;
        const double seconds = runChild(c.simd, c.lowCpu, c.normalise, path);
        if (seconds <= 0.0) {
            std::printf("%s: render failed\n", c.name);
            continue;
        }
        std::printf("%s (code path %d): %.3f s, %.1fx real time\n", c.name, path, seconds, kSeconds / seconds);
        std::printf("ratio ambient_render_%s_vs_sine_loop %.3f\n", c.name, seconds / baseline);
        if (std::strcmp(c.name, "plain_auto") == 0) plain = seconds;
        if (std::strcmp(c.name, "normalised") == 0) normalised = seconds;
    }
    if (plain > 0.0 && normalised > 0.0) std::printf("ratio ambient_render_normalised_vs_plain %.3f\n", normalised / plain);
    return 0;
}

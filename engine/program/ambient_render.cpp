// qm_ambient_render: renders an ambient style and seed to a WAV file without the studio, so a
// style can be heard (and checked) from a terminal:
//   qm_ambient_render --styles DIR --style NAME --seed N --seconds S [--ending E] [--loop]
//                     [--lufs L] [--tail T] [--rate R] [--block B] --out FILE
// Without --style it renders the engine's test tone. Prints one JSON line and exits 0 or 1.

#include "ambient/instrument.h"
#include "ambient/offline_render.h"
#include "ambient/track_reader.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string stylesDir, style, ending, out;
    std::uint32_t seed = 0;
    double seconds = 60.0, lufs = 0.0, tail = -1.0, rate = 48000.0;
    int block = 512;
    bool loop = false;
};

int finish(bool ok, std::int64_t frames, const std::string& error) {
    std::printf("{\"ok\":%s,\"frames\":%lld,\"error\":%s}\n", ok ? "true" : "false", static_cast<long long>(frames),
                ambient::jsonEscape(error).c_str());
    return ok ? 0 : 1;
}

bool number(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0;
}

bool parse(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--loop") {
            o.loop = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "missing value for " + name;
            return false;
        }
        const char* value = argv[++i];
        double n = 0.0;
        const bool numeric = number(value, n);
        if (name == "--styles") o.stylesDir = value;
        else if (name == "--style") o.style = value;
        else if (name == "--ending") o.ending = value;
        else if (name == "--out") o.out = value;
        else if (!numeric) {
            error = name == "--seed" || name == "--seconds" || name == "--lufs" || name == "--tail" || name == "--rate" || name == "--block"
                        ? "bad number for " + name
                        : "unknown option " + name;
            return false;
        } else if (name == "--seed") {
            if (n < 0.0 || n > 4294967295.0 || n != std::trunc(n)) {
                error = "bad number for --seed";
                return false;
            }
            o.seed = static_cast<std::uint32_t>(n);
        } else if (name == "--seconds") o.seconds = n;
        else if (name == "--lufs") o.lufs = n;
        else if (name == "--tail") o.tail = n;
        else if (name == "--rate") o.rate = n;
        else if (name == "--block") {
            if (n != std::trunc(n) || std::fabs(n) > 1e9) {
                error = "bad number for --block";
                return false;
            }
            o.block = static_cast<int>(n);
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (o.out.empty()) {
        error = "--out FILE is required";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse(argc, argv, options, error)) return finish(false, 0, error);

    ambient::OfflineRenderRequest request;
    request.style = options.style;
    request.stylesDir = options.stylesDir;
    request.ending = options.ending;
    request.seed = static_cast<std::int32_t>(options.seed);
    request.duration = options.seconds;
    request.tail = options.tail;
    request.sampleRate = options.rate;
    request.blockSize = options.block;
    request.loop = options.loop;
    request.targetLoudness = options.lufs;

    // A request the renderer would refuse is refused before a piece is planned for it.
    if (!ambient::checkRenderRequest(request, error)) return finish(false, 0, error);
    qm_ambient::PlannedPiece piece;
    if (!options.style.empty()) {
        qm_ambient::GenerationRequest generation;
        generation.seed = options.seed;
        generation.style = options.style;
        generation.seconds = options.seconds;
        generation.ending = options.ending;
        generation.loop = options.loop;
        if (!qm_ambient::planWithLocks(generation, options.stylesDir, piece, error)) return finish(false, 0, error);
        request.track = &piece.track;
    }

    // The file is created with the first rendered block, so a refused request leaves none behind.
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(request.sampleRate));
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
    auto sink = [&](const float* left, const float* right, int frames) {
        if (!file) {
            file = sf_open(options.out.c_str(), SFM_WRITE, &info);
            if (!file) return false;
            // No PEAK chunk: it carries the time of writing, and the same render should give the same file.
            sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        }
        interleaved.resize(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            interleaved[2 * static_cast<size_t>(i)] = left[i];
            interleaved[2 * static_cast<size_t>(i) + 1] = right[i];
        }
        return sf_writef_float(file, interleaved.data(), frames) == frames;
    };
    std::int64_t frames = 0;
    const bool ok = ambient::AmbientRenderer::renderOffline(request, sink, {}, error, &frames);
    std::string writeError;
    if (!file && ok) writeError = std::string("cannot write ") + options.out + ": " + sf_strerror(nullptr);
    if (file && sf_close(file) != 0) writeError = "cannot write " + options.out;
    if (ok && !writeError.empty()) return finish(false, 0, writeError);
    if (!ok && error == "aborted" && !file) error = std::string("cannot write ") + options.out + ": " + sf_strerror(nullptr);
    return finish(ok, ok ? frames : 0, error);
}

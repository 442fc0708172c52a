#include "ambient/export_job.h"

#include "ambient/offline_render.h"
#include "ambient/styles_dir.h"
#include "storage/export_writers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

namespace qm_ambient {

namespace {

constexpr std::int32_t kRate = 48000;
constexpr double kTailReserveSeconds = 30.0;
// The largest data size a RIFF header's 32-bit fields can declare (the RIFF size adds 36).
constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36u;

void putU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void putU16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

constexpr char kTooLongFor16Bit[] = "the render is too long for a 16-bit WAV file (its data would pass 4 GiB)";

// Whether a body of `seconds` and the longest tail fit a 16-bit stereo WAV's 32-bit sizes.
bool fitsWav16(double seconds) { return (seconds + kTailReserveSeconds) * kRate * 4.0 <= static_cast<double>(kMaxWavDataBytes); }

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};

}  // namespace

bool writeWav16(const std::string& path, const float* samples, std::size_t count, std::int32_t rate) {
    const std::uint64_t dataBytes64 = static_cast<std::uint64_t>(count) * 2u;
    if (dataBytes64 > kMaxWavDataBytes) return false;
    std::FILE* raw = std::fopen(path.c_str(), "wb");
    if (raw == nullptr) return false;
    std::unique_ptr<std::FILE, FileCloser> file(raw);
    const auto dataBytes = static_cast<std::uint32_t>(dataBytes64);
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    putU32(header + 4, dataBytes + 36u);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putU32(header + 16, 16);
    putU16(header + 20, 1);
    putU16(header + 22, 2);
    putU32(header + 24, static_cast<std::uint32_t>(rate));
    putU32(header + 28, static_cast<std::uint32_t>(rate) * 4u);
    putU16(header + 32, 4);
    putU16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putU32(header + 40, dataBytes);
    bool ok = std::fwrite(header, 1, sizeof header, raw) == sizeof header;
    std::uint32_t dither = daw::kDitherSeed;
    constexpr std::size_t kChunk = 65536;
    std::vector<std::uint8_t> bytes(kChunk * 2);
    for (std::size_t done = 0; ok && done < count;) {
        const std::size_t n = std::min(kChunk, count - done);
        daw::floatToPcm16(samples + done, n, bytes.data(), &dither);
        ok = std::fwrite(bytes.data(), 1, n * 2, raw) == n * 2;
        done += n;
    }
    return std::fclose(file.release()) == 0 && ok;
}

AmbientExportResult renderAmbientToWav(const AmbientExportJob& job, const ExportProgressFn& progress) {
    AmbientExportResult result;
    std::error_code ignored;
    std::filesystem::create_directories(job.outDir, ignored);
    const bool preview = !(job.previewSec <= 0.0);
    const std::string wavPath = (std::filesystem::path(job.outDir) / (job.name + ".wav")).string();
    if (preview && std::filesystem::exists(wavPath, ignored)) {
        result.ok = true;
        result.files.push_back(wavPath);
        result.durationSec = job.previewSec;
        return result;
    }

    // Lengths the renderer or a 16-bit file cannot take are refused before anything is planned.
    const bool sixteenBit = preview || job.bits == 16;
    const double requested = preview ? std::fmin(job.previewSec, job.request.seconds) : job.request.seconds;
    if (!(job.request.seconds <= 86400.0)) {
        result.error = "duration must be > 0 and <= 86400 s";
        return result;
    }
    if (sixteenBit && !fitsWav16(requested)) {
        result.error = kTooLongFor16Bit;
        return result;
    }

    const std::string stylesDir = findStylesDir(job.request.stylesDir);
    PlannedPiece piece;
    if (!planWithLocks(job.request, stylesDir, piece, result.error)) return result;

    ambient::OfflineRenderRequest settings;
    settings.style = job.request.style;
    settings.ending = preview ? "fade" : "";
    settings.stylesDir = stylesDir;
    settings.seed = static_cast<std::int32_t>(piece.track.seed);
    const double body = piece.track.duration;
    settings.duration = preview ? std::fmin(job.previewSec, body) : body;
    settings.tail = preview ? 2.0 : -1.0;
    settings.sampleRate = kRate;
    settings.blockSize = 512;
    settings.track = &piece.track;
    settings.loop = job.request.loop;
    settings.highQuality = true;
    settings.targetLoudness = -18.0;
    // The renderer's own limits come first, so that no memory is reserved for a length it refuses.
    if (!ambient::checkRenderRequest(settings, result.error)) return result;
    const double reserveFrames = settings.duration * kRate + kTailReserveSeconds * kRate;
    if (sixteenBit && !fitsWav16(settings.duration)) {
        result.error = kTooLongFor16Bit;
        return result;
    }

    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(2.0 * reserveFrames));
    const ambient::RenderSink sink = [&samples](const float* left, const float* right, int frames) {
        for (int i = 0; i < frames; ++i) {
            samples.push_back(left[i]);
            samples.push_back(right[i]);
        }
        return true;
    };
    ambient::RenderProgress rendererProgress;
    if (progress) rendererProgress = [&progress](double fraction) { return progress(fraction * 0.95); };
    std::int64_t frames = 0;
    if (!ambient::AmbientRenderer::renderOffline(settings, sink, rendererProgress, result.error, &frames)) return result;
    result.durationSec = static_cast<double>(frames) / kRate;

    if (job.bits == 16 || preview) {
        if (!writeWav16(wavPath, samples.data(), samples.size(), kRate)) {
            result.error = "cannot write " + wavPath;
            return result;
        }
        result.files.push_back(wavPath);
    } else {
        daw::ExportFormats formats;
        formats.wav = job.exportMp3 ? 0 : 1;
        formats.mp3 = job.exportMp3 ? 1 : 0;
        daw::ExportFileResults written;
        try {
            written = daw::writeExportFiles(job.outDir, job.name, samples.data(), static_cast<std::uint64_t>(frames), kRate, formats, nullptr, nullptr);
        } catch (const std::exception& e) {
            result.error = std::string("cannot write the export files: ") + e.what();
            return result;
        }
        if (written.written.empty()) {
            result.error = !written.errors.empty() ? written.errors.front() : "export failed";
            return result;
        }
        result.files = written.written;
    }
    if (progress) progress(1.0);
    result.ok = true;
    return result;
}

}  // namespace qm_ambient

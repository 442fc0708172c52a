#pragma once
// The offline render job: plans one generation request, renders it at 48 kHz with loudness
// normalisation and writes one 16-bit stereo WAV (previews and 16-bit renders) or, through the
// engine's export writer, 24-bit mono and stereo WAV files. It never touches an instrument's live
// state, so it can run while an instrument plays.

#include "ambient/instrument.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm_ambient {

struct AmbientExportJob {
    GenerationRequest request;
    std::string outDir;
    std::string name;  // base name of the files, without extension
    std::int32_t bits = 24;
    bool exportMp3 = false;
    double previewSec = 0.0;  // above 0 (or NaN): a preview of at most this many seconds
};

struct AmbientExportResult {
    bool ok = false;
    std::vector<std::string> files;  // in writing order
    std::string error;
    double durationSec = 0.0;
};

// Receives the fraction done; false stops the render.
using ExportProgressFn = std::function<bool(double fraction)>;

AmbientExportResult renderAmbientToWav(const AmbientExportJob& job, const ExportProgressFn& progress);

// A 16-bit stereo PCM WAV of interleaved samples, dithered; false on any short write or when the
// data does not fit the header's 32-bit sizes.
bool writeWav16(const std::string& path, const float* samples, std::size_t count, std::int32_t rate);

}  // namespace qm_ambient

#pragma once
// Turns a finished stereo mix into files: for every chosen format one mono and one stereo file in
// an output folder (WAV 24-bit with dither, Ogg Opus, AAC in .m4a, MP3), plus the dithered
// float-to-integer conversion the engine's other WAV writers share.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace daw {

struct ExportFormats {
    std::uint8_t wav = 0;
    std::uint8_t opus = 0;
    std::uint8_t aac = 0;
    std::uint8_t mp3 = 0;
};

struct ExportFileResults {
    std::vector<std::string> written;  // full paths of the files written
    std::vector<std::string> errors;   // "<file name>: <reason>" per failed file
};

// (files attempted so far, total files)
using ExportProgress = std::function<void(std::int32_t, std::int32_t)>;

inline constexpr std::uint32_t kDitherSeed = 0x9E3779B9u;

// Writes the chosen formats in the order WAV, Opus, AAC, MP3, mono before stereo. A failed file
// is recorded and the export goes on; a set cancel flag stops it before the next file or block.
// Throws std::filesystem::filesystem_error when the folder cannot be created and
// std::invalid_argument for the base names "." and "..".
ExportFileResults writeExportFiles(const std::filesystem::path& folder, const std::string& base, const float* stereo,
                                   std::uint64_t frames, std::int32_t rate, ExportFormats formats,
                                   const ExportProgress& progress, const std::atomic<bool>* cancel);

// The base name as it goes into file names: unsafe characters and control bytes become "_",
// an empty name is "export".
std::string exportBaseName(const std::string& base);

bool writeExportWav(const std::filesystem::path& path, const float* samples, std::uint64_t frames,
                    std::int32_t channels, std::int32_t rate, std::string& error, const std::atomic<bool>* cancel);
bool writeExportOpus(const std::filesystem::path& path, const float* samples, std::uint64_t frames,
                     std::int32_t channels, std::int32_t rate, std::int32_t bitrate, std::string& error,
                     const std::atomic<bool>* cancel);
bool writeExportAac(const std::filesystem::path& path, const float* samples, std::uint64_t frames,
                    std::int32_t channels, std::int32_t rate, std::int32_t bitrate, std::string& error,
                    const std::atomic<bool>* cancel);
bool writeExportMp3(const std::filesystem::path& path, const float* samples, std::uint64_t frames,
                    std::int32_t channels, std::int32_t rate, std::int32_t bitrate, std::string& error,
                    const std::atomic<bool>* cancel);

// The AAC encoder takes 44100 or 48000 Hz; the bitrate snaps to 96, 128, 160 or 192 kbit/s
// (the lower one on a tie).
bool checkAacExportFormat(std::int32_t rate, std::int32_t bitrate, std::int32_t& outRate, std::int32_t& outBitrate,
                          std::string& error);

std::string mp3ExportUnavailableMessage();
// Whether this engine was built with the MP3 encoder.
bool mp3ExportAvailable();

// Triangular-dithered conversion, 2 or 3 little-endian bytes per sample; advances *ditherState.
void floatToPcm16(const float* samples, std::size_t count, std::uint8_t* out, std::uint32_t* ditherState);
void floatToPcm24(const float* samples, std::size_t count, std::uint8_t* out, std::uint32_t* ditherState);

std::vector<float> downmixToMono(const float* stereo, std::uint64_t frames);

void recordExportResult(ExportFileResults& results, const std::filesystem::path& path, bool ok,
                        const std::string& error);

}  // namespace daw

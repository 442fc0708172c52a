#pragma once
// The audio clip editor's tools on the engine's audio sources: a time range copied out of the
// sample library for an analysis, a range written as a float WAV (forwards or reversed), and the
// zero-crossing search. They run on the caller's thread under the engine mutex.

#include "instruments/audio_analysis.h"
#include "storage/sample_library.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace daw {

// Copies [startSeconds, endSeconds) of the source (an end at or before the start reads to the end
// of the source), at most 600 s. False with "unknown audio source" or "nothing in that range"
// (16 frames or fewer) in `error`.
bool readAudioSourceRange(const SampleLibrary& library, std::uint32_t bufferId, double startSeconds,
                          double endSeconds, bool withInterleaved, AudioRange& out, std::string& error);

// Result of writing an audio file: 0 written, -1 or -7 with `error` set.
struct AudioWriteResult {
    std::int32_t code = 0;
    std::string error;
};

// Writes interleaved float frames as a 32-bit float WAV. The file is written beside `path` under a
// temporary name and renamed over it when complete; on failure only the temporary is removed, so
// an existing file at `path` survives. Codes: -7 "cannot write the audio file" or "the audio file
// could not be written completely".
AudioWriteResult writeFloatWav(const std::filesystem::path& path, const std::vector<float>& interleaved,
                               std::int32_t channels, std::uint32_t sampleRate);

// A range of a source, forwards or reversed, as a float WAV. -1 "unknown audio source" or
// "nothing in that range" (fewer than two frames); otherwise as writeFloatWav.
AudioWriteResult writeAudioRange(const SampleLibrary& library, std::uint32_t bufferId, double startSeconds,
                                 double endSeconds, bool reverse, const std::filesystem::path& path);

// The zero crossing nearest to `timeSeconds` within the window (0.0005..0.25 s); *out keeps the
// time when none lies within it. False with "unknown audio source" in `error`.
bool findZeroCrossing(const SampleLibrary& library, std::uint32_t bufferId, double timeSeconds,
                      double windowSeconds, double& out, std::string& error);

}  // namespace daw

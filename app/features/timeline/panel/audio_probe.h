#pragma once
// What the timeline needs to know of an audio file before the engine has it: whether its name
// says WAV or MP3, and how long it plays.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::timeline_panel {

// The last extension of a file name in lower case with its dot (".wav" for "archive.tar.wav"), ""
// without a dot.
std::string fileExtension(std::string_view name);
bool isWavOrMp3Name(std::string_view name);

// Seconds of audio in a WAV file: the "data" chunk's bytes over the "fmt " chunk's byte rate; a
// streamed or truncated size counts the bytes present. 0 when unknown.
double wavDurationSeconds(const std::vector<std::uint8_t>& bytes);
// Seconds of audio in an MPEG audio file: every frame after an ID3v2 tag counted with its length;
// the scan finds its way back to a frame after any byte that is not one. 0 without a frame.
double mp3DurationSeconds(const std::vector<std::uint8_t>& bytes);
// By the name's extension (others: WAV, then MP3); 0 when unknown.
double probeAudioDurationSeconds(std::string_view name, const std::vector<std::uint8_t>& bytes);

}  // namespace qm::timeline_panel

#pragma once
// Transcription of a finished block of audio (an export's render) into timed segments.

#include "stt/stt_live.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace daw {

struct SttSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::vector<SttWord> words;  // seconds from the start of the audio
};

// Decodes the audio in 20 s windows overlapping by 2 s and groups the words into segments split
// at gaps of 1 s or more. Never throws; an empty list means no transcript (no model, cancel,
// decode failure).
void transcribeRecordingForExport(SttLiveTranscriber& transcriber, const float* samples, std::uint64_t count,
                                  double sampleRate, std::vector<SttSegment>& out,
                                  const std::atomic<bool>* cancel);

}  // namespace daw

#pragma once
// Closing an RtAudio stream the instrument opened (its output or its followed input): stopped when
// it runs, closed when open; errors are ignored, the stream goes away either way.

#include <RtAudio.h>

#include <exception>

namespace qm_ambient {

inline void closeAudioStream(RtAudio* audio) {
    if (audio == nullptr) return;
    try {
        if (audio->isStreamRunning()) audio->stopStream();
        if (audio->isStreamOpen()) audio->closeStream();
    } catch (const std::exception&) {
    }
}

}  // namespace qm_ambient

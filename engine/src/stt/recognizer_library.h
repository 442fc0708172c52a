#pragma once
// The speech recogniser library opened by absolute path with dlopen, and the recogniser
// configuration the engine builds for a Parakeet transducer model folder.

#include "stt/recognizer_api.h"

#include <memory>
#include <string>

namespace daw {

struct RecognizerLibrary {
    SherpaOnnxCreateOfflineRecognizerFn createRecognizer = nullptr;
    SherpaOnnxDestroyOfflineRecognizerFn destroyRecognizer = nullptr;
    SherpaOnnxCreateOfflineStreamFn createStream = nullptr;
    SherpaOnnxAcceptWaveformOfflineFn acceptWaveform = nullptr;
    SherpaOnnxDecodeOfflineStreamFn decodeStream = nullptr;
    SherpaOnnxGetOfflineStreamResultFn getResult = nullptr;
    SherpaOnnxDestroyOfflineRecognizerResultFn destroyResult = nullptr;
    SherpaOnnxDestroyOfflineStreamFn destroyStream = nullptr;
    void* handle = nullptr;

    ~RecognizerLibrary();

    // Opens the library at an absolute path and resolves every function; null with the reason
    // (a relative path, dlopen's message or the first missing symbol) otherwise.
    static std::shared_ptr<const RecognizerLibrary> open(const std::string& path, std::string& reason);
};

// The sentence a failed library load leaves in the model host.
std::string recognizerLibraryError(const std::string& path, const std::string& reason);

// The files of one model folder and the recogniser configuration built from them. The record
// points into this object's strings, so it lives as long as the configuration is used.
struct ParakeetModelFiles {
    std::string encoder, decoder, joiner, tokens;
};

class RecognizerConfig {
public:
    RecognizerConfig(const ParakeetModelFiles& files, int threads);
    RecognizerConfig(const RecognizerConfig&) = delete;
    RecognizerConfig& operator=(const RecognizerConfig&) = delete;
    const SherpaOnnxOfflineRecognizerConfig* get() const { return &config_.record; }

private:
    ParakeetModelFiles files_;
    struct Padded {
        SherpaOnnxOfflineRecognizerConfig record;
        // Zeroes behind the record: members a newer library appends read as zero or null.
        unsigned char tail[1024];
    } config_{};
};

}  // namespace daw

#pragma once
// The Parakeet transducer decoder over the recogniser library's C interface.

#include "stt/recognizer_library.h"
#include "stt/stt_decoder.h"

#include <memory>
#include <mutex>
#include <string>

namespace daw {

class ParakeetDecoder : public SttDecoder {
public:
    // Takes ownership of the recogniser; the library stays open as long as the decoder lives.
    ParakeetDecoder(std::shared_ptr<const RecognizerLibrary> library, const SherpaOnnxOfflineRecognizer* recognizer,
                    std::string name);
    ~ParakeetDecoder() override;
    ParakeetDecoder(const ParakeetDecoder&) = delete;
    ParakeetDecoder& operator=(const ParakeetDecoder&) = delete;

    bool decode(const float* samples, std::uint64_t count, SttResult& out) override;
    std::string modelName() const override { return name_; }

private:
    std::shared_ptr<const RecognizerLibrary> library_;
    const SherpaOnnxOfflineRecognizer* recognizer_;
    std::string name_;
    std::mutex mutex_;
};

}  // namespace daw

#include "stt/parakeet_decoder.h"

#include <cstdint>
#include <limits>

namespace daw {

ParakeetDecoder::ParakeetDecoder(std::shared_ptr<const RecognizerLibrary> library,
                                 const SherpaOnnxOfflineRecognizer* recognizer, std::string name)
    : library_(std::move(library)), recognizer_(recognizer), name_(std::move(name)) {}

ParakeetDecoder::~ParakeetDecoder() {
    if (recognizer_ != nullptr) library_->destroyRecognizer(recognizer_);
}

bool ParakeetDecoder::decode(const float* samples, std::uint64_t count, SttResult& out) {
    out.text.clear();
    out.tokens.clear();
    if (samples == nullptr || count == 0) return true;
    std::lock_guard lock(mutex_);
    const SherpaOnnxOfflineStream* stream = library_->createStream(recognizer_);
    if (stream == nullptr) return false;
    if (count >= (std::uint64_t{1} << 31)) {
        library_->destroyStream(stream);
        return false;
    }
    library_->acceptWaveform(stream, 16000, samples, static_cast<std::int32_t>(count));
    library_->decodeStream(recognizer_, stream);
    const SherpaOnnxOfflineRecognizerResult* result = library_->getResult(stream);
    if (result == nullptr) {
        library_->destroyStream(stream);
        return false;
    }
    if (result->text != nullptr) out.text = result->text;
    const std::int32_t n = result->count > 0 ? result->count : 0;
    out.tokens.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        SttToken token;
        if (result->tokens_arr != nullptr && result->tokens_arr[i] != nullptr) token.text = result->tokens_arr[i];
        token.timestamp = result->timestamps != nullptr ? result->timestamps[i]
                                                        : std::numeric_limits<float>::quiet_NaN();
        token.duration = result->durations != nullptr ? result->durations[i] : 0.0f;
        out.tokens.push_back(std::move(token));
    }
    library_->destroyResult(result);
    library_->destroyStream(stream);
    return true;
}

}  // namespace daw

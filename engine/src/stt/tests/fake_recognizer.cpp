// A fake of the speech recogniser library, built for tests from the engine's own
// declarations. It records the configuration it was given (QmFakeRecognizerLastConfig returns it
// as JSON), returns no recogniser when the encoder file starts with "CORRUPT", aborts on "CRASH",
// and answers one token " w<k>" per 0.5 s of non-silent input, or the words of script.txt in the
// model folder. A file "no_times" in the folder makes it give no timestamps and no durations.

#include "stt/recognizer_api.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Recognizer {
    std::vector<std::string> script;
    bool noTimes = false;
};

struct Stream {
    const Recognizer* recognizer = nullptr;
    std::vector<float> samples;
};

struct Result {
    SherpaOnnxOfflineRecognizerResult record{};
    std::string text;
    std::vector<std::string> tokens;
    std::vector<const char*> pointers;
    std::vector<float> timestamps, durations;
};

std::mutex configMutex;
std::string lastConfig;

std::string text(const char* s) { return s == nullptr ? "(null)" : s; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* QmFakeRecognizerLastConfig() {
    std::lock_guard lock(configMutex);
    return lastConfig.c_str();
}

__attribute__((visibility("default"))) const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* c) {
    std::ostringstream json;
    json << "{\"sample_rate\":" << c->feat_config.sample_rate << ",\"feature_dim\":" << c->feat_config.feature_dim
         << ",\"encoder\":\"" << text(c->model_config.transducer.encoder) << "\",\"decoder\":\""
         << text(c->model_config.transducer.decoder) << "\",\"joiner\":\"" << text(c->model_config.transducer.joiner)
         << "\",\"tokens\":\"" << text(c->model_config.tokens) << "\",\"num_threads\":" << c->model_config.num_threads
         << ",\"debug\":" << c->model_config.debug << ",\"provider\":\"" << text(c->model_config.provider)
         << "\",\"model_type\":\"" << text(c->model_config.model_type) << "\",\"decoding_method\":\""
         << text(c->decoding_method) << "\",\"max_active_paths\":" << c->max_active_paths << ",\"paraformer\":\""
         << text(c->model_config.paraformer.model) << "\",\"lm\":\"" << text(c->lm_config.model) << "\"}";
    {
        std::lock_guard lock(configMutex);
        lastConfig = json.str();
    }
    const std::string encoder = c->model_config.transducer.encoder ? c->model_config.transducer.encoder : "";
    const std::string head = readFile(encoder).substr(0, 7);
    if (head.rfind("CORRUPT", 0) == 0) return nullptr;
    if (head.rfind("CRASH", 0) == 0) std::abort();
    auto* r = new Recognizer;
    const auto folder = std::filesystem::path(encoder).parent_path();
    std::istringstream words(readFile((folder / "script.txt").string()));
    for (std::string w; words >> w;) r->script.push_back(w);
    r->noTimes = std::filesystem::exists(folder / "no_times");
    return reinterpret_cast<const SherpaOnnxOfflineRecognizer*>(r);
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* r) {
    delete reinterpret_cast<const Recognizer*>(r);
}

__attribute__((visibility("default"))) const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer* r) {
    auto* s = new Stream;
    s->recognizer = reinterpret_cast<const Recognizer*>(r);
    return reinterpret_cast<const SherpaOnnxOfflineStream*>(s);
}

__attribute__((visibility("default"))) void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream,
                                                                             int32_t, const float* samples, int32_t n) {
    auto* s = const_cast<Stream*>(reinterpret_cast<const Stream*>(stream));
    s->samples.insert(s->samples.end(), samples, samples + n);
}

__attribute__((visibility("default"))) void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer*,
                                                                           const SherpaOnnxOfflineStream*) {}

__attribute__((visibility("default"))) const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(
    const SherpaOnnxOfflineStream* stream) {
    const auto* s = reinterpret_cast<const Stream*>(stream);
    auto* result = new Result;
    std::size_t k = 0;
    for (std::size_t at = 0; at + 8000 <= s->samples.size(); at += 8000) {
        double energy = 0;
        for (std::size_t i = at; i < at + 8000; ++i) energy += static_cast<double>(s->samples[i]) * s->samples[i];
        if (std::sqrt(energy / 8000) < 0.01) continue;
        const auto& script = s->recognizer->script;
        std::string token = " " + (script.empty() ? "w" + std::to_string(k) : script[k % script.size()]);
        ++k;
        result->text += token;
        result->tokens.push_back(token);
        result->timestamps.push_back(static_cast<float>(at) / 16000.0f);
        result->durations.push_back(0.4f);
    }
    for (const auto& t : result->tokens) result->pointers.push_back(t.c_str());
    auto& r = result->record;
    r.text = result->text.c_str();
    r.count = static_cast<int32_t>(result->tokens.size());
    r.tokens_arr = result->pointers.data();
    if (!s->recognizer->noTimes) {
        r.timestamps = result->timestamps.data();
        r.durations = result->durations.data();
    }
    return &result->record;
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineRecognizerResult(
    const SherpaOnnxOfflineRecognizerResult* r) {
    delete reinterpret_cast<const Result*>(r);  // the record is the first member
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* s) {
    delete reinterpret_cast<const Stream*>(s);
}

}  // extern "C"

#include "stt/recognizer_library.h"

#include <dlfcn.h>

namespace daw {

RecognizerLibrary::~RecognizerLibrary() {
    if (handle != nullptr) ::dlclose(handle);
}

std::shared_ptr<const RecognizerLibrary> RecognizerLibrary::open(const std::string& path, std::string& reason) {
    if (path.empty() || path.front() != '/') {
        reason = "the path is not absolute";
        return nullptr;
    }
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = ::dlerror();
        reason = message != nullptr ? message : "dlopen failed";
        return nullptr;
    }
    auto library = std::make_shared<RecognizerLibrary>();
    library->handle = handle;
    bool ok = true;
    auto resolve = [&](auto& slot, const char* name) {
        if (!ok) return;
        void* symbol = ::dlsym(handle, name);
        if (symbol == nullptr) {
            reason = std::string("missing symbol ") + name;
            ok = false;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    resolve(library->createRecognizer, "SherpaOnnxCreateOfflineRecognizer");
    resolve(library->destroyRecognizer, "SherpaOnnxDestroyOfflineRecognizer");
    resolve(library->createStream, "SherpaOnnxCreateOfflineStream");
    resolve(library->acceptWaveform, "SherpaOnnxAcceptWaveformOffline");
    resolve(library->decodeStream, "SherpaOnnxDecodeOfflineStream");
    resolve(library->getResult, "SherpaOnnxGetOfflineStreamResult");
    resolve(library->destroyResult, "SherpaOnnxDestroyOfflineRecognizerResult");
    resolve(library->destroyStream, "SherpaOnnxDestroyOfflineStream");
    if (!ok) return nullptr;
    return library;
}

std::string recognizerLibraryError(const std::string& path, const std::string& reason) {
    return "the speech recognizer library could not be loaded from " + path + ": " + reason;
}

RecognizerConfig::RecognizerConfig(const ParakeetModelFiles& files, int threads) : files_(files) {
    auto& c = config_.record;
    c.feat_config.sample_rate = 16000;
    c.feat_config.feature_dim = 80;
    c.model_config.transducer.encoder = files_.encoder.c_str();
    c.model_config.transducer.decoder = files_.decoder.c_str();
    c.model_config.transducer.joiner = files_.joiner.c_str();
    c.model_config.tokens = files_.tokens.c_str();
    c.model_config.num_threads = threads;
    c.model_config.debug = 0;
    c.model_config.provider = "cpu";
    c.model_config.model_type = "nemo_transducer";
    c.decoding_method = "greedy_search";
    c.max_active_paths = 4;
}

}  // namespace daw

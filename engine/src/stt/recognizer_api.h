#pragma once
// The C interface of the offline speech recogniser (sherpa-onnx) as the engine calls it: the eight
// functions it resolves from the library it opens at run time, and the configuration and result
// records they take and give. The engine never links the library; it opens it by absolute path
// (see recognizer_library.h). The records follow the library's C layout member for member; the
// members the engine does not set stay zero or null.

#include <cstdint>

extern "C" {

struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct SherpaOnnxOfflineParaformerModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    int32_t tail_paddings;
};

struct SherpaOnnxOfflineTdnnModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};

struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineDolphinModelConfig dolphin;
    SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
};

struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
};

struct SherpaOnnxOfflineRecognizerResult {
    const char* text;
    float* timestamps;       // per token, seconds; may be null
    int32_t count;           // number of tokens
    const char* tokens;      // all token texts, each ended by a zero byte
    const char* const* tokens_arr;  // per token text; may be null
    const char* json;
    const char* lang;
    const char* emotion;
    const char* event;
    float* durations;        // per token, seconds (transducer models with durations); may be null
};

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

using SherpaOnnxCreateOfflineRecognizerFn = const SherpaOnnxOfflineRecognizer* (*)(
    const SherpaOnnxOfflineRecognizerConfig* config);
using SherpaOnnxDestroyOfflineRecognizerFn = void (*)(const SherpaOnnxOfflineRecognizer* recognizer);
using SherpaOnnxCreateOfflineStreamFn = const SherpaOnnxOfflineStream* (*)(
    const SherpaOnnxOfflineRecognizer* recognizer);
using SherpaOnnxAcceptWaveformOfflineFn = void (*)(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                                   const float* samples, int32_t n);
using SherpaOnnxDecodeOfflineStreamFn = void (*)(const SherpaOnnxOfflineRecognizer* recognizer,
                                                 const SherpaOnnxOfflineStream* stream);
using SherpaOnnxGetOfflineStreamResultFn = const SherpaOnnxOfflineRecognizerResult* (*)(
    const SherpaOnnxOfflineStream* stream);
using SherpaOnnxDestroyOfflineRecognizerResultFn = void (*)(const SherpaOnnxOfflineRecognizerResult* result);
using SherpaOnnxDestroyOfflineStreamFn = void (*)(const SherpaOnnxOfflineStream* stream);

}  // extern "C"

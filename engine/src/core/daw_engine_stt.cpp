// The engine's speech recognition: the live transcriber it owns, the model load a feature asks
// for, and the export transcript.

#include "core/daw_engine.h"

#include "base/data_paths.h"
#include "base/engine_config.h"
#include "stt/stt_export.h"
#include "stt/stt_live.h"

#include <algorithm>

namespace daw {

SttLiveTranscriber* DawEngine::makeTranscriber() { return new SttLiveTranscriber(SttHost::instance()); }

void DawEngine::SttDeleter::operator()(SttLiveTranscriber* transcriber) const noexcept { delete transcriber; }

void DawEngine::ensureSttModel() {
    SttHost& host = transcriber_->host();
    const SttState state = host.statusSnapshot().state;
    if (state == SttState::loading || state == SttState::ready) return;
    const EngineConfig config = currentEngineConfig();
    host.startLoad(findSttModelDir(config), sttLoaderFor(config));
}

bool DawEngine::startTranscription(double deviceRate) {
    std::lock_guard<std::mutex> lock(transcriberMutex_);
    ensureSttModel();
    return transcriber_->start(deviceRate);
}

void DawEngine::stopTranscription() {
    std::lock_guard<std::mutex> lock(transcriberMutex_);
    transcriber_->stop();
}

void DawEngine::setTranscriptionEnabled(bool on) {
    transcriptionEnabled_.store(on);
    if (!audioIO_.isRunning()) return;
    if (!on) {
        stopTranscription();
        return;
    }
    if (!startTranscription(sampleRate_)) transcriptionEnabled_.store(false);
}

void DawEngine::feedTranscriber(const float* mono, std::int32_t frames, std::uint64_t recordingId,
                                std::uint64_t position, std::uint64_t sessionTag, double time) noexcept {
    transcriber_->feed().push(mono, frames, recordingId, position, sessionTag, time);
}

void DawEngine::transcribeExport(const float* samples, std::uint64_t count, double sampleRate,
                                 std::vector<SttSegment>& out, const std::atomic<bool>* cancel) {
    ensureSttModel();
    transcribeRecordingForExport(*transcriber_, samples, count, sampleRate, out, cancel);
}

void mergeTranscriptWords(std::vector<TranscriptWord>& words, const SttPhrase& phrase, double offset) {
    if (phrase.anchored != 0) {
        const double from = offset + phrase.spanStart, to = offset + phrase.spanEnd;
        words.erase(std::remove_if(words.begin(), words.end(), [&](const TranscriptWord& w) { return w.s < to && w.e > from; }),
                    words.end());
    }
    for (const SttWord& w : phrase.words) words.push_back({w.start + offset, w.end + offset, w.text, w.confidence});
    std::stable_sort(words.begin(), words.end(), [](const TranscriptWord& a, const TranscriptWord& b) { return a.s < b.s; });
}

void DawEngine::takeInTranscriptPhrase(const SttPhrase& phrase) {
    if (phrase.recordingId == 0 || !recording_.load() || phrase.recordingId != recordingGeneration_.load()) return;
    std::lock_guard<std::mutex> lock(transcriptMutex_);
    mergeTranscriptWords(recordingTranscript_, phrase, static_cast<double>(phrase.recordingPos) / 48000.0);
}

void DawEngine::drainTranscriptPhrases(const std::function<void()>& notify) {
    SttPhrase phrase;
    while (transcriber_->takePhrase(phrase)) {
        takeInTranscriptPhrase(phrase);
        if (notify) notify();
    }
}

std::vector<TranscriptWord> DawEngine::recordingTranscript() {
    std::lock_guard<std::mutex> lock(transcriptMutex_);
    return recordingTranscript_;
}

}  // namespace daw

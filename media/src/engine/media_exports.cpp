// The qm_media_* exports. Each validates its handle or token first and fails quietly;
// no exception leaves the library.
#include <quillmere_media.h>

#include <cstring>
#include <new>

#include "engine/media_engine.h"
#include "engine/media_slot_table.h"

using namespace qm::media;

namespace {

constexpr size_t kMaxRootBytes = 4096;
constexpr uint32_t kMaxMixFrames = 8192;

template <typename Result, typename Work>
Result guarded(Result fallback, Work&& work) {
  try {
    return work();
  } catch (...) {
    return fallback;
  }
}

template <typename Work>
int withEngine(qm_media_engine* engine, Work&& work) {
  if (engine == nullptr) return 0;
  return guarded(0, [&] { return work(*engine) ? 1 : 0; });
}

template <typename Work>
int withToken(qm_media_token token, TokenKind kind, Work&& work) {
  return guarded(0, [&] { return MediaSlotTable::instance().use(token, kind, work) ? 1 : 0; });
}

template <typename Sample>
int mix(qm_media_token token, Sample* buffer, uint32_t count, int rate) {
  if (buffer == nullptr || count > kMaxMixFrames || rate != static_cast<int>(kMediaSampleRate)) return 0;
  return withToken(token, TokenKind::Output, [&](qm_media_engine& e) {
    return e.externalOutputOn.load() && e.externalOutputAttached.load() &&
           e.control.mixer().mixInto(buffer, count, e.liveRing, e.dvrOutputRing, e.outputUnderrunFrames);
  });
}

uint64_t read(qm_media_engine* engine, const std::atomic<uint64_t> qm_media_engine::*field) {
  return engine != nullptr ? (engine->*field).load() : 0;
}

}  // namespace

extern "C" {

QM_MEDIA_API qm_media_engine* qm_media_create(const char* root, uint32_t windowMinutes, uint64_t budgetBytes) {
  if (root == nullptr || root[0] != '/' || windowMinutes < 1 || windowMinutes > 180 || budgetBytes < 1 ||
      budgetBytes > DvrSegmentStore::kMaxBudget) {
    return nullptr;
  }
  if (strnlen(root, kMaxRootBytes + 1) > kMaxRootBytes) return nullptr;
  try {
    auto* engine = new qm_media_engine(root, windowMinutes, budgetBytes);
    if (!MediaSlotTable::instance().claim(*engine)) {
      delete engine;
      return nullptr;
    }
    return engine;
  } catch (...) {
    return nullptr;
  }
}

QM_MEDIA_API void qm_media_destroy(qm_media_engine* engine) {
  if (engine == nullptr) return;
  try {
    delete engine;
  } catch (...) {
  }
}

QM_MEDIA_API int qm_media_start_hls(qm_media_engine* engine, const char* a, const char* b) {
  return withEngine(engine, [&](qm_media_engine& e) { return e.startHls(a, b); });
}

QM_MEDIA_API void qm_media_stop(qm_media_engine* engine) {
  withEngine(engine, [](qm_media_engine& e) {
    e.stop();
    return true;
  });
}

QM_MEDIA_API int qm_media_get_state(qm_media_engine* engine) {
  if (engine == nullptr) return static_cast<int>(MediaState::Failed);
  return guarded(static_cast<int>(MediaState::Failed), [&] { return static_cast<int>(engine->state()); });
}

QM_MEDIA_API int qm_media_get_last_error(qm_media_engine* engine) {
  return engine != nullptr ? engine->lastError.load() : static_cast<int>(MediaError::InputStart);
}

QM_MEDIA_API int qm_media_submit_hls_pcm(qm_media_token token, const int16_t* frames, uint32_t count) {
  if (frames == nullptr || count < 1 || count > kMaxBlockFrames) return 0;
  return withToken(token, TokenKind::Input, [&](qm_media_engine& e) { return e.submit(frames, count); });
}

QM_MEDIA_API qm_media_token qm_media_get_hls_input_token(qm_media_engine* engine) {
  return engine != nullptr ? engine->inputToken.load() : 0;
}

QM_MEDIA_API int qm_media_get_hls_output_clock_frames(qm_media_token token, uint64_t* frames) {
  if (frames == nullptr) return 0;
  return withToken(token, TokenKind::Input, [&](qm_media_engine& e) {
    if (!e.started.load()) return false;
    *frames = e.control.mixer().outputClock();
    return true;
  });
}

QM_MEDIA_API int qm_media_release_hls_output(qm_media_token token) {
  return withToken(token, TokenKind::Input, [](qm_media_engine& e) {
    if (!e.started.load()) return false;
    e.hlsInputOpen.store(false);
    e.localDevice.stop();
    return true;
  });
}

QM_MEDIA_API int qm_media_set_external_output(qm_media_engine* engine, int on) {
  return withEngine(engine, [&](qm_media_engine& e) { return e.setExternalOutput(on != 0); });
}

QM_MEDIA_API int qm_media_detach_external_output(qm_media_token token) {
  return guarded(0, [&] { return MediaSlotTable::instance().detachOutput(token) ? 1 : 0; });
}

QM_MEDIA_API qm_media_token qm_media_get_output_token(qm_media_engine* engine) {
  return engine != nullptr ? engine->outputToken.load() : 0;
}

QM_MEDIA_API int qm_media_mix_s16_mono_48k(qm_media_token token, int16_t* buffer, uint32_t count, int sampleRate) {
  return mix(token, buffer, count, sampleRate);
}

QM_MEDIA_API int qm_media_mix_f32_mono_48k(qm_media_token token, float* buffer, uint32_t count, int sampleRate) {
  return mix(token, buffer, count, sampleRate);
}

QM_MEDIA_API int qm_media_seek_behind_live(qm_media_engine* engine, uint32_t milliseconds) {
  return withEngine(engine, [&](qm_media_engine& e) { return e.seekBehindLive(milliseconds); });
}

QM_MEDIA_API int qm_media_return_to_live(qm_media_engine* engine) {
  return withEngine(engine, [](qm_media_engine& e) { return e.returnToLive(); });
}

QM_MEDIA_API int qm_media_set_paused(qm_media_engine* engine, int paused) {
  return withEngine(engine, [&](qm_media_engine& e) { return e.setPaused(paused != 0); });
}

QM_MEDIA_API int qm_media_set_volume(qm_media_engine* engine, float volume) {
  return withEngine(engine, [&](qm_media_engine& e) { return e.setVolume(volume); });
}

QM_MEDIA_API int qm_media_set_dvr_window_minutes(qm_media_engine* engine, uint32_t minutes) {
  return withEngine(engine, [&](qm_media_engine& e) { return e.setWindowMinutes(minutes); });
}

QM_MEDIA_API int qm_media_set_archive_ingest(qm_media_engine* engine, int on) {
  return withEngine(engine, [&](qm_media_engine& e) {
    e.archiveIngest.store(on != 0);
    return true;
  });
}

QM_MEDIA_API uint64_t qm_media_get_archive_overruns(qm_media_engine* engine) {
  return read(engine, &qm_media_engine::archiveOverruns);
}

QM_MEDIA_API uint64_t qm_media_get_live_overruns(qm_media_engine* engine) {
  return read(engine, &qm_media_engine::liveOverruns);
}

QM_MEDIA_API uint64_t qm_media_get_dvr_bytes(qm_media_engine* engine) {
  return engine != nullptr ? engine->store.totalBytes() : 0;
}

QM_MEDIA_API uint64_t qm_media_get_dvr_duration_samples(qm_media_engine* engine) {
  return engine != nullptr ? engine->store.duration() : 0;
}

QM_MEDIA_API uint64_t qm_media_get_live_edge_sample(qm_media_engine* engine) {
  return engine != nullptr ? engine->store.liveEdge() : 0;
}

QM_MEDIA_API uint64_t qm_media_get_dvr_output_overruns(qm_media_engine* engine) {
  return read(engine, &qm_media_engine::dvrOutputOverruns);
}

QM_MEDIA_API uint64_t qm_media_get_output_underrun_frames(qm_media_engine* engine) {
  return read(engine, &qm_media_engine::outputUnderrunFrames);
}

QM_MEDIA_API uint64_t qm_media_get_playout_sample(qm_media_engine* engine) {
  return engine != nullptr ? engine->control.mixer().playoutSample() : 0;
}

}  // extern "C"

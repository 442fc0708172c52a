// The call core's send path per 20 ms frame (capture plus the encoder thread's Opus encode)
// against a bare opus_encode_float loop over the same frames, its 44.1 -> 48 kHz resampler
// against libsamplerate's medium-quality sinc converter, a capture block in echo-cancellation
// mode against bare speexdsp calls, and the receive side of eight sources against bare decodes.
// Prints "ratio <name>: <value>" lines; the baselines run in the same process run.

#include <opus/opus.h>
#include <samplerate.h>
#include <speex/speex_echo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "call_core_internal.h"
#include "quillmere_audio/call_core.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using qm::callcore::CallCore;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A voiced test signal: a gliding harmonic series with syllable-rate amplitude and some noise.
std::vector<int16_t> voiceLike(size_t samples) {
  std::mt19937 rng(3);
  std::normal_distribution<double> hiss(0.0, 0.01);
  std::vector<int16_t> out(samples);
  double phase = 0.0;
  for (size_t i = 0; i < samples; ++i) {
    const double t = i / 48000.0;
    phase += 2 * M_PI * (140.0 + 30.0 * std::sin(2 * M_PI * 0.7 * t)) / 48000.0;
    double v = 0.0;
    for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
    v *= 0.15 * (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t));
    out[i] = static_cast<int16_t>(std::clamp((v + hiss(rng)) * 32768.0, -32768.0, 32767.0));
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Per-frame times of the bare encoder over the frames.
std::vector<double> bareFrameTimes(const std::vector<int16_t>& audio) {
  OpusEncoder* e = qm::callcore::test::bareEncoder(64000);
  std::vector<double> times;
  float frame[960];
  uint8_t packet[2048];
  for (size_t f = 0; f + 960 <= audio.size(); f += 960) {
    const auto start = Clock::now();
    for (int j = 0; j < 960; ++j) frame[j] = audio[f + j] / 32768.0f;
    const int n = opus_encode_float(e, frame, 960, packet, sizeof packet);
    times.push_back(secondsSince(start));
    if (n < 0) break;
  }
  opus_encoder_destroy(e);
  return times;
}

// Per-frame times through the core: capture_pcm, then until the encoder thread's record is queued.
std::vector<double> coreFrameTimes(const std::vector<int16_t>& audio) {
  CallCore* core = qm::callcore::currentCallCore();
  quillmere_audio_host_start();
  quillmere_audio_host_set_muted(0);
  std::vector<uint8_t> drain(64 * 2100);
  std::vector<double> times;
  for (size_t f = 0; f + 960 <= audio.size(); f += 960) {
    const uint32_t before = core->encodedWrite.load();
    const auto start = Clock::now();
    quillmere_audio_capture_pcm(audio.data() + f, 960);
    while (core->encodedWrite.load(std::memory_order_acquire) == before) std::this_thread::yield();
    times.push_back(secondsSince(start));
    quillmere_audio_read_encoded_frames_v2(drain.data(), static_cast<int32_t>(drain.size()));
  }
  quillmere_audio_host_stop();
  return times;
}

// Total time through the core with frames handed over in batches of 32, so that the
// encoder thread's wake-ups are shared by many frames as under a steady 20 ms stream.
double coreBatchedSeconds(const std::vector<int16_t>& audio) {
  CallCore* core = qm::callcore::currentCallCore();
  quillmere_audio_host_start();
  quillmere_audio_host_set_muted(0);
  std::vector<uint8_t> drain(64 * 2100);
  const auto start = Clock::now();
  for (size_t f = 0; f + 960 <= audio.size();) {
    const uint32_t before = core->encodedWrite.load();
    uint32_t batch = 0;
    for (; batch < 32 && f + 960 <= audio.size(); ++batch, f += 960) quillmere_audio_capture_pcm(audio.data() + f, 960);
    while (core->encodedWrite.load(std::memory_order_acquire) - before < batch) std::this_thread::yield();
    quillmere_audio_read_encoded_frames_v2(drain.data(), static_cast<int32_t>(drain.size()));
  }
  const double t = secondsSince(start);
  quillmere_audio_host_stop();
  return t;
}

void benchSendPath() {
  quillmere_audio_set_voice_dsp_bypass(1);
  quillmere_audio_host_ensure_core();
  const auto audio = voiceLike(48000 * 20);
  double bestBare = 1e9, bestCore = 1e9, bestSingles = 1e9;
  std::vector<double> bareTimes, coreTimes;
  for (int run = 0; run < 3; ++run) {
    auto b = bareFrameTimes(audio);
    auto c = coreFrameTimes(audio);
    double sb = 0, sc = 0;
    for (double t : b) sb += t;
    for (double t : c) sc += t;
    if (sb < bestBare) bestBare = sb, bareTimes = b;
    if (sc < bestSingles) bestSingles = sc, coreTimes = c;
    bestCore = std::min(bestCore, coreBatchedSeconds(audio));
  }
  const double frames = static_cast<double>(bareTimes.size());
  std::printf("send path, %zu frames of 20 ms: core %.1f us/frame in batches, %.1f us/frame one at a time "
              "(p99 %.1f us, thread hand-over included), bare opus_encode_float %.1f us/frame (p99 %.1f us)\n",
              bareTimes.size(), bestCore / frames * 1e6, bestSingles / frames * 1e6, percentile(coreTimes, 0.99) * 1e6,
              bestBare / frames * 1e6, percentile(bareTimes, 0.99) * 1e6);
  std::printf("ratio call_core_send_frame_vs_bare_opus: %.2f\n", bestCore / bestBare);
  std::printf("ratio call_core_send_frame_p99_us: %.1f\n", percentile(coreTimes, 0.99) * 1e6);
}

void benchResampler() {
  const size_t inputs = 44100 * 30;
  std::vector<float> in(inputs);
  for (size_t i = 0; i < inputs; ++i) in[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * 997.0 * i / 44100.0));
  std::vector<float> out(48000 * 30 + 4096);
  double ours = 1e9, theirs = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto r = std::make_unique<qm::callcore::CallResampler>();
    qm::callcore::configureCallResampler(*r, 44100, 48000);
    auto start = Clock::now();
    for (size_t i = 0; i < inputs; i += 256) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(256, inputs - i));
      qm::callcore::resampleCallBlock(*r, in.data() + i, n, out.data(), 4096);
    }
    ours = std::min(ours, secondsSince(start));

    int error = 0;
    SRC_STATE* src = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
    start = Clock::now();
    SRC_DATA data{};
    data.src_ratio = 48000.0 / 44100.0;
    for (size_t i = 0; i < inputs; i += 256) {
      data.data_in = in.data() + i;
      data.input_frames = static_cast<long>(std::min<size_t>(256, inputs - i));
      data.data_out = out.data();
      data.output_frames = 4096;
      data.end_of_input = 0;
      src_process(src, &data);
    }
    theirs = std::min(theirs, secondsSince(start));
    src_delete(src);
  }
  std::printf("resampler 44.1 -> 48 kHz, 30 s mono: CallResampler %.3f s, libsamplerate medium %.3f s\n", ours, theirs);
  std::printf("ratio call_resampler_vs_src_sinc_medium: %.2f\n", ours / theirs);
  std::printf("ratio call_resampler_x_realtime: %.1f\n", 30.0 / ours);
}

// One 960-sample capture block in echo-cancellation mode 2 (canceller, self-echo correlation,
// gate, howl suppressor, ducker and the rest of the chain) against four bare
// speex_echo_cancellation calls on the same block.
void benchEchoModeBlock() {
  const auto far = voiceLike(48000 * 10);
  CallCore* core = qm::callcore::allocateCallCore();
  quillmere_audio_voice_dsp_prepare(48000);
  core->sendRunning.store(1);
  core->muted.store(0);
  qm::callcore::applyCallAecMode(core, 2);
  core->rx.farEndPresent.store(1);
  SpeexEchoState* bare = speex_echo_state_init(240, 14400);
  int rate = 48000;
  speex_echo_ctl(bare, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  std::vector<double> coreTimes, bareTimes;
  int16_t capture[960], out[960];
  for (size_t f = 0; f + 960 <= far.size(); f += 960) {
    for (size_t i = 0; i < 960; ++i) capture[i] = static_cast<int16_t>(f + i >= 480 ? far[f + i - 480] / 2 : 0);
    qm::callcore::appendEchoReference(core->aec, far.data() + f, 960);
    std::copy(capture, capture + 960, core->primary);
    core->pcmRead.store(core->pcmWrite.load());
    auto start = Clock::now();
    qm::callcore::processCaptureBlock(core);
    coreTimes.push_back(secondsSince(start));
    start = Clock::now();
    for (int k = 0; k < 960; k += 240) speex_echo_cancellation(bare, capture + k, far.data() + f + k, out + k);
    bareTimes.push_back(secondsSince(start));
  }
  speex_echo_state_destroy(bare);
  const double coreMedian = percentile(coreTimes, 0.5), bareMedian = percentile(bareTimes, 0.5);
  std::printf("capture block in echo mode 2: core %.1f us (p99 %.1f us), four bare speex calls %.1f us\n",
              coreMedian * 1e6, percentile(coreTimes, 0.99) * 1e6, bareMedian * 1e6);
  std::printf("ratio call_core_echo_block_vs_bare_speex: %.2f\n", coreMedian / bareMedian);
  std::printf("ratio call_core_echo_block_p99_us: %.1f\n", percentile(coreTimes, 0.99) * 1e6);
}

// The receive side's work per 20 ms with eight sources (each admits one Opus packet, then one
// host render of 960 samples mixes them) against eight bare opus_decode calls of 20 ms.
void benchReceiveEightSources() {
  using namespace qm::callcore::test;
  quillmere_audio_host_ensure_core();
  if (quillmere_audio_host_start() != 1) return;
  const auto packets = encodeOpus(voiceLike(48000 * 10), 1, 32000);
  OpusDecoder* decoders[8];
  int error = 0;
  for (auto& d : decoders) d = opus_decoder_create(48000, 1, &error);
  std::vector<double> coreTimes, renderTimes, bareTimes;
  int16_t pcm[5760];
  for (uint32_t slot = 0; slot < 8; ++slot) {
    const auto first = frameRecords(packets, 0, 5);
    quillmere_audio_enqueue_encoded_frames_for_source(slot, first.data(), static_cast<int32_t>(first.size()));
  }
  for (size_t p = 5; p < packets.size(); ++p) {
    const auto record = frameRecords(packets, p, 1);
    auto start = Clock::now();
    for (uint32_t slot = 0; slot < 8; ++slot)
      quillmere_audio_enqueue_encoded_frames_for_source(slot, record.data(), static_cast<int32_t>(record.size()));
    const auto renderStart = Clock::now();
    quillmere_audio_host_render(960);
    renderTimes.push_back(secondsSince(renderStart));
    coreTimes.push_back(secondsSince(start));
    start = Clock::now();
    for (auto* d : decoders)
      if (opus_decode(d, packets[p].data(), static_cast<opus_int32>(packets[p].size()), pcm, 5760, 0) != 960) return;
    bareTimes.push_back(secondsSince(start));
  }
  for (auto* d : decoders) opus_decoder_destroy(d);
  quillmere_audio_host_stop();
  const double coreMedian = percentile(coreTimes, 0.5), bareMedian = percentile(bareTimes, 0.5);
  std::printf("eight sources per 20 ms: admit + render %.1f us (render alone %.1f us, p99 %.1f us), "
              "eight bare decodes %.1f us\n",
              coreMedian * 1e6, percentile(renderTimes, 0.5) * 1e6, percentile(renderTimes, 0.99) * 1e6,
              bareMedian * 1e6);
  std::printf("ratio call_core_host_render_eight_sources_vs_bare_decode: %.2f\n",
              percentile(renderTimes, 0.5) / bareMedian);
  std::printf("ratio call_core_admit_and_render_eight_sources_vs_bare_decode: %.2f\n", coreMedian / bareMedian);
  std::printf("ratio call_core_host_render_eight_sources_p99_us: %.1f\n", percentile(renderTimes, 0.99) * 1e6);
}

}  // namespace

int main() {
  benchSendPath();
  benchResampler();
  benchEchoModeBlock();
  benchReceiveEightSources();
  return 0;
}

#include "qm_hls/hls_decoder.h"

#include <openssl/crypto.h>

#include <cmath>
#include <memory>
#include <optional>

#include "hls_stream.h"
#include "qm_hls/hls_download.h"
#include "qm_hls/hls_playlist.h"

namespace qm_hls {

namespace {

constexpr double kReturnToLive = 1e12;
constexpr double kLiveEdgeOffsetSeconds = 6.0;
constexpr auto kStartWait = std::chrono::seconds(30);
constexpr auto kOpenDeadline = std::chrono::milliseconds(20000);

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

bool tokenQueryAcceptable(std::string& query) {
  if (query.empty()) return true;
  if (query.front() == '?') query.erase(0, 1);
  return !query.empty() && query.find('=') != std::string::npos && query.find_first_of("?#\r\n \t") == std::string::npos;
}

}  // namespace

double hlsSeekTargetSeconds(double windowSeconds, double request) {
  double target = request == kReturnToLive ? windowSeconds - kLiveEdgeOffsetSeconds : windowSeconds - request;
  if (target < 0) target = 0;
  return std::trunc(target * 1e7) / 1e7;
}

HlsDecoder::~HlsDecoder() { stop(); }

HlsStartResult HlsDecoder::start(std::string playlistUrl, std::string tokenQuery, uint64_t pcmToken,
                                 HlsPcmSubmitFn submit) {
  stop();
  if (pcmToken == 0 || submit == nullptr) {
    wipe(tokenQuery);
    return HlsStartResult::Failed;
  }
  if (!tokenQueryAcceptable(tokenQuery)) {
    wipe(tokenQuery);
    return HlsStartResult::Failed;
  }
  if (playlistUrl.empty() || !isValidUtf8(playlistUrl)) {
    wipe(tokenQuery);
    return HlsStartResult::Failed;
  }
  {
    std::lock_guard lock(lock_);
    stopRequested_ = false;
    paused_ = false;
    initDone_ = false;
    running_ = false;
    unsupportedOs_ = false;
    lastError_.clear();
    seekRequest_ = -1.0;
  }
  windowSeconds_ = 0.0;
  failed_ = false;

  HlsWorkerArgs args{submit, pcmToken, std::move(tokenQuery), std::move(playlistUrl), this};
  worker_ = std::thread([this, a = std::move(args)]() mutable { runWorker(std::move(a)); });

  std::unique_lock lock(lock_);
  wake_.wait_for(lock, kStartWait, [this] { return initDone_ || stopRequested_; });
  if (initDone_ && running_) return HlsStartResult::Started;
  const bool unsupported = unsupportedOs_;
  stopRequested_ = true;
  wake_.notify_all();
  lock.unlock();
  if (worker_.joinable()) worker_.join();
  return unsupported ? HlsStartResult::UnsupportedOs : HlsStartResult::Failed;
}

void HlsDecoder::stop() {
  {
    std::lock_guard lock(lock_);
    stopRequested_ = true;
    wake_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(lock_);
  stopRequested_ = false;
}

bool HlsDecoder::seekBehindLive(double seconds) {
  if (!(seconds >= 0.0)) return false;
  std::lock_guard lock(lock_);
  if (!running_ || stopRequested_ || seconds > windowSeconds_.load()) return false;
  seekRequest_ = seconds;
  wake_.notify_all();
  return true;
}

bool HlsDecoder::returnToLive() {
  std::lock_guard lock(lock_);
  if (!running_ || stopRequested_) return false;
  seekRequest_ = kReturnToLive;
  wake_.notify_all();
  return true;
}

bool HlsDecoder::setPaused(bool paused) {
  std::lock_guard lock(lock_);
  if (!running_ || stopRequested_) return false;
  paused_ = paused;
  wake_.notify_all();
  return true;
}

bool HlsDecoder::setVolume(float volume) {
  if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f) return false;
  volume_ = volume;
  std::lock_guard lock(lock_);
  return running_ && !stopRequested_ && !failed_.load();
}

std::string HlsDecoder::lastError() const {
  std::lock_guard lock(lock_);
  return lastError_;
}

void HlsDecoder::runWorker(HlsWorkerArgs args) {
  HlsPlaybackState state;
  state.fetchOptions = fetchOptions_;
  state.tokenQuery = args.tokenQuery;  // the worker's own copy; the argument is wiped at once
  wipe(args.tokenQuery);
  const HlsCallbackFlags flags{acceptingCallbacks_, inFlightCallbacks_, windowSeconds_};
  const HlsQuantumTarget target{args.pcmToken, args.submit, acceptingCallbacks_, failed_, volume_};
  std::unique_ptr<HlsStreamGraph> graph;

  std::string step = "initialize";
  std::string failureText;
  bool ok = false;
  try {
    const auto root = parseUri(args.playlistUrl);
    if (args.playlistUrl.empty() || !isValidUtf8(args.playlistUrl) || !root) throw HlsError(kHrInvalidArg);
    if (!isAllowedRootUrl(*root)) throw HlsError(kHrAccessDenied);
    state.root = *root;

    step = "configure HTTP client";
    // Every request uses the fetcher's fixed rules; nothing further to configure per playback.

    step = "download root manifest";
    const std::string rootText = fetchPlaylist(state.root, state.fetchOptions);
    const double window = sumSegmentDurations(rootText);
    if (window > 0) windowSeconds_ = window;
    VisitedSet visited{state.root.absolute()};
    if (!prefetchPlaylistTree(rootText, state.root, state.root, state.keys, visited, 0, state.fetchOptions)) {
      throw HlsError(kHrAccessDenied);
    }
    const auto served = registerInitSections(rootText, state.root, state.root, state.sections);
    if (!served) throw HlsError(kHrAccessDenied);

    step = "create adaptive media source";
    graph = std::make_unique<HlsStreamGraph>(flags, state, target, paced_);
    graph->createSource(*served);

    step = "subscribe adaptive downloads";
    step = "create audio graph";
    step = "create clocked audio output";
    step = "create audio frame output";
    step = "create media-source audio input";
    acceptingCallbacks_ = true;
    graph->openInput(kOpenDeadline, failureText);
    if (!graph->start()) throw HlsError(kHrFail);
    ok = true;
  } catch (const HlsError& e) {
    if (failureText.empty()) failureText = step + ": HRESULT=" + hresultText(e.code());
    acceptingCallbacks_ = false;
  } catch (const std::exception&) {
    if (failureText.empty()) failureText = step + ": unexpected exception";
    acceptingCallbacks_ = false;
  } catch (...) {
    if (failureText.empty()) failureText = step + ": unknown exception";
    acceptingCallbacks_ = false;
  }
  wipe(args.playlistUrl);

  std::unique_lock lock(lock_);
  initDone_ = true;
  running_ = ok;
  lastError_ = failureText;
  wake_.notify_all();

  if (ok) {
    bool lastPaused = false;
    while (!stopRequested_) {
      wake_.wait_for(lock, std::chrono::milliseconds(100), [&] {
        return stopRequested_ || paused_ != lastPaused || seekRequest_ >= 0.0 || failed_.load();
      });
      if (failed_.load()) stopRequested_ = true;
      if (stopRequested_) break;
      if (seekRequest_ >= 0.0) {
        const double request = seekRequest_;
        seekRequest_ = -1.0;
        lock.unlock();
        if (!graph->seek(hlsSeekTargetSeconds(windowSeconds_.load(), request))) failed_ = true;
        lock.lock();
        continue;
      }
      lastPaused = paused_;
      lock.unlock();
      const bool applied = lastPaused ? graph->stop() : graph->start();
      lock.lock();
      if (!applied) stopRequested_ = true;
    }
  }
  lock.unlock();

  // Teardown.
  acceptingCallbacks_ = false;
  if (graph) graph->close();
  while (inFlightCallbacks_.load() != 0) std::this_thread::yield();
  wipe(state.tokenQuery);
  graph.reset();

  lock.lock();
  initDone_ = true;
  running_ = false;
  wake_.notify_all();
}

}  // namespace qm_hls

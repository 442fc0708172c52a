// qm_hls_probe: plays an HLS stream once through the player, or answers one control method.
//   qm_hls_probe play [--token-query Q] [--volume V] [--seconds S] [--ca-file F] [--raw OUT] URL
//   qm_hls_probe call <method> '<args JSON>'
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "qm_hls/hls_control.h"
#include "qm_hls/hls_decoder.h"

namespace {

struct ProbeSink {
  std::mutex mutex;
  std::ofstream raw;
  uint64_t blocks = 0;
  uint64_t frames = 0;
  uint32_t minFrames = 0;
  uint32_t maxFrames = 0;
};
ProbeSink gSink;

int32_t probeSubmit(uint64_t, const int16_t* data, uint32_t count) {
  if (data == nullptr || count < 1 || count > qm_hls::kMaxBlockFrames) return 0;
  std::lock_guard lock(gSink.mutex);
  if (gSink.raw.is_open()) gSink.raw.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count) * 4);
  gSink.minFrames = gSink.blocks == 0 ? count : std::min(gSink.minFrames, count);
  gSink.maxFrames = std::max(gSink.maxFrames, count);
  ++gSink.blocks;
  gSink.frames += count;
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: qm_hls_probe play [--token-query Q] [--volume V] [--seconds S] [--ca-file F] [--raw OUT] URL\n"
               "       qm_hls_probe call <method> '<args JSON>'\n");
  return 2;
}

int play(int argc, char** argv) {
  std::string tokenQuery, caFile, rawPath, url;
  double volume = 1.0, seconds = 5.0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--token-query") tokenQuery = next();
    else if (arg == "--volume") volume = std::stod(next());
    else if (arg == "--seconds") seconds = std::stod(next());
    else if (arg == "--ca-file") caFile = next();
    else if (arg == "--raw") rawPath = next();
    else url = arg;
  }
  if (url.empty()) return usage();
  if (!rawPath.empty()) gSink.raw.open(rawPath, std::ios::binary);
  qm_hls::HlsDecoder decoder;
  qm_hls::HttpGetOptions options;
  options.caFile = caFile;
  decoder.setFetchOptions(options);
  decoder.setVolume(static_cast<float>(volume));
  const auto result = decoder.start(url, tokenQuery, 1, &probeSubmit);
  if (result == qm_hls::HlsStartResult::Started) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !decoder.failed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  decoder.stop();
  std::lock_guard lock(gSink.mutex);
  const nlohmann::json line = {{"start", static_cast<int>(result)},     {"lastError", decoder.lastError()},
                               {"windowSeconds", decoder.windowSeconds()}, {"failed", decoder.failed()},
                               {"blocks", gSink.blocks},               {"minFrames", gSink.minFrames},
                               {"maxFrames", gSink.maxFrames},         {"frames", gSink.frames}};
  std::cout << line.dump() << "\n";
  return result == qm_hls::HlsStartResult::Started ? 0 : 1;
}

int call(int argc, char** argv) {
  if (argc < 3) return usage();
  nlohmann::json args = nullptr;
  if (argc > 3) {
    args = nlohmann::json::parse(argv[3], nullptr, false);
    if (args.is_discarded()) return usage();
  }
  qm_hls::HlsDecoder decoder;
  qm_hls::HlsControl control(decoder, &probeSubmit);
  const auto answer = control.call(argv[2], args);
  const nlohmann::json line =
      answer.ok ? nlohmann::json{{"value", answer.value}}
                : nlohmann::json{{"error", answer.code}, {"message", answer.message}};
  std::cout << line.dump() << "\n";
  return answer.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "play") return play(argc, argv);
  if (command == "call") return call(argc, argv);
  return usage();
}

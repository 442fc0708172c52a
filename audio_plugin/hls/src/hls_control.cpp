#include "qm_hls/hls_control.h"

#include <openssl/crypto.h>

#include <array>
#include <cmath>
#include <optional>

namespace qm_hls {

namespace {

constexpr std::array<std::string_view, 7> kMethods = {
    "startHlsDecoder",       "stopHlsDecoder",     "getHlsSeekableWindow", "seekHlsBehindLive",
    "returnHlsToLive",       "setHlsDecoderVolume", "setHlsDecoderPaused"};

HlsControlAnswer success(nlohmann::json value = nullptr) { return {true, std::move(value), {}, {}}; }
HlsControlAnswer failure(std::string code, std::string message) {
  return {false, nullptr, std::move(code), std::move(message)};
}

const nlohmann::json* member(const nlohmann::json& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(key);
  return found == arguments.end() ? nullptr : &*found;
}

std::optional<std::string> text(const nlohmann::json& arguments, const char* key) {
  const auto* v = member(arguments, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> flag(const nlohmann::json& arguments, const char* key) {
  const auto* v = member(arguments, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<int64_t> integer(const nlohmann::json& arguments, const char* key) {
  const auto* v = member(arguments, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return v->get<int64_t>();
}

// A finite number that stays finite as a 32-bit float.
std::optional<float> number(const nlohmann::json& arguments, const char* key) {
  const auto* v = member(arguments, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  const float f = static_cast<float>(d);
  if (!std::isfinite(d) || !std::isfinite(f)) return std::nullopt;
  return f;
}

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

}  // namespace

bool HlsControl::handles(std::string_view method) {
  for (auto m : kMethods) {
    if (m == method) return true;
  }
  return false;
}

HlsControlAnswer HlsControl::call(std::string_view method, const nlohmann::json& arguments) {
  if (method == "startHlsDecoder") {
    auto url = text(arguments, "playlistUrl");
    auto query = text(arguments, "sessionTokenQuery");
    const auto token = integer(arguments, "pcmInputToken");
    if (!url || !query || !token || *token <= 0) {
      if (query) wipe(*query);
      return failure("invalid_argument", "The Windows HLS decoder arguments are invalid.");
    }
    constexpr const char* kDefault = "Windows could not initialize the HLS media pipeline.";
    if (submit_ == nullptr) {
      wipe(*query);
      return failure("hls_start_failed", kDefault);
    }
    // The player gets its own copy; this one is wiped on every path.
    const HlsStartResult result = decoder_.start(*url, *query, static_cast<uint64_t>(*token), submit_);
    wipe(*query);
    if (result == HlsStartResult::Started) return success(true);
    if (result == HlsStartResult::UnsupportedOs) {
      return failure("hls_unsupported_os", "Windows HLS playback requires Windows 10 version 1803 or later.");
    }
    const std::string error = decoder_.lastError();
    return failure("hls_start_failed", error.empty() ? kDefault : error);
  }
  if (method == "stopHlsDecoder") {
    decoder_.stop();
    return success();
  }
  if (method == "getHlsSeekableWindow") {
    return success({{"durationSeconds", decoder_.windowSeconds()}, {"failed", decoder_.failed()}});
  }
  if (method == "seekHlsBehindLive") {
    const auto seconds = number(arguments, "seconds");
    if (!seconds || *seconds < 0) {
      return failure("invalid_argument", "A finite, non-negative seconds offset is required.");
    }
    return success(decoder_.seekBehindLive(*seconds));
  }
  if (method == "returnHlsToLive") return success(decoder_.returnToLive());
  if (method == "setHlsDecoderVolume") {
    const auto volume = number(arguments, "volume");
    if (!volume) return failure("invalid_argument", "A finite volume is required.");
    return success(decoder_.setVolume(*volume));
  }
  if (method == "setHlsDecoderPaused") {
    const auto paused = flag(arguments, "paused");
    if (!paused) return failure("invalid_argument", "The paused flag is required.");
    if (!decoder_.setPaused(*paused)) return failure("hls_not_started", "The Windows HLS decoder is not started.");
    return success();
  }
  return failure("not_implemented", "The method is not part of the HLS stream player.");
}

}  // namespace qm_hls

#pragma once
// The seven stream-player methods of the audio control channel, over JSON arguments: each call
// answers a value, or an error code with a sentence for the user.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qm_hls/hls_decoder.h"

namespace qm_hls {

struct HlsControlAnswer {
  bool ok = false;
  nlohmann::json value;  // the reply value on success (null where the method answers none)
  std::string code;      // on failure
  std::string message;
};

class HlsControl {
 public:
  // `submit` is the media library's bound HLS input; without it playback cannot start.
  HlsControl(HlsDecoder& decoder, HlsPcmSubmitFn submit) : decoder_(decoder), submit_(submit) {}

  // False when the method is not one of the seven.
  static bool handles(std::string_view method);
  // Answers one call; `start` blocks for up to 30 s, so callers answer it off their channel thread.
  HlsControlAnswer call(std::string_view method, const nlohmann::json& arguments);

 private:
  HlsDecoder& decoder_;
  HlsPcmSubmitFn submit_;
};

}  // namespace qm_hls

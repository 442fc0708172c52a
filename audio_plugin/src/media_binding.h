#pragma once
// The media library, loaded on first need from the plug-in's own folder, and the four functions
// the plug-in calls.
#include <cstdint>
#include <string>

#include "qm_hls/hls_pcm.h"

namespace qm::audio_plugin {

struct MediaLibraryBinding {
  using MixS16 = int32_t (*)(uint64_t token, int16_t* samples, uint32_t frames, int32_t rate);
  using MixF32 = int32_t (*)(uint64_t token, float* samples, uint32_t frames, int32_t rate);
  using Detach = int32_t (*)(uint64_t token);

  explicit MediaLibraryBinding(std::string path = {});
  ~MediaLibraryBinding();
  MediaLibraryBinding(const MediaLibraryBinding&) = delete;
  MediaLibraryBinding& operator=(const MediaLibraryBinding&) = delete;

  // Loads the library by absolute path and binds all four functions; a failed bind leaves
  // nothing loaded and the next call tries again.
  bool bind();
  bool loaded() const { return handle != nullptr; }
  const std::string& path() const { return libraryPath; }

  std::string libraryPath;
  void* handle = nullptr;
  MixS16 mixS16 = nullptr;
  MixF32 mixF32 = nullptr;
  Detach detach = nullptr;
  qm_hls::HlsPcmSubmitFn submitHls = nullptr;
};

// The folder of the shared object that holds this code.
std::string pluginFolder();

}  // namespace qm::audio_plugin

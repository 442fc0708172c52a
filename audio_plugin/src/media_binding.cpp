#include "media_binding.h"

#include <dlfcn.h>

#include <filesystem>

namespace qm::audio_plugin {

std::string pluginFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pluginFolder), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  const auto file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string() : file.parent_path().string();
}

MediaLibraryBinding::MediaLibraryBinding(std::string path) : libraryPath(std::move(path)) {
  if (libraryPath.empty()) libraryPath = pluginFolder() + "/libquillmere_media.so";
}

MediaLibraryBinding::~MediaLibraryBinding() {
  if (handle) dlclose(handle);
}

bool MediaLibraryBinding::bind() {
  if (handle) return true;
  // Only this absolute path is loaded: no search through the library path.
  if (libraryPath.empty() || libraryPath.front() != '/') return false;
  handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  mixS16 = reinterpret_cast<MixS16>(dlsym(handle, "qm_media_mix_s16_mono_48k"));
  mixF32 = reinterpret_cast<MixF32>(dlsym(handle, "qm_media_mix_f32_mono_48k"));
  detach = reinterpret_cast<Detach>(dlsym(handle, "qm_media_detach_external_output"));
  submitHls = reinterpret_cast<qm_hls::HlsPcmSubmitFn>(dlsym(handle, "qm_media_submit_hls_pcm"));
  if (mixS16 && mixF32 && detach && submitHls) return true;
  mixS16 = nullptr;
  mixF32 = nullptr;
  detach = nullptr;
  submitHls = nullptr;
  dlclose(handle);
  handle = nullptr;
  return false;
}

}  // namespace qm::audio_plugin

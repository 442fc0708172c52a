// Binding the decoded-room reader by name. The reader slot is process-wide and a bound
// reader stays, so each case runs in its own process (the case is the first argument). The
// library is copied into a fresh folder so that "beside the library" means that folder.
#include <dlfcn.h>
#include <quillmere_media.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "FAILED: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: room_archive_binding_test beside|neither");
  const std::string mode = argv[1];
  ::unsetenv("QUILLMERE_AUDIO_PLUGIN_LIB");
  char pattern[] = "/tmp/qm_room_archive_binding_XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  fs::copy_file(QM_MEDIA_LIBRARY_PATH, folder / "libquillmere_media.so");
  if (mode == "beside") fs::copy_file(QM_FAKE_AUDIO_PLUGIN_PATH, folder / "libquillmere_audio_plugin.so");
  const fs::path root = folder / "root";
  int result = 0;
  {
    void* library = ::dlopen((folder / "libquillmere_media.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(::dlerror());
    auto create = reinterpret_cast<decltype(&qm_room_archive_create)>(::dlsym(library, "qm_room_archive_create"));
    auto start = reinterpret_cast<decltype(&qm_room_archive_start)>(::dlsym(library, "qm_room_archive_start"));
    auto snapshot = reinterpret_cast<decltype(&qm_room_archive_snapshot)>(::dlsym(library, "qm_room_archive_snapshot"));
    auto destroy = reinterpret_cast<decltype(&qm_room_archive_destroy)>(::dlsym(library, "qm_room_archive_destroy"));
    auto list = reinterpret_cast<decltype(&qm_room_archive_list_json)>(::dlsym(library, "qm_room_archive_list_json"));
    qm_room_archive_session* session = create(root.c_str(), "room", "peer", "Ada", "session");
    if (mode == "neither") {
      if (session != nullptr) result = fail("create without any reader gave a session");
    } else if (session == nullptr) {
      result = fail("create with the plug-in beside the library gave null");
    } else {
      if (start(session) != 1) result = fail("start");
      // A snapshot is durable as soon as the archive has a segment; on a busy machine the first
      // one can come before any audio reached it, so snapshots are taken until one holds audio.
      char buffer[4096];
      const auto holdsAudio = [&] {
        const int length = list(root.c_str(), buffer, sizeof buffer);
        return length > 2 && std::string(buffer).find("\"totalSamplesPerChannel\":0,") == std::string::npos;
      };
      bool durable = false, audio = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!(durable && audio) && std::chrono::steady_clock::now() < deadline) {
        durable = snapshot(session, 1000) == 1;
        audio = durable && holdsAudio();
      }
      if (!durable) result = fail("snapshot");
      destroy(session);
      if (!holdsAudio()) result = fail("the recording holds no audio");
    }
    // The media library and the bound plug-in stay loaded; the process ends here.
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (result == 0) std::printf("binding %s: ok\n", mode.c_str());
  return result;
}

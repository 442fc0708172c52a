// Binding the call audio core: by name from the call core library that the engine loads itself,
// or from an audio plug-in library already loaded into the process.

#include "graph/call_bridge.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace daw {

namespace {

constexpr const char* kCoreFileName = "libquillmere_audio_call_core.so";
constexpr std::int32_t kAbiVersion = 2;

std::mutex& bindMutex() {
    static std::mutex mutex;
    return mutex;
}
bool gBound = false;
CallCoreFunctions gCached{};

template <typename Fn>
void resolve(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
}

// Entries 1 to 7 and 12 to 22: what both sources offer.
void resolveShared(void* h, CallCoreFunctions& f) {
    resolve(h, "quillmere_audio_read_decoded_room_pcm", f.readDecodedRoomPcm);
    resolve(h, "quillmere_audio_capture_pcm", f.capturePcm);
    resolve(h, "quillmere_audio_host_start", f.hostStart);
    resolve(h, "quillmere_audio_host_stop", f.hostStop);
    resolve(h, "quillmere_audio_host_start_session", f.hostStartSession);
    resolve(h, "quillmere_audio_host_stop_session", f.hostStopSession);
    resolve(h, "quillmere_audio_host_render", f.hostRender);
    resolve(h, "quillmere_audio_get_encoder_stats", f.getEncoderStats);
    resolve(h, "quillmere_audio_set_encoder_profile", f.setEncoderProfile);
    resolve(h, "quillmere_audio_set_encoder_bitrate", f.setEncoderBitrate);
    resolve(h, "quillmere_audio_set_encoder_loss", f.setEncoderLoss);
    resolve(h, "quillmere_audio_set_aec_mode", f.setAecMode);
    resolve(h, "quillmere_audio_set_voice_dsp_bypass", f.setVoiceDspBypass);
    resolve(h, "quillmere_audio_set_drive_sender", f.setDriveSender);
    resolve(h, "quillmere_audio_set_drive_listener", f.setDriveListener);
    resolve(h, "quillmere_audio_set_drive_params", f.setDriveParams);
    resolve(h, "quillmere_audio_capture_stereo_pcm", f.captureStereoPcm);
    resolve(h, "quillmere_audio_set_encoder_channels", f.setEncoderChannels);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the library (or program) this code is linked into.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return {};
    return folderOf(resolved);
}

std::string executableFolder() {
    std::string buffer(32768, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<std::size_t>(n));
    return folderOf(buffer);
}

}  // namespace

std::string CallBridge::coreLibraryPath() {
    const char* configured = std::getenv("QM_CALL_CORE_LIBRARY");
    if (configured != nullptr && configured[0] != '\0') return configured;
    const std::string besideLibrary = ownFolder();
    if (!besideLibrary.empty() && isFile(besideLibrary + kCoreFileName)) return besideLibrary + kCoreFileName;
    const std::string besideProgram = executableFolder();
    return besideProgram.empty() ? std::string() : besideProgram + kCoreFileName;
}

bool CallBridge::bindCoreLibrary(CallCoreFunctions& functions, std::string& error) {
    std::lock_guard<std::mutex> lock(bindMutex());
    if (gBound) {
        functions = gCached;
        return true;
    }
    const std::string path = coreLibraryPath();
    // Only an absolute path is loaded: a bare name would make the loader search the system's
    // library folders for a file of that name.
    void* handle = path.empty() || path[0] != '/' ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = std::string("the call audio library (") + kCoreFileName + ") was not found next to the engine";
        return false;
    }
    std::int32_t (*abiVersion)() = nullptr;
    resolve(handle, "quillmere_audio_abi_version", abiVersion);
    const std::int32_t version = abiVersion != nullptr ? abiVersion() : -1;
    if (version != kAbiVersion) {
        dlclose(handle);
        error = "the call audio library has ABI version " + std::to_string(version) + ", this engine needs " +
                std::to_string(kAbiVersion) + "; reinstall the app";
        return false;
    }
    CallCoreFunctions f{};
    resolveShared(handle, f);
    resolve(handle, "quillmere_audio_read_encoded_frames", f.readEncodedFrames);
    resolve(handle, "quillmere_audio_enqueue_encoded_frames_for_source", f.enqueueEncodedFramesForSource);
    resolve(handle, "quillmere_audio_release_source", f.releaseSource);
    resolve(handle, "quillmere_audio_host_set_muted", f.hostSetMuted);
    std::int32_t (*ensureCore)() = nullptr;
    resolve(handle, "quillmere_audio_host_ensure_core", ensureCore);
    const bool complete = f.readDecodedRoomPcm && f.capturePcm && f.hostStart && f.hostStop && f.hostRender &&
                          f.readEncodedFrames && f.enqueueEncodedFramesForSource && f.releaseSource &&
                          f.hostSetMuted && f.getEncoderStats && ensureCore;
    if (!complete) {
        dlclose(handle);
        error = "the call audio library is incomplete";
        return false;
    }
    if (ensureCore() != 1) {
        // The library stays loaded (its core may hold threads); the next bind tries again.
        error = "the call audio library could not create its core";
        return false;
    }
    gCached = f;
    gBound = true;
    functions = f;
    return true;
}

bool CallBridge::bindLoadedAudioPlugin(CallCoreFunctions& functions) {
    for (const char* name : {"libquillmere_audio_plugin.so", "libquillmere_audio.so"}) {
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (handle == nullptr) continue;
        std::int32_t (*abiVersion)() = nullptr;
        resolve(handle, "quillmere_audio_abi_version", abiVersion);
        CallCoreFunctions f{};
        resolveShared(handle, f);
        const bool versionOk = abiVersion == nullptr || abiVersion() == kAbiVersion;
        if (!versionOk || f.readDecodedRoomPcm == nullptr || f.capturePcm == nullptr) {
            dlclose(handle);
            continue;
        }
        // The first module with both data entries decides; the reference taken by the look-up is
        // kept so that the module stays loaded while the bridge may call it.
        if (f.hostStart == nullptr || f.hostStop == nullptr || f.hostRender == nullptr) {
            dlclose(handle);
            return false;
        }
        functions = f;
        return true;
    }
    return false;
}

}  // namespace daw

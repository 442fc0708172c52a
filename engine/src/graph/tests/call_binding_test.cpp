// Binding the call audio core library: each failure leaves nothing cached, the first success is
// kept for the life of the process. The cases run in order in one test for that reason.

#include "graph/call_bridge.h"

#include "fake_call_core.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace daw {
namespace {

std::string fake(const std::string& variant, const std::string& file = "libqm_fake_call_core_") {
    return std::string(QM_FAKE_CORE_DIR) + "/fake_call_core_" + variant + "/" + file + variant + ".so";
}

// The version-3 variant is the default file beside the test programs.
const std::string kBesideProgram = std::string(QM_FAKE_CORE_DIR) + "/libquillmere_audio_call_core.so";

const std::string kNotFound = "the call audio library (libquillmere_audio_call_core.so) was not found next to the engine";

TEST(CallCoreBinding, FailuresLeaveNothingBoundAndTheFirstSuccessIsKept) {
    struct Case {
        const char* name;
        const char* env;  // nullptr: unset
        std::string path;
        std::string error;
        bool unloaded;  // the library is gone afterwards
    };
    const Case cases[] = {
        {"version 3", "set", kBesideProgram, "the call audio library has ABI version 3, this engine needs 2; reinstall the app", true},
        {"no version export", "set", fake("noversion"),
         "the call audio library has ABI version -1, this engine needs 2; reinstall the app", true},
        {"missing required name", "set", fake("incomplete"), "the call audio library is incomplete", true},
        {"core creation fails", "set", fake("nocore"), "the call audio library could not create its core", false},
        {"no file", "set", fake("missing"), kNotFound, true},
        {"relative path", "set", "libqm_fake_call_core_good.so", kNotFound, true},
        // Empty counts as unset: the default file beside the program is the version-3 variant.
        {"empty variable", "", "", "the call audio library has ABI version 3, this engine needs 2; reinstall the app", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env == nullptr) unsetenv("QM_CALL_CORE_LIBRARY");
        else setenv("QM_CALL_CORE_LIBRARY", c.path.c_str(), 1);
        CallCoreFunctions table{};
        std::string error;
        EXPECT_FALSE(CallBridge::bindCoreLibrary(table, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(table.capturePcm, nullptr);  // the caller's table is untouched
        if (!c.path.empty() && c.path[0] == '/') {
            void* h = dlopen(c.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
            EXPECT_EQ(h == nullptr, c.unloaded);
            if (h != nullptr) dlclose(h);
        }
    }

    setenv("QM_CALL_CORE_LIBRARY", fake("good").c_str(), 1);
    CallCoreFunctions first{};
    std::string error;
    ASSERT_TRUE(CallBridge::bindCoreLibrary(first, error)) << error;
    EXPECT_NE(first.readEncodedFrames, nullptr);
    EXPECT_NE(first.setEncoderChannels, nullptr);

    // A second bind is served from the cache, whatever the variable says now.
    setenv("QM_CALL_CORE_LIBRARY", kBesideProgram.c_str(), 1);
    CallCoreFunctions second{};
    ASSERT_TRUE(CallBridge::bindCoreLibrary(second, error));
    EXPECT_EQ(second.capturePcm, first.capturePcm);
    EXPECT_EQ(second.hostRender, first.hostRender);
}

TEST(CallCoreBinding, LoadedPluginGivesPcmEntriesOnlyAndIsNeverLoadedByTheLookUp) {
    CallCoreFunctions table{};
    EXPECT_FALSE(CallBridge::bindLoadedAudioPlugin(table));  // not loaded: nothing is loaded for it
    EXPECT_EQ(dlopen("libquillmere_audio_plugin.so", RTLD_NOW | RTLD_NOLOAD), nullptr);

    // A plug-in that reports another interface version is not used.
    void* other = dlopen((std::string(QM_FAKE_CORE_DIR) + "/fake_call_core_pluginabi3/libquillmere_audio_plugin.so").c_str(),
                         RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(other, nullptr) << dlerror();
    EXPECT_FALSE(CallBridge::bindLoadedAudioPlugin(table));
    EXPECT_EQ(table.capturePcm, nullptr);
    dlclose(other);

    void* plugin = dlopen(fake("plugin", "libquillmere_audio_").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    ASSERT_TRUE(CallBridge::bindLoadedAudioPlugin(table));
    EXPECT_EQ(reinterpret_cast<void*>(table.capturePcm), dlsym(plugin, "quillmere_audio_capture_pcm"));
    EXPECT_NE(table.hostRender, nullptr);
    EXPECT_NE(table.captureStereoPcm, nullptr);
    EXPECT_EQ(table.readEncodedFrames, nullptr);
    EXPECT_EQ(table.enqueueEncodedFramesForSource, nullptr);
    EXPECT_EQ(table.releaseSource, nullptr);
    EXPECT_EQ(table.hostSetMuted, nullptr);
}

}  // namespace
}  // namespace daw

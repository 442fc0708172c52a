#include "platform/platform_caps.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qm::platform;

TEST(EngineCapabilities, ProbeOfTheShippedLibraryMissingLibraryAndMissingSymbol) {
    auto caps = EngineCapabilities::probeNative(std::getenv("QM_ENGINE_LIBRARY"));
    ASSERT_TRUE(caps);
    EXPECT_TRUE(caps->native());
    EXPECT_EQ(caps->platform(), "linux");
    for (bool bit : {caps->callPacketBatch(), caps->callInput(), caps->callRecordingGrant(), caps->callMusicProfile(),
                     caps->callEncoderTuning(), caps->livestreamOpusOptions(), caps->callAecMode(), caps->callStereoSend(),
                     caps->callDriveMode()})
        EXPECT_TRUE(bit);
    EXPECT_EQ(caps->toString(), "EngineCapabilities(linux, 0x3bfdbf, native)");

    EXPECT_FALSE(EngineCapabilities::probeNative("/nonexistent/libquillmere_engine.so"));
    EXPECT_FALSE(EngineCapabilities::probeNative("libquillmere_engine.so"));  // never the search path
    EXPECT_FALSE(EngineCapabilities::probeNative(std::getenv("QM_FAKE_ENGINE_CAPS")));

    auto fb = EngineCapabilities::fallback();
    EXPECT_EQ(fb.toString(), "EngineCapabilities(linux, 0x1bf)");
    EXPECT_FALSE(fb.callPacketBatch() || fb.callInput() || fb.callRecordingGrant() || fb.livestreamOpusOptions() ||
                 fb.callDriveMode());
    EXPECT_EQ(fb, EngineCapabilities("linux", 0x1BF, true));  // native is not compared
}

TEST(PluginFolders, DefaultsParseAndFormat) {
    auto caps = EngineCapabilities::fallback();
    EXPECT_EQ(defaultPluginScanFolders(caps, {{"HOME", " /home/me// "}}),
              (std::vector<std::string>{"/usr/lib/vst3", "/usr/local/lib/vst3", "/home/me/.vst3"}));
    EXPECT_EQ(defaultPluginScanFolders(caps, {}), (std::vector<std::string>{"/usr/lib/vst3", "/usr/local/lib/vst3"}));
    EXPECT_EQ(parsePluginFolders("a\r\n\r\n  a  \nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(formatPluginFolders({}), "");
    EXPECT_EQ(formatPluginFolders({"a", "b"}), "a\nb");
    EXPECT_TRUE(PlatformCaps::current().offers("localFfi"));
    EXPECT_FALSE(PlatformCaps::current().offers("remote"));
}

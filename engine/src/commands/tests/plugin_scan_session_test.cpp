// Plug-in scans through the real engine program (null audio, loopback): the scan folders, the
// busy answer, the catalog with a module that crashes and one that hangs the worker, the cache
// file, and the cached catalog a new client is greeted with.

#include "commands/tests/channel_client.h"
#include "net/messages.h"
#include "net/tests/engine_process.h"
#include "plugins/tests/scan_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace wire = daw::wire;
using MT = wire::MessageType;
using daw::testing::ScanFolder;
using qmtest::ChannelClient;
using qmtest::EngineProcess;
using qmtest::kTestToken;
using qmtest::ReceivedFrame;
using namespace std::chrono_literals;

constexpr std::uint8_t id(MT t) { return wire::typeId(t); }

std::vector<std::uint8_t> stringsFrame(MT type, const std::vector<std::string>& values) {
    wire::Writer w(64);
    w.writeU32(static_cast<std::uint32_t>(values.size()));
    for (const auto& v : values) w.writeString(v);
    return wire::buildFrame(id(type), w.take());
}

struct Catalog {
    std::vector<wire::PluginDescriptorDto> plugins;
    std::string diagnostics;
};

Catalog catalogOf(const ReceivedFrame& f) {
    Catalog c;
    wire::Reader r(f.payload(), f.payloadSize());
    std::uint32_t n = 0;
    EXPECT_TRUE(r.readU32(n));
    for (std::uint32_t i = 0; i < n; ++i) {
        wire::PluginDescriptorDto d;
        EXPECT_TRUE(wire::readPluginDescriptor(r, d));
        c.plugins.push_back(d);
    }
    if (!r.atEnd()) {
        EXPECT_TRUE(r.readString(c.diagnostics));
    }
    return c;
}

std::vector<ReceivedFrame> ofType(const std::vector<ReceivedFrame>& frames, MT type) {
    std::vector<ReceivedFrame> out;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(out), [&](const auto& f) { return f.type() == id(type); });
    return out;
}

TEST(PluginScanSession, AScanReachesEveryClientAndTheCache) {
    ScanFolder modules, data;
    modules.addBundle("qm_test_gain", "good.vst3");
    modules.addBundle("qm_test_three_classes", "sub/three.vst3");
    modules.addBundle("qm_test_entry_crash", "crash.vst3");
    modules.addBundle("qm_test_entry_hang", "hang.vst3");

    const std::uint16_t control = qmtest::freePort();
    EngineProcess engine({"--port", std::to_string(control), "--telemetry-port", std::to_string(qmtest::freePort()),
                          "--http-port", std::to_string(qmtest::freePort())},
                         {"DAW_DEBUG_PUSH_INTERVAL_MS=3600000", "DAW_DATA_DIR=" + data.text()});
    ASSERT_FALSE(engine.ready().empty()) << engine.log();
    ChannelClient client(control, kTestToken);
    const auto greeting = client.takeThrough(id(MT::S2C_LivestreamStateChanged));
    EXPECT_TRUE(ofType(greeting, MT::S2C_PluginCatalog).empty()) << "no scan yet, no cache";

    client.send(stringsFrame(MT::C2S_SetPluginScanFolders, {"  " + modules.text() + "\n", "", modules.text()}));
    client.send(stringsFrame(MT::C2S_SetPluginBlocklist, {}));
    client.send(wire::buildFrame(id(MT::C2S_SetPluginScanTimeout), {10, 0}));
    client.send(wire::buildFrame(id(MT::C2S_ScanPlugins), {}));
    // The hanging module holds the scan for the shortest time-out (10 s): a second request
    // certainly finds it running.
    client.send(wire::buildFrame(id(MT::C2S_ScanPlugins), {}));
    const auto answers = client.takeThrough(id(MT::S2C_PluginCatalog), 120s);
    ASSERT_FALSE(answers.empty());
    ASSERT_EQ(answers.back().type(), id(MT::S2C_PluginCatalog)) << engine.log();
    const auto errors = ofType(answers, MT::S2C_Error);
    ASSERT_EQ(errors.size(), 1u);
    {
        wire::Reader r(errors[0].payload(), errors[0].payloadSize());
        std::uint16_t code = 0;
        std::string text;
        ASSERT_TRUE(r.readU16(code) && r.readString(text));
        EXPECT_EQ(code, 6);
        EXPECT_EQ(text, "a plugin scan is already in progress");
    }

    const Catalog catalog = catalogOf(answers.back());
    std::vector<std::string> paths;
    for (const auto& p : catalog.plugins) paths.push_back(p.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{modules.text() + "/good.vst3", modules.text() + "/sub/three.vst3"}));
    const std::string& report = catalog.diagnostics;
    EXPECT_NE(report.find("Problem plug-in: " + modules.text() + "/crash.vst3 | crashed during scan\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Problem plug-in: " + modules.text() + "/hang.vst3 | timed out during scan\n"),
              std::string::npos);
    EXPECT_NE(report.find("Scan finished: 2 plugin classes indexed in " + modules.text() + "\n"), std::string::npos);

    // The engine lives on, and a new client is greeted with the cached catalog.
    const std::string cache = daw::testing::readWhole(data.path() / "vst3_plugin_cache.tsv");
    EXPECT_EQ(std::count(cache.begin(), cache.end(), '\n'), 2) << cache;
    ChannelClient later(control, kTestToken);
    const auto cached = ofType(later.takeThrough(id(MT::S2C_LivestreamStateChanged)), MT::S2C_PluginCatalog);
    ASSERT_EQ(cached.size(), 1u);
    const Catalog fromCache = catalogOf(cached[0]);
    EXPECT_EQ(fromCache.plugins.size(), 2u);
    EXPECT_EQ(fromCache.diagnostics, "");
}

}  // namespace

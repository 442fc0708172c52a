// Exact frames of the engine-to-app encoders, the validating foley encoders and the control
// surface address table.

#include "net/control_address_table.h"
#include "net/messages.h"
#include "net/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {

using namespace daw::wire;

TEST(Encoders, ExactFrames) {
    EXPECT_EQ(encodeProtocolVersion(), (Bytes{0x00, 0x04, 0, 0, 0, 0x16, 0, 0, 0}));
    EXPECT_EQ(encodeUndoResult({true}), (Bytes{0x55, 0x01, 0, 0, 0, 0x01}));

    const Bytes zeroSnapshot = encodeTransportSnapshot({});
    ASSERT_EQ(zeroSnapshot.size(), 81u);
    EXPECT_EQ(Bytes(zeroSnapshot.begin(), zeroSnapshot.begin() + 5), (Bytes{86, 76, 0, 0, 0}));
    EXPECT_EQ(Bytes(zeroSnapshot.begin() + 5, zeroSnapshot.end()), Bytes(76, 0));

    S2C_TransportSnapshot snapshot;
    snapshot.inputGainDb = -6.0f;
    const Bytes withGain = encodeTransportSnapshot(snapshot);
    EXPECT_EQ(Bytes(withGain.end() - 4, withGain.end()), (Bytes{0x00, 0x00, 0xC0, 0xC0})) << "always ends with inputGainDb";

    S2C_RecordingPreferences prefs;
    prefs.values = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(encodeRecordingPreferences(prefs).size(), 5u + 64u);

    EXPECT_EQ(encodePluginCatalog({}), (Bytes{141, 4, 0, 0, 0, 0, 0, 0, 0})) << "no diagnostics: ends after the list";
    EXPECT_EQ(encodeRoomBlockList({}), (Bytes{136, 4, 0, 0, 0, 0, 0, 0, 0}));
    S2C_FxChainSnapshot chain;
    chain.trackIndex = 3;
    chain.bypassAll = true;
    EXPECT_EQ(encodeFxChainSnapshot(chain), (Bytes{46, 9, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0}));

    // Participants carry their timings as doubles and send them as f32.
    S2C_ParticipantsUpdate update;
    update.participants.push_back({});
    update.participants[0].rttMs = 12.5;
    const Bytes participants = encodeParticipantsUpdate(update);
    ASSERT_EQ(participants.size(), 5u + 4 + 2 + 2 + 1 + 4 + 4 + 4 + 3);
    EXPECT_EQ(participants[13], 1) << "connected is written as true";
    EXPECT_EQ(Bytes(participants.begin() + 14, participants.begin() + 18), (Bytes{0x00, 0x00, 0x48, 0x41}));
}

TEST(Encoders, LongStringsAreCutAtCharacterBoundary) {
    S2C_Error error;
    error.code = 5;
    error.message = std::string(65534, 'a') + "\xE2\x82\xAC";
    const Bytes frame = encodeError(error);
    EXPECT_EQ(frame.size(), 5u + 2 + 2 + 65534);
    EXPECT_EQ(frame[7], 0xFE);
    EXPECT_EQ(frame[8], 0xFF);

    S2C_LiveSessionArchive archive;
    archive.json.assign(70000, '{');
    EXPECT_EQ(encodeLiveSessionArchive(archive).size(), 5u + 4 + 4 + 70000) << "blobs are never cut";
}

FoleyProgramRefDto ref() {
    FoleyProgramRefDto r;
    r.assetId = "a";
    r.revision = 1;
    r.fileSha256 = std::string(64, '0');
    r.endFrame = 10;
    return r;
}

TEST(Encoders, ValidatingFoleyEncodersRefuseBrokenRecords) {
    struct Case {
        const char* what;
        std::function<Bytes()> encode;
        bool framed;
    };
    auto status = [](std::function<void(S2C_FoleyProgramStatus&)> edit) {
        S2C_FoleyProgramStatus s;
        s.operationId = 1;
        s.programKey = "p";
        s.refs = {ref()};
        edit(s);
        return encodeFoleyProgramStatus(s);
    };
    auto asset = [](std::string error) {
        S2C_FoleyProgramAssetResult r;
        r.assetId = "a";
        r.error = std::move(error);
        return encodeFoleyProgramAssetResult(r);
    };
    auto source = [](std::function<void(S2C_FoleySourceTakeResult&)> edit) {
        S2C_FoleySourceTakeResult r;
        edit(r);
        return encodeFoleySourceTakeResult(r);
    };
    const Case cases[] = {
        {"asset error text", [&] { return asset("disk full"); }, true},
        {"asset error with slash", [&] { return asset("C:/x"); }, false},
        {"asset error with backslash", [&] { return asset("C:\\x"); }, false},
        {"asset error 2049 bytes", [&] { return asset(std::string(2049, 'e')); }, false},
        {"status valid", [&] { return status([](auto&) {}); }, true},
        {"status completed above total", [&] { return status([](auto& s) { s.completedFrames = 2; s.totalFrames = 1; }); }, false},
        {"status 128 refs", [&] { return status([](auto& s) { s.refs.assign(128, ref()); }); }, true},
        {"status 129 refs", [&] { return status([](auto& s) { s.refs.assign(129, ref()); }); }, false},
        {"status upper-case digest", [&] { return status([](auto& s) { s.refs[0].fileSha256[0] = 'A'; }); }, false},
        {"status operation 0", [&] { return status([](auto& s) { s.operationId = 0; }); }, false},
        {"status state 5", [&] { return status([](auto& s) { s.state = 5; }); }, false},
        {"source batch 12", [&] { return source([](auto& r) { r.take.batchCount = 12; }); }, true},
        {"source batch 13", [&] { return source([](auto& r) { r.take.batchCount = 13; }); }, false},
        {"source style 2", [&] { return source([](auto& r) { r.take.captureStyle = 2; }); }, false},
        {"source preset 4", [&] { return source([](auto& r) { r.take.segmentationPreset = 4; }); }, false},
        {"source 129 takes", [&] { return source([](auto& r) { r.takes.resize(129); }); }, false},
    };
    for (const auto& c : cases) EXPECT_EQ(!c.encode().empty(), c.framed) << c.what;
}

TEST(Encoders, WorkflowResultFrameLimit) {
    // Grow the readiness text until the payload is exactly 65536 bytes, then one more.
    FoleyWorkflowResultRecord r;
    r.takes.assign(40, FoleyWorkflowTakeDto{});
    for (auto& t : r.takes) {
        t.status.assign(512, 's');
        t.roomAnalysisJson.assign(512, 'j');
    }
    const std::size_t base = encodeFoleyWorkflowResult(r).size() - 5;
    ASSERT_LT(base, 65536u);
    r.programReadinessJson.assign(65536 - base, 'r');
    const Bytes atLimit = encodeFoleyWorkflowResult(r);
    ASSERT_EQ(atLimit.size(), 65541u);
    r.programReadinessJson.push_back('r');
    EXPECT_TRUE(encodeFoleyWorkflowResult(r).empty());
}

TEST(ControlAddresses, TableHoldsTheRegisteredAddressesInOrder) {
    const auto& table = daw::net::ControlAddressTable::instance();
    ASSERT_EQ(table.size(), 46u);
    EXPECT_EQ(table[0], "/transport/record_start");
    EXPECT_EQ(table[7], "/voice/fx");
    EXPECT_EQ(table[8], "/voice/macro/1");
    EXPECT_EQ(table[14], "/voice/hold");
    EXPECT_EQ(table[15], "/voice/object/1/az");
    EXPECT_EQ(table[17], "/voice/object/1/dist");
    EXPECT_EQ(table[29], "/voice/object/5/dist");
    EXPECT_EQ(table[30], "/voice/mode/1");
    EXPECT_EQ(table[45], "/voice/mode/16");
    EXPECT_EQ(&table, &daw::net::ControlAddressTable::instance());
    // Every registered address gives a frame on a press.
    for (const auto& address : table) EXPECT_FALSE(daw::net::ControlAddressTable::toFrame(address, {1.0f}).empty()) << address;
}

Bytes voice(std::uint8_t op, std::uint16_t id, float value) {
    Bytes f{51, 13, 0, 0, 0, 0, 0, 0, 0, op, std::uint8_t(id), std::uint8_t(id >> 8), 0, 0, 0, 0, 0, 0};
    std::memcpy(f.data() + 12, &value, 4);
    return f;
}

TEST(ControlAddresses, MessagesBecomeFrames) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* address;
        std::vector<float> args;
        Bytes frame;
    };
    const Case cases[] = {
        {"/voice/macro/3", {0.25f}, {0x33, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x02, 0x00, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00}},
        {"/voice/macro/3", {1.7f}, voice(2, 2, 1.0f)},
        {"/voice/macro/3", {-0.5f}, voice(2, 2, 0.0f)},
        {"/voice/macro/3", {}, voice(2, 2, 1.0f)},
        {"/voice/macro/3", {nan}, voice(2, 2, 0.0f)},
        {"/voice/macro/6", {0.5f, 0.9f}, voice(2, 5, 0.5f)},
        {"/voice/macro/7", {1.0f}, {}},
        {"/voice/macro/0", {1.0f}, {}},
        {"/voice/object/2/el", {0.5f}, voice(22, 4, 0.5f)},
        {"/voice/object/5/dist", {0.0f}, voice(22, 14, 0.0f)},
        {"/voice/object/6/az", {1.0f}, {}},
        {"/voice/object/1/x", {1.0f}, {}},
        {"/voice/object/1/azz", {1.0f}, {}},
        {"/voice/mode/16", {1.0f}, voice(23, 15, 0.0f)},
        {"/voice/mode/1", {}, voice(23, 0, 0.0f)},
        {"/voice/mode/0", {1.0f}, {}},
        {"/voice/mode/17", {1.0f}, {}},
        {"/voice/mode/3", {0.0f}, {}},
        {"/voice/mode/3x", {1.0f}, voice(23, 2, 0.0f)},
        {"/voice/mode/100", {1.0f}, {}},
        {"/voice/fx", {0.0f}, voice(0, 0, 0.0f)},
        {"/voice/fx", {0.7f}, voice(0, 0, 1.0f)},
        {"/voice/hold", {1.0f}, voice(21, 0, 1.0f)},
        {"/voice/hold", {0.2f}, voice(21, 0, 0.0f)},
        {"/transport/play", {0.0f}, {82, 1, 0, 0, 0, 0}},
        {"/transport/play", {1.0f}, {82, 1, 0, 0, 0, 1}},
        {"/transport/play", {}, {82, 1, 0, 0, 0, 1}},
        {"/transport/play", {nan}, {82, 1, 0, 0, 0, 1}},
        {"/transport/record_start", {0.0f}, {}},
        {"/transport/record_start", {1.0f}, {72, 0, 0, 0, 0}},
        {"/transport/record_start", {}, {72, 0, 0, 0, 0}},
        {"/transport/record_stop", {0.5f}, {73, 0, 0, 0, 0}},
        {"/transport/good_take", {}, {74, 0, 0, 0, 0}},
        {"/transport/bad_take", {}, {75, 0, 0, 0, 0}},
        {"/transport/bad_take_up", {}, {76, 0, 0, 0, 0}},
        {"/transport/undo", {0.49f}, {}},
        {"/transport/undo", {}, {77, 0, 0, 0, 0}},
        {"/Transport/Play", {1.0f}, {}},
        {"/VOICE/FX", {1.0f}, {}},
        {"/unknown", {1.0f}, {}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(daw::net::ControlAddressTable::toFrame(c.address, c.args), c.frame) << c.address;
    }
}

TEST(Trace, PointsAreInertFromAnyThread) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) {
                daw::traceLogf("[trace] %s %d", "step", i);
                daw::traceMessage(static_cast<std::uint32_t>(t), static_cast<std::size_t>(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

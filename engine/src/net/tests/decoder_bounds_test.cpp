// Bounds, optional tails and record checks of the app-to-engine decoders.

#include "net/messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

namespace {

using namespace daw::wire;

Bytes payloadOf(const Bytes& frame) { return Bytes(frame.begin() + 5, frame.end()); }

template <typename Rec>
bool decodes(bool (*decode)(const std::uint8_t*, std::size_t, Rec&), const Bytes& payload) {
    Rec rec;
    return decode(payload.data(), payload.size(), rec);
}

Bytes u32le(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DecoderBounds, CountedListsInclusiveMaximumAndSizePrecheck) {
    auto strings = [](std::size_t n) {
        Bytes b = u32le(static_cast<std::uint32_t>(n));
        for (std::size_t i = 0; i < n; ++i) b = b + Bytes{1, 0, 'x'};
        return b;
    };
    struct Case {
        const char* what;
        std::function<bool()> decoded;
        bool ok;
    };
    const Bytes editorHead = u32le(1) + u32le(2);
    const Bytes editorTail = {0, 0, 1};
    const Case cases[] = {
        {"blocklist 256", [&] { return decodes(decodeSetPluginBlocklist, strings(256)); }, true},
        {"blocklist 257", [&] { return decodes(decodeSetPluginBlocklist, strings(257)); }, false},
        {"scan folders 16", [&] { return decodes(decodeSetPluginScanFolders, strings(16)); }, true},
        {"scan folders 17", [&] { return decodes(decodeSetPluginScanFolders, strings(17)); }, false},
        {"room blocked 5000", [&] { return decodes(decodeRoomBlocked, strings(5000)); }, true},
        {"room blocked count 5001", [&] { return decodes(decodeRoomBlocked, u32le(5001) + Bytes(20000)); }, false},
        {"room blocked 3 with 5 bytes", [&] { return decodes(decodeRoomBlocked, u32le(3) + Bytes(5)); }, false},
        {"room blocked empty", [&] { return decodes(decodeRoomBlocked, u32le(0)); }, true},
        {"preset bar 512", [&] { return decodes(decodeSetEditorPresetBar, editorHead + strings(512) + editorTail); }, true},
        {"preset bar 513", [&] { return decodes(decodeSetEditorPresetBar, editorHead + strings(513) + editorTail); }, false},
        {"multi count 8", [&] { return decodes(decodeCallAudioPacketsMulti, u32le(8) + Bytes(40)); }, true},
        {"multi count 9", [&] { return decodes(decodeCallAudioPacketsMulti, u32le(9) + Bytes(45)); }, false},
        {"multi 2 with 9 bytes", [&] { return decodes(decodeCallAudioPacketsMulti, u32le(2) + Bytes(9)); }, false},
        {"stun servers 8", [&] { return decodes(decodeSetLeanTransport, Bytes{0} + u32le(0) + strings(8) + Bytes{1, 0}); }, true},
        {"stun servers 9", [&] { return decodes(decodeSetLeanTransport, Bytes{0} + u32le(0) + strings(9) + Bytes{1, 0}); }, false},
        {"voice params count 1000 with 12 bytes", [&] { return decodes(decodeSetMasterVoiceParams, u32le(0) + Bytes{1} + u32le(1000) + Bytes(12)); }, false},
        {"voice params 2 and 1", [&] { return decodes(decodeSetMasterVoiceParams, u32le(0) + Bytes{1} + u32le(2) + Bytes(8) + u32le(1) + Bytes(4)); }, true},
        {"scan timeout 2 bytes", [&] { return decodes(decodeSetPluginScanTimeout, Bytes{30, 0}); }, true},
        {"scan timeout 4 bytes", [&] { return decodes(decodeSetPluginScanTimeout, Bytes{30, 0, 0, 0}); }, false},
        {"add track length beyond payload", [&] { return decodes(decodeAddTrack, Bytes{9, 0, 'a', 'b'} + u32le(0)); }, false},
        {"archive json 4194304", [&] { return decodes(decodeLiveSessionArchive, u32le(1) + u32le(4194304) + Bytes(4194304, '{')); }, true},
        {"archive json 4194305", [&] { return decodes(decodeLiveSessionArchive, u32le(1) + u32le(4194305) + Bytes(4194305, '{')); }, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decoded(), c.ok) << c.what;
}

TEST(DecoderBounds, BoolBytesAndOptionalTails) {
    C2S_ExportAudio exportAudio;
    const Bytes flags{2, 0, 0xFF};
    ASSERT_TRUE(decodeExportAudio(flags.data(), flags.size(), exportAudio));
    EXPECT_TRUE(exportAudio.wav);
    EXPECT_FALSE(exportAudio.opus);
    EXPECT_TRUE(exportAudio.aac);

    const Bytes room = Bytes{1, 0, 2, 0, 'p', '1', 1, 0, 'N'};
    C2S_SetLiveRoomOptions options;
    options.shareHash = "stale";
    ASSERT_TRUE(decodeSetLiveRoomOptions(room.data(), room.size(), options));
    EXPECT_EQ(options.shareHash, "") << "a reused record keeps nothing";
    EXPECT_FALSE(decodes(decodeSetLiveRoomOptions, room + Bytes{3}));
    EXPECT_TRUE(decodes(decodeSetLiveRoomOptions, room + Bytes{1, 0, 'h'}));
    EXPECT_FALSE(decodes(decodeSetLiveRoomOptions, room + Bytes{1, 0, 'h', 0}));

    auto token = [](std::string text, Bytes after) {
        Bytes b{std::uint8_t(text.size()), std::uint8_t(text.size() >> 8)};
        b.insert(b.end(), text.begin(), text.end());
        return b + after;
    };
    struct Case {
        const char* what;
        Bytes payload;
        bool ok;
    };
    const Case tokens[] = {
        {"empty payload", {}, true},
        {"token without expiry", token("abc", {}), true},
        {"256 printable and expiry", token(std::string(256, '~'), Bytes(8, 1)), true},
        {"257 bytes", token(std::string(257, 'a'), Bytes(8)), false},
        {"space", token("a b", Bytes(8)), false},
        {"control byte", token("a\x01", Bytes(8)), false},
        {"non-ascii", token("\xC3\xA9", Bytes(8)), false},
        {"expiry cut to 7", token("abc", Bytes(7)), false},
    };
    for (const auto& c : tokens) {
        C2S_SetServerSessionToken rec;
        rec.token = "old";
        rec.expiresAtMs = 9;
        EXPECT_EQ(decodeSetServerSessionToken(c.payload.data(), c.payload.size(), rec), c.ok) << c.what;
        if (c.ok && c.payload.empty()) {
            EXPECT_EQ(rec.token, "");
            EXPECT_EQ(rec.expiresAtMs, 0u);
        }
    }
    C2S_SetServerSessionToken rec;
    EXPECT_TRUE(decodeSetServerSessionToken(nullptr, 5, rec)) << "an absent payload is empty";
}

// ---- foley program and workflow -----------------------------------------------------------

C2S_FoleyProgramAssetBegin validBegin() {
    C2S_FoleyProgramAssetBegin b;
    b.requestId = 1;
    b.assetId = "kick";
    b.revision = 1;
    b.fileSha256 = std::string(64, 'a');
    b.pcmSha256 = std::string(64, 'b');
    b.sampleRate = 48000;
    b.channels = 1;
    b.frames = 1000;
    return b;
}

FoleyProgramRefDto validRef() {
    FoleyProgramRefDto r;
    r.assetId = "kick";
    r.revision = 1;
    r.fileSha256 = std::string(64, 'c');
    r.startFrame = 0;
    r.endFrame = 100;
    r.fadeFrames = 10;
    r.fadeMode = 1;
    return r;
}

TEST(FoleyDecoders, ProgramAssetBeginAndChunkBounds) {
    using Edit = std::function<void(C2S_FoleyProgramAssetBegin&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool ok;
    };
    const Case cases[] = {
        {"valid", [](auto&) {}, true},
        {"empty asset id", [](auto& b) { b.assetId = ""; }, false},
        {"129-byte asset id", [](auto& b) { b.assetId = std::string(129, 'a'); }, false},
        {"128-byte asset id", [](auto& b) { b.assetId = std::string(128, 'a'); }, true},
        {"asset id with space", [](auto& b) { b.assetId = "a b"; }, false},
        {"revision 0", [](auto& b) { b.revision = 0; }, false},
        {"upper-case digest", [](auto& b) { b.fileSha256[3] = 'A'; }, false},
        {"short pcm digest", [](auto& b) { b.pcmSha256.pop_back(); }, false},
        {"rate 7999", [](auto& b) { b.sampleRate = 7999; }, false},
        {"rate 8000", [](auto& b) { b.sampleRate = 8000; }, true},
        {"rate 192000", [](auto& b) { b.sampleRate = 192000; }, true},
        {"rate 192001", [](auto& b) { b.sampleRate = 192001; }, false},
        {"channels 0", [](auto& b) { b.channels = 0; }, false},
        {"channels 3", [](auto& b) { b.channels = 3; }, false},
        {"frames 0", [](auto& b) { b.frames = 0; }, false},
        {"mono 8388608", [](auto& b) { b.frames = 8388608; }, true},
        {"mono 8388609", [](auto& b) { b.frames = 8388609; }, false},
        {"stereo 4194304", [](auto& b) { b.channels = 2; b.frames = 4194304; }, true},
        {"stereo 4194305", [](auto& b) { b.channels = 2; b.frames = 4194305; }, false},
    };
    for (const auto& c : cases) {
        auto rec = validBegin();
        c.edit(rec);
        EXPECT_EQ(decodes(decodeFoleyProgramAssetBegin, payloadOf(writeFoleyProgramAssetBeginPayload(5, rec))), c.ok) << c.what;
    }
    // Over 512 bytes is refused before anything is read, whatever it holds.
    auto big = payloadOf(writeFoleyProgramAssetBeginPayload(5, validBegin()));
    big.resize(513);
    EXPECT_FALSE(decodes(decodeFoleyProgramAssetBegin, big));

    struct Chunk {
        std::size_t pcmBytes;
        bool ok;
    };
    for (const Chunk c : {Chunk{0, false}, Chunk{6, false}, Chunk{4, true}, Chunk{131072, true}, Chunk{131076, false}}) {
        C2S_FoleyProgramAssetChunk rec;
        rec.assetId = "kick";
        rec.revision = 2;
        rec.fileSha256 = std::string(64, 'f');
        rec.pcmFloat32.assign(c.pcmBytes, 0);
        EXPECT_EQ(decodes(decodeFoleyProgramAssetChunk, payloadOf(writeFoleyProgramAssetChunkPayload(6, rec))), c.ok) << c.pcmBytes;
    }
    EXPECT_FALSE(decodes(decodeFoleyProgramAssetChunk, Bytes(131329, 0)));
}

TEST(FoleyDecoders, ProgramControlAndReferenceRules) {
    using Edit = std::function<void(C2S_FoleyProgramControl&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool ok;
    };
    const Case cases[] = {
        {"load with one ref", [](auto&) {}, true},
        {"load without key", [](auto& c) { c.programKey = ""; }, false},
        {"load without refs", [](auto& c) { c.refs.clear(); }, false},
        {"operation 1 without refs", [](auto& c) { c.operation = 1; c.refs.clear(); c.programKey = ""; }, true},
        {"operation 3", [](auto& c) { c.operation = 3; }, false},
        {"operation id 0", [](auto& c) { c.operationId = 0; }, false},
        {"fade mode 0 with fade frames", [](auto& c) { c.refs[0].fadeMode = 0; }, false},
        {"fade mode 2 without fade frames", [](auto& c) { c.refs[0].fadeMode = 2; c.refs[0].fadeFrames = 0; }, false},
        {"no fade at all", [](auto& c) { c.refs[0].fadeMode = 0; c.refs[0].fadeFrames = 0; }, true},
        {"fade mode 4", [](auto& c) { c.refs[0].fadeMode = 4; }, false},
        {"loop without sustain", [](auto& c) { c.refs[0].loop = true; }, false},
        {"sustain without loop", [](auto& c) { c.refs[0].sustainFrames = 5; }, false},
        {"loop with sustain", [](auto& c) { c.refs[0].loop = true; c.refs[0].sustainFrames = 5; }, true},
        {"empty span", [](auto& c) { c.refs[0].startFrame = 100; }, false},
        {"fade as long as span", [](auto& c) { c.refs[0].fadeFrames = 100; }, true},
        {"fade longer than span", [](auto& c) { c.refs[0].fadeFrames = 101; }, false},
        {"128 refs", [](auto& c) { c.refs.assign(128, validRef()); }, true},
        {"129 refs", [](auto& c) { c.refs.assign(129, validRef()); }, false},
    };
    for (const auto& c : cases) {
        C2S_FoleyProgramControl rec;
        rec.operation = 0;
        rec.operationId = 7;
        rec.programKey = "prog";
        rec.refs = {validRef()};
        c.edit(rec);
        EXPECT_EQ(decodes(decodeFoleyProgramControl, payloadOf(writeFoleyProgramControlPayload(8, rec))), c.ok) << c.what;
    }
    const Bytes head = Bytes{1} + Bytes{7, 0, 0, 0, 0, 0, 0, 0} + Bytes{0, 0};
    EXPECT_FALSE(decodes(decodeFoleyProgramControl, head + u32le(2) + Bytes(133))) << "2 x 67 exceeds 133";
}

TEST(FoleyDecoders, SourceTakeStartTailAndControl) {
    const Bytes head = u32le(1) + Bytes{1, 0, 't', 0, 0};
    C2S_FoleySourceTakeStart start;
    ASSERT_TRUE(decodeFoleySourceTakeStart(head.data(), head.size(), start));
    EXPECT_EQ(start.batchCount + start.captureStyle + start.segmentationPreset, 0);
    const Bytes twelve = head + Bytes{12};
    ASSERT_TRUE(decodeFoleySourceTakeStart(twelve.data(), twelve.size(), start));
    EXPECT_EQ(start.batchCount, 12);
    EXPECT_FALSE(decodes(decodeFoleySourceTakeStart, head + Bytes{13}));
    EXPECT_FALSE(decodes(decodeFoleySourceTakeStart, head + Bytes{0, 2, 0}));
    EXPECT_FALSE(decodes(decodeFoleySourceTakeStart, head + Bytes{0, 0, 4}));
    EXPECT_FALSE(decodes(decodeFoleySourceTakeStart, head + Bytes{1, 1, 1, 1}));

    const Bytes control = u32le(1) + Bytes{4} + Bytes(8) + Bytes(8) + u32le(9);
    EXPECT_TRUE(decodes(decodeFoleySourceTakeControl, control));
    Bytes op5 = control;
    op5[4] = 5;
    EXPECT_FALSE(decodes(decodeFoleySourceTakeControl, op5));
    EXPECT_FALSE(decodes(decodeFoleySourceTakeControl, Bytes(control.begin(), control.end() - 1)));
    EXPECT_FALSE(decodes(decodeFoleySourceTakeControl, control + Bytes{0}));
}

FoleyWorkflowRequestRecord request(std::uint8_t op) {
    FoleyWorkflowRequestRecord r;
    r.requestId = 1;
    r.operation = op;
    return r;
}

TEST(FoleyDecoders, WorkflowRequestTailDefaultsAndRules) {
    auto full = request(7);
    full.takeId = "take";
    full.handle = 3;
    full.startFrame = 1;
    full.endFrame = 2;
    full.presetId = "warm";
    full.sustainDurationMs = 100;
    const Bytes payload = payloadOf(writeFoleyWorkflowRequestPayload(14, full));
    const std::size_t mandatory = 4 + 1 + 8 + 6 + 2 + 2 + 8 + 8;

    FoleyWorkflowRequestRecord rec;
    ASSERT_TRUE(decodeFoleyWorkflowRequest(payload.data(), mandatory, rec));
    EXPECT_EQ(rec.presetId, "dry-foley-v1");
    EXPECT_EQ(rec.crossfadeCurve, "equal-power");
    ASSERT_TRUE(decodeFoleyWorkflowRequest(payload.data(), mandatory + 1 + 6, rec)) << "tail ends after presetId";
    EXPECT_EQ(rec.presetId, "warm");
    EXPECT_EQ(rec.sustainDurationMs, 0u);
    EXPECT_FALSE(decodeFoleyWorkflowRequest(payload.data(), mandatory + 1 + 5, rec)) << "presetId cut short";
    EXPECT_FALSE(decodes(decodeFoleyWorkflowRequest, payload + Bytes(2049 - payload.size())));

    using Edit = std::function<void(FoleyWorkflowRequestRecord&)>;
    struct Case {
        const char* what;
        std::uint8_t op;
        Edit edit;
        bool ok;
    };
    const Case cases[] = {
        {"op 13 with batch", 13, [](auto& r) { r.batchId = "b1"; }, true},
        {"op 13 without batch", 13, [](auto&) {}, false},
        {"op 12 with batch", 12, [](auto& r) { r.batchId = "b1"; }, false},
        {"op 9 needs a task", 9, [](auto&) {}, false},
        {"op 9 with task", 9, [](auto& r) { r.taskId = "t"; }, true},
        {"op 12 refuses a task", 12, [](auto& r) { r.taskId = "t"; }, false},
        {"op 10 needs zero durations", 10, [](auto& r) { r.taskId = "t"; r.crossfadeDurationMs = 5; }, false},
        {"op 9 linear curve", 9, [](auto& r) { r.taskId = "t"; r.crossfadeCurve = "linear"; }, true},
        {"op 9 unknown curve", 9, [](auto& r) { r.taskId = "t"; r.crossfadeCurve = "cubic"; }, false},
        {"op 10 linear curve", 10, [](auto& r) { r.taskId = "t"; r.crossfadeCurve = "linear"; }, false},
        {"op 16", 16, [](auto&) {}, false},
        {"room override on op 5", 5, [](auto& r) { r.explicitRoomOverride = true; }, true},
        {"room override on op 4", 4, [](auto& r) { r.explicitRoomOverride = true; }, false},
        {"op 8 without take", 8, [](auto&) {}, false},
        {"op 15 all empty", 15, [](auto&) {}, true},
        {"op 15 with a frame", 15, [](auto& r) { r.endFrame = 1; }, false},
        {"op 14 with range", 14, [](auto& r) { r.takeId = "t"; r.endFrame = 5; }, true},
        {"sustain 600000", 0, [](auto& r) { r.sustainDurationMs = 600000; }, true},
        {"sustain 600001", 0, [](auto& r) { r.sustainDurationMs = 600001; }, false},
        {"crossfade 30001", 0, [](auto& r) { r.crossfadeDurationMs = 30001; }, false},
        {"preset id 65 bytes", 0, [](auto& r) { r.presetId = std::string(65, 'p'); }, false},
    };
    for (const auto& c : cases) {
        auto r = request(c.op);
        c.edit(r);
        EXPECT_EQ(decodes(decodeFoleyWorkflowRequest, payloadOf(writeFoleyWorkflowRequestPayload(14, r))), c.ok) << c.what;
        EXPECT_EQ(encodeFoleyWorkflowRequest(r).empty(), !c.ok) << c.what;
    }
}

FoleyWorkflowTakeDto take(const std::string& batch = {}) {
    FoleyWorkflowTakeDto t;
    t.takeId = "t1";
    t.frames = 10;
    t.trimEndFrame = 10;
    t.batchId = batch;
    return t;
}

TEST(FoleyDecoders, WorkflowResultTakesAndTail) {
    using Edit = std::function<void(FoleyWorkflowResultRecord&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool ok;
    };
    const Case cases[] = {
        {"plain", [](auto&) {}, true},
        {"64 takes", [](auto& r) { r.takes.assign(64, take()); }, true},
        {"65 takes", [](auto& r) { r.takes.assign(65, take()); }, false},
        {"take decision 3", [](auto& r) { r.takes = {take()}; r.takes[0].decision = 3; }, false},
        {"own decision 3", [](auto& r) { r.decision = 3; }, false},
        {"trim start above end", [](auto& r) { r.trimStartFrame = 5; r.trimEndFrame = 4; r.frames = 9; }, false},
        {"trim end above frames", [](auto& r) { r.trimEndFrame = 11; r.frames = 10; }, false},
        {"status with slash", [](auto& r) { r.takeStatus = "a/b"; }, false},
        {"room bake status 3", [](auto& r) { r.takes = {take()}; r.takes[0].roomBakeStatus = 3; }, false},
        {"op 8 ok with envelope", [](auto& r) { r.operation = 8; r.ok = true; r.waveformEnvelope.assign(1024, 1); }, true},
        {"op 8 ok without envelope", [](auto& r) { r.operation = 8; r.ok = true; }, false},
        {"op 8 failed without envelope", [](auto& r) { r.operation = 8; }, true},
        {"envelope on op 2", [](auto& r) { r.operation = 2; r.waveformEnvelope.assign(1024, 1); }, false},
        {"envelope of 1023", [](auto& r) { r.operation = 8; r.waveformEnvelope.assign(1023, 1); }, false},
        {"op 13 ok one batch", [](auto& r) { r.operation = 13; r.ok = true; r.takes = {take("b"), take("b")}; }, true},
        {"op 13 ok mixed batches", [](auto& r) { r.operation = 13; r.ok = true; r.takes = {take("b"), take("c")}; }, false},
        {"op 13 ok no takes", [](auto& r) { r.operation = 13; r.ok = true; }, false},
        {"progress 101", [](auto& r) { r.progressPercent = 101; }, false},
    };
    for (const auto& c : cases) {
        FoleyWorkflowResultRecord r;
        c.edit(r);
        EXPECT_EQ(decodes(decodeFoleyWorkflowResult, payloadOf(writeFoleyWorkflowResultPayload(16, r))), c.ok) << c.what;
        EXPECT_EQ(encodeFoleyWorkflowResult(r).empty(), !c.ok) << c.what;
    }

    FoleyWorkflowResultRecord r;
    r.operation = 8;
    r.waveformEnvelope.assign(1024, 2);
    r.programReadinessJson = "{}";
    const Bytes full = payloadOf(writeFoleyWorkflowResultPayload(16, r));
    const std::size_t withoutTail = full.size() - (4 + 1024) - (2 + 2);
    FoleyWorkflowResultRecord got;
    ASSERT_TRUE(decodeFoleyWorkflowResult(full.data(), withoutTail, got));
    EXPECT_TRUE(got.waveformEnvelope.empty());
    EXPECT_TRUE(got.programReadinessJson.empty());
    ASSERT_TRUE(decodeFoleyWorkflowResult(full.data(), full.size() - 4, got)) << "envelope without readiness";
    EXPECT_EQ(got.waveformEnvelope.size(), 1024u);

    // Take count checked against the bytes after it (57 per take) before reading.
    Bytes counted(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(withoutTail - 4 - 2 - 2));
    EXPECT_FALSE(decodes(decodeFoleyWorkflowResult, counted + u32le(1) + Bytes(56)));
    EXPECT_FALSE(decodes(decodeFoleyWorkflowResult, counted + u32le(65) + Bytes(65 * 57 + 4)));
}

TEST(FoleyDecoders, RoomByteCarriesOverrideAndBakeStatus) {
    FoleyWorkflowResultRecord r;
    r.takes = {take()};
    r.takes[0].roomOverride = true;
    r.takes[0].roomBakeStatus = 2;
    Bytes payload = payloadOf(writeFoleyWorkflowResultPayload(16, r));
    // The single take is followed by status, error, envelope and readiness (2 + 2 + 4 + 2 bytes
    // when empty); within it the room byte comes before roomAnalysisJson and batchId (2 + 2).
    const std::size_t roomAt = payload.size() - 10 - 4 - 1;
    ASSERT_EQ(payload[roomAt], 0x82);
    FoleyWorkflowResultRecord got;
    ASSERT_TRUE(decodeFoleyWorkflowResult(payload.data(), payload.size(), got));
    EXPECT_TRUE(got.takes[0].roomOverride);
    EXPECT_EQ(got.takes[0].roomBakeStatus, 2);
    payload[roomAt] = 0x83;
    EXPECT_FALSE(decodes(decodeFoleyWorkflowResult, payload));
}

TEST(DecoderBounds, SharedLayoutsTakeExactLengths) {
    using Fn = std::function<bool(const Bytes&)>;
    struct Case {
        const char* shape;
        Fn decode;
        std::size_t length;  // all-zero payload: empty strings where the layout has one
    };
    auto d = [](auto fn, auto rec) { return Fn([fn, rec](const Bytes& p) mutable { return fn(p.data(), p.size(), rec); }); };
    const Case cases[] = {
        {"U8", d(decodeU8, U8Payload{}), 1},
        {"Bool", d(decodeBool, BoolPayload{}), 1},
        {"U32", d(decodeU32, U32Payload{}), 4},
        {"F64", d(decodeF64, F64Payload{}), 8},
        {"U32Pair", d(decodeU32Pair, U32PairPayload{}), 8},
        {"U32Bool", d(decodeU32Bool, U32BoolPayload{}), 5},
        {"U32F64", d(decodeU32F64, U32F64Payload{}), 12},
        {"U32F64F64", d(decodeU32F64F64, U32F64F64Payload{}), 20},
        {"U32F64U32", d(decodeU32F64U32, U32F64U32Payload{}), 16},
        {"U32U32F64F64", d(decodeU32U32F64F64, U32U32F64F64Payload{}), 24},
        {"String", d(decodeString, StringPayload{}), 2},
        {"StringU32", d(decodeStringU32, StringU32Payload{}), 6},
        {"StringBool", d(decodeStringBool, StringBoolPayload{}), 3},
        {"ChainPresetOp", d(decodeChainPresetOp, ChainPresetOpPayload{}), 7},
        {"PresetOp", d(decodePresetOp, PresetOpPayload{}), 11},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.decode(Bytes(c.length))) << c.shape;
        EXPECT_FALSE(c.decode(Bytes(c.length - 1))) << c.shape;
        EXPECT_FALSE(c.decode(Bytes(c.length + 1))) << c.shape;
    }
    EXPECT_TRUE(decodeEmpty(nullptr, 0));
    const Bytes one{0};
    EXPECT_FALSE(decodeEmpty(one.data(), one.size()));

    // The shared layout and the message's own record read the same bits.
    const Bytes gain = Bytes{4, 0, 0, 0, 0x00, 0x00, 0xC0, 0xC0};
    U32PairPayload raw;
    C2S_SetTrackGain typed;
    ASSERT_TRUE(decodeU32Pair(gain.data(), gain.size(), raw));
    ASSERT_TRUE(decodeSetTrackGain(gain.data(), gain.size(), typed));
    EXPECT_EQ(raw.a, typed.trackIndex);
    EXPECT_EQ(std::bit_cast<float>(raw.b), typed.value);
    EXPECT_EQ(typed.value, -6.0f);
}

}  // namespace

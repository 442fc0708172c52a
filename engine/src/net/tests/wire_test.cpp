#include "net/core_frames.h"
#include "net/message_types.h"
#include "net/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using daw::wire::Bytes;

TEST(Frame, ParseAcceptsExactFramesOnly) {
    struct Case {
        const char* what;
        Bytes frame;
        bool ok;
    };
    const Case cases[] = {
        {"empty payload", {7, 0, 0, 0, 0}, true},
        {"two bytes", {123, 2, 0, 0, 0, 0xAA, 0xBB}, true},
        {"unassigned id parses", {18, 1, 0, 0, 0, 9}, true},
        {"four bytes", {0, 0, 0, 0}, false},
        {"length one more than follows", {7, 2, 0, 0, 0, 1}, false},
        {"length one less than follows (trailing byte)", {7, 0, 0, 0, 0, 1}, false},
        {"length field far beyond buffer", {7, 0xFF, 0xFF, 0xFF, 0xFF, 1}, false},
    };
    for (const auto& c : cases) {
        std::uint8_t type = 0xEE;
        const std::uint8_t* payload = nullptr;
        std::size_t len = 12345;
        EXPECT_EQ(daw::wire::parseFrame(c.frame.data(), c.frame.size(), type, payload, len), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(type, c.frame[0]) << c.what;
            EXPECT_EQ(payload, c.frame.data() + 5) << c.what;
            EXPECT_EQ(len, c.frame.size() - 5) << c.what;
        } else {
            EXPECT_EQ(type, 0xEE) << c.what;
            EXPECT_EQ(payload, nullptr) << c.what;
            EXPECT_EQ(len, 12345u) << c.what;
        }
    }
    std::uint8_t type = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t len = 0;
    EXPECT_FALSE(daw::wire::parseFrame(nullptr, 5, type, payload, len));
}

TEST(Frame, CoreEncodersGiveExactBytes) {
    EXPECT_EQ(daw::wire::encodeProtocolVersion(), (Bytes{0x00, 4, 0, 0, 0, 0x16, 0, 0, 0}));
    EXPECT_EQ(daw::wire::encodeError(daw::wire::kErrorMalformed, "bad frame"),
              (Bytes{123, 13, 0, 0, 0, 2, 0, 9, 0, 'b', 'a', 'd', ' ', 'f', 'r', 'a', 'm', 'e'}));
    EXPECT_EQ(daw::wire::encodeError(1, ""), (Bytes{123, 4, 0, 0, 0, 1, 0, 0, 0}));

    std::uint32_t version = 0;
    const Bytes v21{21, 0, 0, 0};
    EXPECT_TRUE(daw::wire::decodeProtocolVersion(v21.data(), v21.size(), version));
    EXPECT_EQ(version, 21u);
    const Bytes five{22, 0, 0, 0, 0};
    EXPECT_FALSE(daw::wire::decodeProtocolVersion(five.data(), five.size(), version));
    EXPECT_FALSE(daw::wire::decodeProtocolVersion(five.data(), 3, version));
}

TEST(Reader, ShortReadsFailStickyAndLeaveDestinationsAlone) {
    // String claiming 10 bytes with 9 left, then a bytes field claiming more than remains.
    Bytes p{10, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    daw::wire::Reader r(p.data(), p.size());
    std::string s = "keep";
    EXPECT_FALSE(r.readString(s));
    EXPECT_EQ(s, "keep");
    std::uint8_t b = 7;
    EXPECT_FALSE(r.readU8(b)) << "failure is sticky although bytes remain";
    EXPECT_EQ(b, 7);
    EXPECT_FALSE(r.done());

    Bytes q{5, 0, 0, 0, 1, 2, 3, 4};
    daw::wire::Reader rq(q.data(), q.size());
    Bytes out{9};
    EXPECT_FALSE(rq.readBytes(out));
    EXPECT_EQ(out, Bytes{9});

    daw::wire::Reader none(nullptr, 100);
    EXPECT_TRUE(none.done()) << "absent data is an empty payload";
    std::uint64_t v = 0;
    EXPECT_FALSE(none.readU64(v));

    Bytes le{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    daw::wire::Reader rl(le.data(), le.size());
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    ASSERT_TRUE(rl.readU16(u16) && rl.readU32(u32));
    EXPECT_EQ(u16, 0x0201);
    EXPECT_EQ(u32, 0x06050403u);
    EXPECT_FALSE(rl.readU32(u32)) << "only two bytes left";
    EXPECT_EQ(u32, 0x06050403u);
}

TEST(Reader, CountIsCheckedAgainstMaximumAndRemainingBytes) {
    struct Case {
        std::uint32_t count;
        std::size_t following;
        bool ok;
    };
    // Maximum 8, elements of at least 5 bytes.
    const Case cases[] = {{0, 0, true}, {2, 10, true}, {2, 9, false}, {8, 40, true}, {9, 100, false},
                          {0xFFFFFFFF, 16, false}};
    for (const auto& c : cases) {
        Bytes p{static_cast<std::uint8_t>(c.count), static_cast<std::uint8_t>(c.count >> 8),
                static_cast<std::uint8_t>(c.count >> 16), static_cast<std::uint8_t>(c.count >> 24)};
        p.resize(4 + c.following);
        daw::wire::Reader r(p.data(), p.size());
        std::uint32_t got = 0;
        EXPECT_EQ(r.readCount(8, 5, got), c.ok) << c.count << " " << c.following;
    }
}

TEST(Writer, StringCutNeverSplitsACharacter) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t written;
    };
    std::string threeByteAtEnd(65534, 'a');
    threeByteAtEnd += "\xE2\x82\xAC";  // bytes 65534..65536
    threeByteAtEnd += "tail";
    const Case cases[] = {
        {"empty", "", 0},
        {"exactly 65535", std::string(65535, 'x'), 65535},
        {"70000 ascii", std::string(70000, 'x'), 65535},
        {"three-byte char across the limit", threeByteAtEnd, 65534},
        {"all continuation bytes", std::string(65540, '\x80'), 0},
    };
    for (const auto& c : cases) {
        daw::wire::Writer w;
        daw::wire::writeString(w, c.text);
        ASSERT_EQ(w.size(), 2 + c.written) << c.what;
        EXPECT_EQ(w.bytes()[0] | (w.bytes()[1] << 8), static_cast<int>(c.written)) << c.what;
        EXPECT_EQ(std::string(w.bytes().begin() + 2, w.bytes().end()), c.text.substr(0, c.written)) << c.what;
    }
    daw::wire::Writer w;
    w.writeBool(true);
    w.writeCount(0);
    w.writeF32(1.0f);
    EXPECT_EQ(w.bytes(), (Bytes{1, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}));
}

TEST(TextChecks, IdentifierSeparatorFreeAndDigest) {
    const std::string id128 = std::string(124, 'a') + "-.:_";
    EXPECT_TRUE(daw::wire::isIdentifier(""));
    EXPECT_TRUE(daw::wire::isIdentifier(id128));
    EXPECT_TRUE(daw::wire::isIdentifier("AZaz09"));
    EXPECT_FALSE(daw::wire::isIdentifier(id128 + "a"));
    EXPECT_FALSE(daw::wire::isIdentifier("a b"));
    EXPECT_FALSE(daw::wire::isIdentifier("a/b"));

    EXPECT_TRUE(daw::wire::isSeparatorFree(std::string(512, 'x'), 512));
    EXPECT_FALSE(daw::wire::isSeparatorFree(std::string(513, 'x'), 512));
    EXPECT_FALSE(daw::wire::isSeparatorFree("a/b", 512));
    EXPECT_FALSE(daw::wire::isSeparatorFree("a\\b", 512));

    const std::string digest(64, 'a');
    EXPECT_TRUE(daw::wire::isLowercaseDigest(digest));
    EXPECT_TRUE(daw::wire::isLowercaseDigest(std::string(32, '0') + std::string(32, 'f')));
    EXPECT_FALSE(daw::wire::isLowercaseDigest(std::string(63, 'a') + "A"));
    EXPECT_FALSE(daw::wire::isLowercaseDigest(std::string(63, 'a')));
    EXPECT_FALSE(daw::wire::isLowercaseDigest(std::string(65, 'a')));
    EXPECT_FALSE(daw::wire::isLowercaseDigest(std::string(63, 'a') + "g"));
}

TEST(Registry, CallGuardAndLocalOnlyAreTableProperties) {
    std::vector<std::string> guarded, localOnly;
    for (int id = 0; id < 256; ++id) {
        const auto type = static_cast<std::uint8_t>(id);
        if (daw::wire::isCallGuarded(type)) guarded.emplace_back(daw::wire::messageTypeName(type));
        if (daw::wire::isLocalOnly(type)) localOnly.emplace_back(daw::wire::messageTypeName(type));
    }
    // In id order.
    EXPECT_EQ(guarded, (std::vector<std::string>{
                           "C2S_FoleySourceTakeStart", "C2S_ToggleFillGaps", "C2S_StartRecording",
                           "C2S_GotoEndAndRecord", "C2S_TestLivestream", "C2S_StartLivestream", "C2S_RedoTake",
                           "C2S_RedoTakeWithRoll", "C2S_RedoTakeAndStop", "C2S_InsertAndRecord",
                           "C2S_RequestParticipantRoomTone", "C2S_RequestParticipantSnapshot"}));
    EXPECT_EQ(localOnly, (std::vector<std::string>{"C2S_LoadVst3", "C2S_SetMidiProject", "C2S_SetPluginBlocklist", "C2S_SetPluginScanFolders",
                                                   "C2S_ScanPlugins", "C2S_Sim3dEnable", "C2S_RestoreFxSlot",
                                                   "C2S_CallRecordingGrant"}));
}

TEST(Registry, CountsAndInboundRules) {
    int c2s = 0, s2c = 0, both = 0, unassigned = 0;
    for (int id = 0; id < 256; ++id) {
        switch (daw::wire::messageDirection(static_cast<std::uint8_t>(id))) {
            case daw::wire::Direction::AppToEngine: ++c2s; break;
            case daw::wire::Direction::EngineToApp: ++s2c; break;
            case daw::wire::Direction::Both: ++both; break;
            case daw::wire::Direction::Unassigned: ++unassigned; break;
        }
    }
    EXPECT_EQ(c2s, 164);
    EXPECT_EQ(s2c, 79);
    EXPECT_EQ(both, 1);
    EXPECT_EQ(unassigned, 12);
    using daw::wire::InboundPayload;
    EXPECT_EQ(daw::wire::messageTypeName(179), "C2S_CallAudioPackets");
    EXPECT_EQ(daw::wire::inboundPayloadRule(18), InboundPayload::NoHandler);
    EXPECT_EQ(daw::wire::inboundPayloadRule(123), InboundPayload::NoHandler);
    EXPECT_EQ(daw::wire::inboundPayloadRule(2), InboundPayload::NotRead);
    EXPECT_EQ(daw::wire::inboundPayloadRule(12), InboundPayload::MustBeEmpty);
    EXPECT_EQ(daw::wire::inboundPayloadRule(196), InboundPayload::MustBeEmpty);  // C2S_AddFoleyPad
    EXPECT_EQ(daw::wire::inboundPayloadRule(185), InboundPayload::MustBeEmpty);  // C2S_RequestFoleyPresetList
    EXPECT_EQ(daw::wire::inboundPayloadRule(0), InboundPayload::Decoded);
}

}  // namespace

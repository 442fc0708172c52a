// The room session's frames and reader, byte for byte, and the link's send over a recording
// transport.

#include "link/room_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qm_proto_v2;
using Bytes = std::vector<std::uint8_t>;

class RecordingTransport : public daw::net::V2Transport {
public:
    bool isOpen() const override { return open; }
    bool transmit(std::span<const std::uint8_t> frame, bool safety) override {
        frames.emplace_back(frame.begin(), frame.end());
        safetyFlags.push_back(safety);
        return accept;
    }
    bool open = true;
    bool accept = true;
    std::vector<Bytes> frames;
    std::vector<bool> safetyFlags;
};

const std::uint8_t* text(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

TEST(RoomFrames, AdminEndRoomBytesAndBufferSizes) {
    Bytes buffer(20, 0xEE);
    std::uint64_t bytes = 0;
    const CtlAdminEndRoom m{5, 9};
    ASSERT_TRUE(encodeAdminEndRoomFrame(m, 7, 0, buffer.data(), 18, bytes).ok());
    EXPECT_EQ(bytes, 18u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 18),
              (Bytes{0x01, 0x13, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 5, 0, 9, 0, 0, 0}));
    for (std::uint64_t size : {11u, 13u, 17u}) {
        EXPECT_EQ(encodeAdminEndRoomFrame(m, 7, 0, buffer.data(), size, bytes).code, BufferTooSmall) << size;
    }
    bytes = 0;
    EXPECT_TRUE(encodeAdminEndRoomFrame(m, 7, 0, buffer.data(), 20, bytes).ok());
    EXPECT_EQ(bytes, 18u);
    const Status reserved = encodeAdminEndRoomFrame(m, 7, 0x0020, buffer.data(), 4, bytes);
    EXPECT_EQ(reserved.code, ReservedFlags);
    EXPECT_EQ(reserved.value, 32u);
    EXPECT_TRUE(encodeAdminEndRoomFrame(m, 7, 0x005F, buffer.data(), 18, bytes).ok());
}

TEST(RoomFrames, ToyStopFrameAndSenderSizes) {
    ToyMsg stop;
    stop.room = 5;
    stop.kind = TOY_STOP;
    Bytes buffer(17);
    std::uint64_t bytes = 0;
    ASSERT_TRUE(encodeToyMsgFrame(stop, 3, 2, buffer.data(), buffer.size(), bytes).ok());
    EXPECT_EQ(bytes, 17u);
    EXPECT_EQ(buffer, (Bytes{0x06, 0x01, 0x02, 0, 5, 0, 0, 0, 3, 0, 0, 0, 0, 5, 0, 5, 0}));

    auto transport = std::make_shared<RecordingTransport>();
    daw::net::V2Link link(transport);
    const Bytes payload31(31, 1), payload200(200, 2);
    struct Case {
        const char* name;
        ToyMsg message;
        std::size_t size;
    };
    ToyMsg withText;
    withText.hasText = true;
    withText.text = text("hello");
    withText.textLength = 5;
    ToyMsg ball;
    ball.kind = TOY_BALL;
    ball.payload = payload31.data();
    ball.payloadLength = 31;
    ToyMsg big;
    big.payload = payload200.data();
    big.payloadLength = 200;
    for (const Case& c : {Case{"empty", ToyMsg{}, 17}, Case{"5-byte text", withText, 23}, Case{"ball", ball, 48},
                          Case{"200-byte payload", big, 218}}) {
        ASSERT_TRUE(link.sendToyMsg(c.message, 0)) << c.name;
        EXPECT_EQ(transport->frames.back().size(), c.size) << c.name;
    }
    // Sequenced per family: four toy frames are 1..4.
    EXPECT_EQ(transport->frames.back()[8], 4);
    EXPECT_EQ(link.history().size(), 4u);

    ToyMsg badKind;
    badKind.kind = 7;
    BodyCursor cursor{buffer.data(), buffer.size(), 0};
    const Status bad = writeToyMsgBody(badKind, cursor);
    EXPECT_EQ(bad.code, BadEnum);
    EXPECT_EQ(bad.value, 7u);
    EXPECT_STREQ(bad.context, "ToyKind");
    EXPECT_FALSE(link.sendToyMsg(badKind, 0));
    EXPECT_EQ(transport->frames.size(), 4u);
    // The number taken back is used by the next frame; a stop goes on the safety stream.
    ASSERT_TRUE(link.sendToyMsg(stop, 2));
    EXPECT_EQ(transport->frames.back()[8], 5);
    EXPECT_TRUE(transport->safetyFlags.back());

    const Bytes longText(129, 'x');
    ToyMsg tooLong;
    tooLong.hasText = true;
    tooLong.text = longText.data();
    tooLong.textLength = 129;
    Bytes room(300);
    BodyCursor c2{room.data(), room.size(), 0};
    const Status s = writeToyMsgBody(tooLong, c2);
    EXPECT_EQ(s.code, TooLong);
    EXPECT_EQ(s.value, 129u);
    EXPECT_EQ(s.limit, 128u);
}

TEST(RoomFrames, RefineRoomToneAndClosedOrRefusingLinks) {
    auto transport = std::make_shared<RecordingTransport>();
    daw::net::V2Link link(transport);
    SigRefineRoomTone m;
    m.room = 5;
    m.text = text("ab");
    m.textLength = 2;
    ASSERT_TRUE(link.sendRefineRoomTone(m, 0));
    const Bytes& frame = transport->frames.back();
    ASSERT_EQ(frame.size(), 18u);
    EXPECT_EQ(Bytes(frame.begin() + 12, frame.end()), (Bytes{5, 0, 2, 'a', 'b', 0}));
    EXPECT_EQ(frame[0], 2);
    EXPECT_EQ(frame[1], 6);

    transport->accept = false;
    EXPECT_FALSE(link.sendRefineRoomTone(m, 0));
    transport->accept = true;
    ASSERT_TRUE(link.sendRefineRoomTone(m, 0));
    EXPECT_EQ(transport->frames.back()[8], 2);  // the refused frame's number was taken back
    transport->open = false;
    EXPECT_FALSE(link.sendRefineRoomTone(m, 0));
}

TEST(RoomFrames, RecordingRejectedReader) {
    struct Case {
        const char* name;
        Bytes body;
        std::uint8_t code;
        std::uint64_t value = 0, limit = 0;
    };
    Bytes ok48{1, 0, 48};
    ok48.insert(ok48.end(), 48, 'r');
    Bytes tenHigh{1, 0};
    tenHigh.insert(tenHigh.end(), 10, 0x80);
    Bytes tenthTwo{1, 0};
    tenthTwo.insert(tenthTwo.end(), 9, 0x80);
    tenthTwo.push_back(0x02);
    Bytes nineOfTen{1, 0, 10};
    nineOfTen.insert(nineOfTen.end(), 9, 'x');
    const Case cases[] = {
        {"empty", {}, Truncated},
        {"one byte", {1}, Truncated},
        {"no length", {1, 0}, Truncated},
        {"empty reason", {1, 0, 0}, Ok},
        {"48-byte reason", ok48, Ok},
        {"length 49", {1, 0, 49, 'a'}, TooLong, 49, 48},
        {"80 00", {1, 0, 0x80, 0x00}, BadVarint},
        {"ten high bytes", tenHigh, BadVarint},
        {"tenth byte 02", tenthTwo, BadVarint},
        {"10 with 9 bytes", nineOfTen, Truncated},
        {"extra bytes", {1, 0, 2, 'o', 'k', 9, 9}, Ok},
    };
    for (const Case& c : cases) {
        SafetyRecordingRejected out;
        const Status s = decodeRecordingRejected(c.body.data(), c.body.size(), out);
        EXPECT_EQ(s.code, c.code) << c.name;
        EXPECT_EQ(s.value, c.value) << c.name;
        EXPECT_EQ(s.limit, c.limit) << c.name;
        if (c.body.size() >= 2) {
            EXPECT_EQ(out.field, 1u) << c.name;
        }
        if (s.ok()) {
            EXPECT_EQ(out.reasonLength, c.body[2]) << c.name;
        }
    }
}

TEST(RoomSessionTest, ANewSessionIsUnjoinedAndReportsRejectedRecordings) {
    auto link = std::make_shared<daw::net::V2Link>(std::make_shared<RecordingTransport>());
    std::vector<daw::net::room_events::Event> events;
    daw::net::RoomSession::Args args{link, [&](daw::net::room_events::Event e) { events.push_back(std::move(e)); }, {}};
    daw::net::RoomSession session(std::move(args));
    EXPECT_EQ(args.link, nullptr);  // taken over
    EXPECT_EQ(session.link(), link);
    EXPECT_FALSE(session.joined());
    EXPECT_FALSE(session.hasJoinedLink());
    EXPECT_EQ(session.listenerId(), 0u);
    EXPECT_FALSE(session.hasConnectionLossCallback());
    EXPECT_EQ(daw::net::room_events::Event{}.kind, 1);

    const Bytes body{1, 0, 2, 'n', 'o'};
    session.onRecordingRejected(body.data(), 5);
    session.onRecordingRejected(body.data(), 1);  // dropped without a word
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 6);
    EXPECT_EQ(events[0].text, "no");
}

TEST(RoomFrames, StatusNames) {
    EXPECT_EQ(statusName(BufferTooSmall), "BufferTooSmall");
    EXPECT_EQ(statusName(Ok), "Ok");
    EXPECT_EQ(statusName(14), "?");
}

}  // namespace

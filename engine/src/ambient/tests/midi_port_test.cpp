// Which raw messages the instrument's MIDI ports send, and the port device without a system maker.

#include "ambient/midi_port.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AmbientMidiPort, OnlyShortMessagesAndWholeSystemExclusiveAreSent) {
    std::vector<std::uint8_t> sysex(6, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::vector<std::uint8_t> longSysex(4097, 0x01);
    longSysex.front() = 0xF0;
    longSysex.back() = 0xF7;
    std::vector<std::uint8_t> largestSysex(4096, 0x01);
    largestSysex.front() = 0xF0;
    largestSysex.back() = 0xF7;
    const std::vector<std::uint8_t> four{0x90, 0x3C, 0x40, 0x00};
    const std::vector<std::uint8_t> three{0x90, 0x3C, 0x40};
    const std::vector<std::uint8_t> unterminated{0xF0, 0x7E, 0x7F, 0x06};
    struct Case {
        const char* label;
        const std::vector<std::uint8_t>* bytes;
        bool sent;
    };
    const Case cases[] = {
        {"three bytes", &three, true},           {"four bytes", &four, false},
        {"six-byte SysEx", &sysex, true},        {"4,096-byte SysEx", &largestSysex, true},
        {"4,097-byte SysEx", &longSysex, false}, {"SysEx without its end", &unterminated, false},
    };
    for (const Case& c : cases) EXPECT_EQ(qm_ambient::sendableMidiMessage(c.bytes->data(), c.bytes->size()), c.sent) << c.label;
    EXPECT_FALSE(qm_ambient::sendableMidiMessage(nullptr, 3));
    EXPECT_FALSE(qm_ambient::sendableMidiMessage(three.data(), 0));
}

TEST(AmbientMidiPort, WithoutASystemMakerThereAreNoPorts) {
    const auto device = qm_ambient::makeMidiDevice();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->inputPortNames().empty());
    EXPECT_FALSE(device->openOutput(0));
    EXPECT_FALSE(device->isOutputOpen());
}

}  // namespace

// The MIDI ports over a running JACK server (the dummy driver): the device finds the server, lists
// a port another client offers, and a note sent on it arrives there.

#include "graph/tests/jack_dummy.h"
#include "instruments/rtmidi_device.h"

#include <RtMidi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<unsigned char> bytes;
};

TEST(RtMidiDevice, SendsThroughARunningJackServer) {
    qmtest::JackDummy jack("qm_midi_test", qmtest::jackServerAnswers);
    if (!jack.ready()) GTEST_SKIP() << "jackd with the dummy driver could not be started here";

    Received received;
    RtMidiIn in(RtMidi::UNIX_JACK, "qm test receiver");
    in.setCallback(
        [](double, std::vector<unsigned char>* message, void* data) {
            auto* r = static_cast<Received*>(data);
            std::lock_guard<std::mutex> lock(r->mutex);
            r->bytes.insert(r->bytes.end(), message->begin(), message->end());
            r->arrived.notify_all();
        },
        &received);
    in.openVirtualPort("vin");

    auto device = makeRtMidiDevice();
    EXPECT_EQ(device->api(), "jack");
    const auto outputs = device->listOutputs();
    const auto port = std::find_if(outputs.begin(), outputs.end(),
                                   [](const std::string& name) { return name.find("vin") != std::string::npos; });
    ASSERT_NE(port, outputs.end());
    ASSERT_TRUE(device->openOutput(static_cast<unsigned>(port - outputs.begin())));
    device->sendNoteOn(3, 60, 100);
    std::unique_lock<std::mutex> lock(received.mutex);
    EXPECT_TRUE(received.arrived.wait_for(lock, std::chrono::seconds(30), [&] { return received.bytes.size() >= 3; }));
    EXPECT_EQ(received.bytes, (std::vector<unsigned char>{0x93, 60, 100}));
    lock.unlock();
    device->closeOutput();
    in.closePort();
}

}  // namespace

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
    // A new connection takes effect at the server's next graph change, so a note sent in the very
    // first cycles can miss it: the note is sent again until one arrives.
    std::unique_lock<std::mutex> lock(received.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received.bytes.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        device->sendNoteOn(3, 60, 100);
        lock.lock();
        received.arrived.wait_for(lock, std::chrono::milliseconds(250), [&] { return received.bytes.size() >= 3; });
    }
    ASSERT_GE(received.bytes.size(), 3u);
    EXPECT_EQ(std::vector<unsigned char>(received.bytes.begin(), received.bytes.begin() + 3),
              (std::vector<unsigned char>{0x93, 60, 100}));
    lock.unlock();
    device->closeOutput();
    in.closePort();
}

}  // namespace

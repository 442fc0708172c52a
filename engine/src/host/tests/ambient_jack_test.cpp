// The ambient instrument on a JACK dummy server: its own output stream, the generated notes on a
// MIDI output port and a player's notes from a MIDI input port, all through the exports.

#include "host/qm_ambient.h"
#include "jack_dummy.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStyles = QM_SOURCE_DIR "/engine/src/ambient/styles";

void quiet(const char*) {}

bool jackAnswers() {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* c = jack_client_open("qm-ambient-probe", JackNoStartServer, &status);
    if (c == nullptr) return false;
    jack_client_close(c);
    return true;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A JACK client with one MIDI port each way: it keeps what it receives and sends what it is given.
class MidiPeer {
public:
    MidiPeer() {
        jack_status_t status{};
        client_ = jack_client_open("qmpeer", JackNoStartServer, &status);
        if (client_ == nullptr) return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &MidiPeer::process, this);
        jack_activate(client_);
    }
    ~MidiPeer() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }
    std::vector<std::vector<std::uint8_t>> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }
    void send(std::vector<std::uint8_t> message) {
        std::lock_guard<std::mutex> lock(mutex_);
        outgoing_.push_back(std::move(message));
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<MidiPeer*>(arg);
        std::lock_guard<std::mutex> lock(self->mutex_);
        void* in = jack_port_get_buffer(self->in_, frames);
        const jack_nframes_t count = jack_midi_get_event_count(in);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) == 0) self->received_.emplace_back(e.buffer, e.buffer + e.size);
        }
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        for (const auto& m : self->outgoing_) jack_midi_event_write(out, 0, m.data(), m.size());
        self->outgoing_.clear();
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::vector<std::vector<std::uint8_t>> outgoing_;
};

int32_t portIndex(AmbientHandle* h, int32_t outputs, const std::string& part) {
    const int32_t count = qm_ambient_midi_count(h, outputs);
    for (int32_t i = 0; i < count; ++i)
        if (std::string(qm_ambient_midi_name(h, outputs, i)).find(part) != std::string::npos) return i;
    return -1;
}

bool sawNoteOnWithStatus(MidiPeer& peer, std::uint8_t status) {
    for (const auto& m : peer.received())
        if (m.size() == 3 && m[0] == status && m[2] > 0) return true;
    return false;
}

TEST(AmbientOnJack, PlaysOnItsOwnOutputAndSpeaksMidi) {
    qmtest::JackDummy server("qm_ambient", jackAnswers);
    ASSERT_TRUE(server.ready()) << "jackd did not answer";
    MidiPeer peer;
    ASSERT_TRUE(peer.ok());

    struct Closer {
        void operator()(AmbientHandle* h) const { qm_ambient_destroy(h); }
    };
    std::unique_ptr<AmbientHandle, Closer> handle(qm_ambient_create(kStyles.c_str()));
    AmbientHandle* h = handle.get();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qm_ambient_midi_available(h), 1);
    const int32_t toPeer = portIndex(h, 1, "qmpeer:in");
    const int32_t fromPeer = portIndex(h, 0, "qmpeer:out");
    ASSERT_GE(toPeer, 0);
    ASSERT_GE(fromPeer, 0);

    const qm_ambient_track_params params{64, 0, "deep-space", nullptr, nullptr, kStyles.c_str(), 5u, 0, 120.0, 0, 0};
    ASSERT_EQ(qm_ambient_generate(h, &params), 0) << qm_ambient_last_error(h);
    ASSERT_EQ(qm_ambient_midi_open_output(h, toPeer, 0, 63), 0);
    ASSERT_EQ(qm_ambient_start(h, 1), 0) << qm_ambient_last_error(h);
    EXPECT_EQ(qm_ambient_start(h, 1), 0) << "a second start opens nothing";
    EXPECT_TRUE(waitFor([&] { return qm_ambient_position_sec(h) > 0.1; })) << "the output stream renders";
    EXPECT_TRUE(waitFor([&] { return sawNoteOnWithStatus(peer, 0x90); })) << "channel 0 is MIDI channel 1";

    // Channel 17 is limited to 16; a new piece refills the notes for the port.
    ASSERT_EQ(qm_ambient_midi_open_output(h, toPeer, 17, 63), 0);
    ASSERT_EQ(qm_ambient_generate(h, &params), 0);
    peer.clear();
    EXPECT_TRUE(waitFor([&] { return sawNoteOnWithStatus(peer, 0x9F); }));

    // A player's notes steer following; a port that does not exist closes the open one.
    ASSERT_EQ(qm_ambient_set_follow(h, "bass", 0), 0);
    ASSERT_EQ(qm_ambient_midi_open_input(h, fromPeer), 0);
    char status[64] = {};
    const auto holdsOne = [&] {
        qm_ambient_follow_status(h, status, sizeof status);
        return std::string(status).substr(std::string(status).rfind('\t') + 1) == "1";
    };
    // A new JACK connection takes effect a cycle later, so the note is sent again (the same key,
    // still one held note) until it arrives.
    bool held = false;
    for (int attempt = 0; attempt < 240 && !held; ++attempt) {
        peer.send({0x90, 40, 100});
        held = waitFor(holdsOne, std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(held) << status;
    EXPECT_EQ(qm_ambient_midi_open_input(h, 99), -3);

    // The default input device, followed on a worker; a second start opens nothing.
    ASSERT_EQ(qm_ambient_follow_input_start(h), 0) << qm_ambient_last_error(h);
    EXPECT_EQ(qm_ambient_follow_input_start(h), 0);
    EXPECT_EQ(qm_ambient_follow_input_active(h), 1);
    qm_ambient_follow_input_stop(h);
    EXPECT_EQ(qm_ambient_follow_input_active(h), 0);

    qm_ambient_stop(h);
    EXPECT_EQ(qm_ambient_is_playing(h), 0);
    ASSERT_EQ(qm_ambient_start(h, 1), 0) << "a start after a stop opens a new stream";
    qm_ambient_stop(h);
    qm_ambient_midi_close_output(h);
    qm_ambient_midi_close_input(h);
}

}  // namespace

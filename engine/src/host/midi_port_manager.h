#pragma once
// The handle's MIDI port manager: scans the system's MIDI ports in the background, keeps every
// input it has seen under a stable input number with its settings (on/off, channel filter, key
// zone, transpose), opens the inputs that are on and present, filters their messages into the
// message callback, keeps the 128 most recent input messages and holds one selected output.
//
// Lock order: the scan state's mutex before the port lock. An input callback takes only the
// recent lock; record settings are atomics it reads without the port lock.

#include "host/engine_handle.h"
#include "instruments/rtmidi_device.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm_host {

class MidiPortManager final : public engine_host::HandleFeature {
public:
    using MessageCallback = std::function<void(std::uint32_t input, const std::uint8_t* bytes, std::size_t length)>;
    // Whole seconds of a steady clock, for the per-input rate limit.
    using SecondsClock = std::function<std::int64_t()>;

    static constexpr std::size_t kMaxInputs = 64;
    static constexpr std::size_t kRecent = 128;
    static constexpr std::uint32_t kMessagesPerSecond = 4000;

    explicit MidiPortManager(MessageCallback callback, MidiDeviceFactory factory = {}, SecondsClock clock = {});
    ~MidiPortManager() override;
    MidiPortManager(const MidiPortManager&) = delete;
    MidiPortManager& operator=(const MidiPortManager&) = delete;

    // The handle's manager, made with `callback` on first use under the handle's feature lock.
    static MidiPortManager& instance(qm_engine* handle, const MessageCallback& callback);

    struct InputInfo {
        std::uint32_t slot = 0;
        std::string name;
        bool connected = false, enabled = false, open = false;
        std::uint16_t channelMask = 0xFFFF;
        std::int32_t keyLow = 0, keyHigh = 127, transpose = 0;
        std::uint64_t activity = 0;
    };
    struct RecentEntry {
        std::uint64_t sequence = 0;
        std::uint32_t input = 0;
        std::vector<std::uint8_t> bytes;  // up to 3 bytes, or the first 4,096 of a system exclusive
        std::uint32_t sysexLength = 0;
    };

    // Starts a scan unless one runs and waits up to `waitMs` for a scan that finishes after the call.
    void requestScan(std::int32_t waitMs);
    void setEnabled(const std::string& name, bool on);
    void setChannelMask(const std::string& name, std::int32_t mask);
    void setZone(const std::string& name, std::int32_t low, std::int32_t high, std::int32_t transpose);
    void closeAllInputs();
    std::vector<InputInfo> snapshotInputs();
    std::vector<std::string> outputNames();
    // (newest sequence, entries newer than `since`, at most 128, oldest first).
    std::pair<std::uint64_t, std::vector<RecentEntry>> recentSince(std::uint64_t since);
    bool selectOutput(const std::string& name);
    // Never waits: drops the note when the port lock is busy or no output is open.
    void trySendOutput(bool noteOn, int channel, int key, int velocity);

private:
    struct Input {
        std::string name;
        std::atomic<std::uint8_t> connected{0}, enabled{0};
        std::atomic<std::uint16_t> channelMask{0xFFFF};
        std::atomic<std::int32_t> keyLow{0}, keyHigh{127}, transpose{0};
        std::atomic<std::uint64_t> activity{0};
        std::atomic<std::int64_t> rateSecond{-1};
        std::atomic<std::uint32_t> rateCount{0};
        std::unique_ptr<RtMidiDevice> device;
        std::int32_t portNumber = -1;
    };
    struct ScanState {
        std::mutex mutex;
        std::condition_variable done;
        bool scanning = false;
        std::uint64_t generation = 0;
        MidiPortManager* manager = nullptr;
    };

    // The filter of one received message, on the input's callback thread.
    void onInputMessage(Input& input, std::uint32_t number, const std::uint8_t* bytes, std::size_t length);
    Input* findInput(const std::string& name, bool create);  // port lock held
    void closeInput(Input& input);                           // port lock held
    void applyScan(const std::vector<std::string>& inputs, std::vector<std::string> outputs);  // port lock held
    static void scanThread(std::shared_ptr<ScanState> state, MidiDeviceFactory factory);

    MessageCallback callback_;
    MidiDeviceFactory factory_;
    SecondsClock clock_;
    std::shared_ptr<ScanState> scan_;
    std::mutex portMutex_;
    std::vector<std::unique_ptr<Input>> inputs_;  // index = input number; never shrinks
    std::vector<std::string> outputNames_;
    std::unique_ptr<RtMidiDevice> output_;
    std::string selectedOutput_;
    std::mutex recentMutex_;
    std::array<RecentEntry, kRecent> recent_{};
    std::uint64_t recentCount_ = 0;
};

}  // namespace qm_host

// The MIDI port manager: background scans, stable input numbers, per-input filters and the
// recent-message ring.

#include "host/midi_port_manager.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace qm_host {

namespace {

std::int64_t steadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MidiPortManager::MidiPortManager(MessageCallback callback, MidiDeviceFactory factory, SecondsClock clock)
    : callback_(std::move(callback)),
      factory_(factory ? std::move(factory) : MidiDeviceFactory([] { return makeRtMidiDevice(); })),
      clock_(clock ? std::move(clock) : SecondsClock(&steadySeconds)),
      scan_(std::make_shared<ScanState>()),
      output_(factory_()) {}

MidiPortManager::~MidiPortManager() {
    {
        std::lock_guard<std::mutex> lock(scan_->mutex);
        scan_->manager = nullptr;
    }
    std::lock_guard<std::mutex> lock(portMutex_);
    for (auto& input : inputs_) closeInput(*input);
    if (output_) output_->closeOutput();
}

MidiPortManager& MidiPortManager::instance(qm_engine* handle, const MessageCallback& callback) {
    std::lock_guard<std::mutex> lock(handle->featureMutex);
    if (!handle->midiPortManager) handle->midiPortManager = std::make_unique<MidiPortManager>(callback);
    return static_cast<MidiPortManager&>(*handle->midiPortManager);
}

void MidiPortManager::requestScan(std::int32_t waitMs) {
    std::unique_lock<std::mutex> lock(scan_->mutex);
    scan_->manager = this;
    const std::uint64_t target = scan_->generation + 1;
    if (!scan_->scanning) {
        scan_->scanning = true;
        std::thread(&MidiPortManager::scanThread, scan_, factory_).detach();
    }
    scan_->done.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                         [&] { return scan_->generation >= target; });
}

void MidiPortManager::scanThread(std::shared_ptr<ScanState> state, MidiDeviceFactory factory) {
    std::unique_ptr<RtMidiDevice> device = factory();
    const std::vector<std::string> inputs = device->listInputs();
    std::vector<std::string> outputs = device->listOutputs();
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->manager != nullptr) {
        std::lock_guard<std::mutex> ports(state->manager->portMutex_);
        state->manager->applyScan(inputs, std::move(outputs));
    }
    state->scanning = false;
    ++state->generation;
    state->done.notify_all();
}

void MidiPortManager::applyScan(const std::vector<std::string>& inputs, std::vector<std::string> outputs) {
    outputNames_ = std::move(outputs);
    for (auto& input : inputs_) input->connected.store(0);
    std::map<std::string, int> seen;
    for (std::size_t port = 0; port < inputs.size(); ++port) {
        const std::string& raw = inputs[port];
        if (raw.empty() || isOwnStudioPortName(raw)) continue;
        const int k = ++seen[raw];
        const std::string name = k == 1 ? raw : raw + " #" + std::to_string(k);
        Input* input = findInput(name, true);
        if (input == nullptr) continue;
        input->connected.store(1);
        if (input->enabled.load() == 0 || input->device) continue;
        auto device = factory_();
        const auto number = static_cast<std::uint32_t>(
            std::find_if(inputs_.begin(), inputs_.end(), [&](const auto& p) { return p.get() == input; }) -
            inputs_.begin());
        const bool opened = device->openInput(static_cast<unsigned>(port), [this, input, number](const std::uint8_t* b,
                                                                                                   std::size_t n) {
            onInputMessage(*input, number, b, n);
        });
        if (opened) {
            input->device = std::move(device);
            input->portNumber = static_cast<std::int32_t>(port);
        } else {
            input->portNumber = -1;
        }
    }
    for (auto& input : inputs_)
        if (input->connected.load() == 0 && input->device) closeInput(*input);
}

MidiPortManager::Input* MidiPortManager::findInput(const std::string& name, bool create) {
    for (auto& input : inputs_)
        if (input->name == name) return input.get();
    if (!create || inputs_.size() >= kMaxInputs || isOwnStudioPortName(name)) return nullptr;
    inputs_.push_back(std::make_unique<Input>());
    inputs_.back()->name = name;
    return inputs_.back().get();
}

void MidiPortManager::closeInput(Input& input) {
    if (input.device) {
        input.device->closeInput();
        input.device.reset();
    }
    input.portNumber = -1;
}

void MidiPortManager::setEnabled(const std::string& name, bool on) {
    {
        std::lock_guard<std::mutex> lock(portMutex_);
        Input* input = findInput(name, true);
        if (input == nullptr) return;
        input->enabled.store(on ? 1 : 0);
        if (!on) closeInput(*input);
    }
    if (on) requestScan(400);
}

void MidiPortManager::setChannelMask(const std::string& name, std::int32_t mask) {
    std::lock_guard<std::mutex> lock(portMutex_);
    if (Input* input = findInput(name, true)) {
        const auto low = static_cast<std::uint16_t>(mask & 0xFFFF);
        input->channelMask.store(low == 0 ? 0xFFFF : low);
    }
}

void MidiPortManager::setZone(const std::string& name, std::int32_t low, std::int32_t high, std::int32_t transpose) {
    std::lock_guard<std::mutex> lock(portMutex_);
    if (Input* input = findInput(name, true)) {
        low = std::clamp(low, 0, 127);
        high = std::clamp(high, 0, 127);
        input->keyLow.store(std::min(low, high));
        input->keyHigh.store(std::max(low, high));
        input->transpose.store(std::clamp(transpose, -48, 48));
    }
}

void MidiPortManager::closeAllInputs() {
    std::lock_guard<std::mutex> lock(portMutex_);
    for (auto& input : inputs_) {
        input->enabled.store(0);
        closeInput(*input);
    }
}

std::vector<MidiPortManager::InputInfo> MidiPortManager::snapshotInputs() {
    std::lock_guard<std::mutex> lock(portMutex_);
    std::vector<InputInfo> list;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const Input& in = *inputs_[i];
        list.push_back(InputInfo{static_cast<std::uint32_t>(i), in.name, in.connected.load() != 0,
                                 in.enabled.load() != 0, in.device != nullptr, in.channelMask.load(),
                                 in.keyLow.load(), in.keyHigh.load(), in.transpose.load(), in.activity.load()});
    }
    return list;
}

std::vector<std::string> MidiPortManager::outputNames() {
    std::lock_guard<std::mutex> lock(portMutex_);
    return outputNames_;
}

std::pair<std::uint64_t, std::vector<MidiPortManager::RecentEntry>> MidiPortManager::recentSince(std::uint64_t since) {
    std::lock_guard<std::mutex> lock(recentMutex_);
    const std::uint64_t latest = recentCount_;
    std::uint64_t first = std::max<std::uint64_t>(since + 1, 1);
    if (latest > kRecent - 1) first = std::max(first, latest - (kRecent - 1));
    std::vector<RecentEntry> entries;
    for (std::uint64_t s = first; s <= latest; ++s) entries.push_back(recent_[(s - 1) % kRecent]);
    return {latest, std::move(entries)};
}

bool MidiPortManager::selectOutput(const std::string& name) {
    std::lock_guard<std::mutex> lock(portMutex_);
    if (!output_) return false;
    output_->closeOutput();
    selectedOutput_.clear();
    if (name.empty()) return true;
    for (std::size_t i = 0; i < outputNames_.size(); ++i) {
        if (outputNames_[i] == name && output_->openOutput(static_cast<unsigned>(i))) {
            selectedOutput_ = name;
            return true;
        }
    }
    return false;
}

void MidiPortManager::trySendOutput(bool noteOn, int channel, int key, int velocity) {
    std::unique_lock<std::mutex> lock(portMutex_, std::try_to_lock);
    if (!lock.owns_lock() || !output_ || !output_->isOutputOpen()) return;
    if (noteOn) output_->sendNoteOn(channel, key, velocity);
    else output_->sendNoteOff(channel, key);
}

void MidiPortManager::onInputMessage(Input& input, std::uint32_t number, const std::uint8_t* bytes,
                                     std::size_t length) {
    if (length == 0 || bytes == nullptr || input.enabled.load() == 0) return;
    const std::int64_t second = clock_();
    if (input.rateSecond.exchange(second) != second) input.rateCount.store(0);
    if (input.rateCount.fetch_add(1) >= kMessagesPerSecond) {
        input.rateCount.store(kMessagesPerSecond);
        return;
    }
    input.activity.fetch_add(1);
    const std::uint8_t status = bytes[0];
    if (status >= 0x80 && status <= 0xEF && (input.channelMask.load() & (1u << (status & 0x0F))) == 0) return;
    if (status != 0xF8 && status != 0xFE) {
        std::lock_guard<std::mutex> lock(recentMutex_);
        RecentEntry& entry = recent_[recentCount_ % kRecent];
        entry.sequence = ++recentCount_;
        entry.input = number;
        const bool sysex = status == 0xF0;
        entry.bytes.assign(bytes, bytes + (sysex ? std::min<std::size_t>(length, 4096) : std::min<std::size_t>(length, 3)));
        entry.sysexLength = sysex ? static_cast<std::uint32_t>(length) : 0;
    }
    if (!callback_) return;
    const std::uint8_t kind = status & 0xF0;
    if ((kind == 0x80 || kind == 0x90 || kind == 0xA0) && status < 0xF0 && length >= 2) {
        const int key = bytes[1] & 0x7F;
        const int data2 = length >= 3 ? bytes[2] : 0;
        const bool zoned = (kind == 0x90 && data2 > 0) || kind == 0xA0;
        if (zoned && (key < input.keyLow.load() || key > input.keyHigh.load())) return;
        const std::int32_t transpose = input.transpose.load();
        if (transpose != 0 && length <= 3) {
            const std::uint8_t moved[3] = {status, static_cast<std::uint8_t>(std::clamp(key + transpose, 0, 127)),
                                           static_cast<std::uint8_t>(data2)};
            callback_(number, moved, 3);
            return;
        }
    }
    callback_(number, bytes, length);
}

}  // namespace qm_host

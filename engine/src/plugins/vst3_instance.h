#pragma once

// One loaded VST 3 audio processor class, hosted in the engine's process: loading, set-up,
// processing with parameter edits, the crash bypass, and its lifetime (torn down only on the
// thread that loaded it, once nobody holds it).

#include "plugins/vst3_host_kit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

namespace daw {

class NullComponentHandler;
class Vst3Instance;

// Owning handle that releases its instance through Vst3Instance::destroy.
struct Vst3InstanceDestroyer {
    void operator()(Vst3Instance* instance) const;
};
using Vst3InstanceHandle = std::unique_ptr<Vst3Instance, Vst3InstanceDestroyer>;

class Vst3Instance {
public:
    // Edits the plug-in's editor reports, waiting for the next block. Many producers (under
    // the mutex), one consumer (the block) that never locks.
    struct ParamEditRing {
        static constexpr std::uint64_t kSize = 1024;
        struct Entry {
            std::uint64_t id;
            double value;
        };
        Entry entries[kSize]{};
        std::atomic<std::uint64_t> readIndex{0};
        std::atomic<std::uint64_t> writeIndex{0};
        std::mutex producerMutex;
        void push(std::uint32_t id, double value);
        bool pop(Entry& out);
    };

    static void configureIsolation(bool isolate, const std::string& hostProgramPath, bool sandbox);
    static Vst3Instance* load(const std::string& modulePath, std::string& error);
    static Vst3Instance* loadIsolated(const std::string& modulePath, std::string& error);

    bool setupProcessing(std::int32_t inputs, std::int32_t outputs, double sampleRate, std::int32_t maxBlock,
                         std::string* error = nullptr);
    bool setProcessingMode(bool offline, std::string& error);
    std::uint32_t latencySamples();
    Steinberg::IPlugView* createEditor();

    // Audio thread: in → out, `frames` samples per channel, the channel counts of the set-up.
    // Realtime never throws; offline, a failing plug-in throws std::runtime_error.
    Steinberg::tresult process(const float* const* in, float* const* out, std::int32_t frames);
    Steinberg::tresult processInProcess(const float* const* in, float* const* out, std::int32_t frames,
                                        std::int32_t inputs, std::int32_t outputs, std::int32_t offset);
    void markFaulted();

    // The state chunk: "DAWFX001", the component state length and the controller state length
    // (u32 little-endian each), then the two states. Empty when the component gives no bytes;
    // nullopt when reading the state failed, so a caller never mistakes a failure for "no state".
    std::optional<std::vector<std::uint8_t>> getState();
    // Restores a chunk, or bytes without the chunk's header as the component's state alone.
    bool setState(const std::vector<std::uint8_t>& bytes);
    static void pollOwned();

    static void destroy(Vst3Instance* instance);
    static std::size_t collectRetired();
    void pin() { pinCount_.fetch_add(1); }
    void unpin() { pinCount_.fetch_sub(1); }

    const std::string& name() const { return name_; }
    const std::string& classId() const { return classId_; }
    bool instrument() const { return instrument_; }
    bool active() const { return active_.load(); }
    bool isolated() const { return false; }
    bool faulted() const { return faulted_.load() != 0; }
    bool retired() const { return retired_; }
    std::uint32_t tailSamples() const { return tailSamples_.load(); }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t maxBlock() const { return maxBlock_; }
    std::uint32_t inputChannels() const { return inputChannels_.load(); }
    std::uint32_t outputChannels() const { return outputChannels_.load(); }
    std::uint64_t editCount() const { return editCount_.load(); }
    bool offline() const;
    std::atomic<std::uint8_t>& latencyChanged() { return latencyChanged_; }
    Steinberg::Vst::IComponent* component() const { return component_; }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }
    Steinberg::Vst::IComponentHandler* componentHandler() const;

private:
    friend class NullComponentHandler;
    Vst3Instance();
    ~Vst3Instance();
    void teardown();
    void lockProcessing();
    void unlockProcessing() { processingLock_.store(0, std::memory_order_release); }
    // Releases the processing lock on every way out of a scope.
    struct ProcessingLockRelease {
        Vst3Instance* self;
        ~ProcessingLockRelease() { self->unlockProcessing(); }
    };
    void passThrough(const float* const* in, float* const* out, std::int32_t frames, std::int32_t inputs,
                     std::int32_t outputs) const;
    void fillProcessContext();
    static void pushRetired(Vst3Instance* instance);

    std::atomic<std::uint64_t> editCount_{0};
    std::atomic<std::uint8_t> processingLock_{0};
    std::mutex stateMutex_;
    std::shared_ptr<ParamEditRing> editRing_;
    std::atomic<std::uint8_t> faulted_{0};
    std::atomic<std::uint32_t> inputChannels_{2};
    std::atomic<std::uint32_t> outputChannels_{2};
    std::int64_t continuousSamples_ = 0;
    Steinberg::Vst::ProcessContext processContext_{};
    vst3host_events::FixedEventList inputEvents_;
    vst3host_events::FixedEventList outputEvents_;
    bool instrument_ = false;
    bool loadedAsInstrument_ = false;
    std::atomic<std::int32_t> pinCount_{0};
    bool retired_ = false;
    std::uint32_t ownerThread_ = 0;
    Vst3Instance* retireLink_ = nullptr;
    std::shared_ptr<VST3::Hosting::Module> module_;
    Steinberg::Vst::HostApplication* hostContext_ = nullptr;
    NullComponentHandler* componentHandler_ = nullptr;
    Steinberg::Vst::IComponent* component_ = nullptr;
    Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
    Steinberg::Vst::IEditController* controller_ = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint_ = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint_ = nullptr;
    bool connectedComponentToController_ = false;
    bool connectedControllerToComponent_ = false;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    std::string classId_;
    std::string name_;
    Steinberg::Vst::HostProcessData processData_;
    std::unique_ptr<Steinberg::Vst::ParameterChanges> inputChanges_;
    std::unique_ptr<Steinberg::Vst::ParameterChanges> outputChanges_;
    float* hostIn_[2] = {nullptr, nullptr};
    float* hostOut_[2] = {nullptr, nullptr};
    bool separateController_ = false;
    std::atomic<bool> active_{false};
    double sampleRate_ = 48000.0;
    std::uint32_t maxBlock_ = 256;
    std::atomic<std::uint32_t> tailSamples_{0};
    std::atomic<std::uint8_t> latencyChanged_{1};
};

// The component handler given to a plug-in's edit controller: forwards edits to the
// instance's ring and notes latency changes.
class NullComponentHandler final : public Steinberg::Vst::IComponentHandler {
public:
    using EditCallback = std::function<void(Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue)>;
    NullComponentHandler(Vst3Instance* instance, EditCallback onEdit)
        : instance_(instance), onEdit_(std::move(onEdit)) {}
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return ++refs_; }
    Steinberg::uint32 release() override;
    Steinberg::tresult beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult restartComponent(Steinberg::int32 flags) override;

private:
    Vst3Instance* instance_;
    EditCallback onEdit_;
    std::atomic<Steinberg::uint32> refs_{1};
};

// The process-wide count of plug-ins that faulted.
std::uint64_t pluginFaultCount();
// The class id text: the 16 id bytes in memory order, as upper-case hexadecimal.
std::string classIdText(const Steinberg::char8* cid);

}  // namespace daw

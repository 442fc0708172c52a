#include "plugins/vst3_instance.h"

#include "graph/rt_event_queue.h"
#include "plugins/fault_guard.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace daw {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::atomic<bool> gIsolate{false};
std::atomic<bool> gSandbox{false};
std::mutex gHostPathMutex;
std::string gHostPath;
std::atomic<std::uint64_t> gFaultCount{0};
std::atomic<Vst3Instance*> gRetireHead{nullptr};
thread_local std::vector<Vst3Instance*> tOwned;

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(gettid()); }

std::string checkMessage(const char* call, tresult result) { return std::string(call) + " returned " + std::to_string(result); }

int popcount(SpeakerArrangement arr) { return __builtin_popcountll(arr); }

// Lets go of two streams on every way out of a scope.
struct StreamsRelease {
    IBStream* a;
    IBStream* b;
    ~StreamsRelease() {
        a->release();
        b->release();
    }
};

template <class T>
void releaseAndClear(T*& p) {
    if (p) p->release();
    p = nullptr;
}

}  // namespace

std::uint64_t pluginFaultCount() { return gFaultCount.load(); }

std::string classIdText(const char8* cid) {
    std::string text;
    char buf[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<std::uint8_t>(cid[i])));
        text += buf;
    }
    return text;
}

void Vst3Instance::ParamEditRing::push(std::uint32_t id, double value) {
    std::lock_guard<std::mutex> lock(producerMutex);
    const std::uint64_t w = writeIndex.load(std::memory_order_relaxed);
    if (w - readIndex.load(std::memory_order_acquire) >= kSize) return;
    entries[w % kSize] = Entry{id, value};
    writeIndex.store(w + 1, std::memory_order_release);
}

bool Vst3Instance::ParamEditRing::pop(Entry& out) {
    const std::uint64_t r = readIndex.load(std::memory_order_relaxed);
    if (writeIndex.load(std::memory_order_acquire) == r) return false;
    out = entries[r % kSize];
    readIndex.store(r + 1, std::memory_order_release);
    return true;
}

tresult NullComponentHandler::queryInterface(const TUID iid, void** obj) {
    return answerInterface(this, iid, obj, {&FUnknown_iid, &IComponentHandler_iid});
}

uint32 NullComponentHandler::release() {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
}

tresult NullComponentHandler::performEdit(ParamID id, ParamValue value) {
    if (onEdit_) onEdit_(id, value);
    if (instance_) instance_->editCount_.fetch_add(1);
    return kResultOk;
}

tresult NullComponentHandler::restartComponent(int32 flags) {
    if ((flags & kLatencyChanged) && instance_) instance_->latencyChanged_.store(1);
    return kResultOk;
}

Vst3Instance::Vst3Instance()
    : editRing_(std::make_shared<ParamEditRing>()), ownerThread_(currentThreadId()),
      inputChanges_(std::make_unique<ParameterChanges>(64, 1024)),
      outputChanges_(std::make_unique<ParameterChanges>(64, 64)) {}

Vst3Instance::~Vst3Instance() { teardown(); }

void Vst3Instance::configureIsolation(bool isolate, const std::string& hostProgramPath, bool sandbox) {
    gIsolate.store(isolate);
    gSandbox.store(sandbox);
    std::lock_guard<std::mutex> lock(gHostPathMutex);
    gHostPath = hostProgramPath;
}

Vst3Instance* Vst3Instance::loadIsolated(const std::string&, std::string& error) {
    error = "this engine does not run plug-ins in a separate host program";
    return nullptr;
}

Vst3Instance* Vst3Instance::load(const std::string& modulePath, std::string& error) {
    error.clear();
    if (gIsolate.load()) return loadIsolated(modulePath, error);
    // The audio and render threads that will run this plug-in take their fault-guard stacks
    // from this pool rather than allocating on their first block.
    qm::plugins::reserveFaultGuardStacks();
    std::string why;
    std::shared_ptr<VST3::Hosting::Module> module = VST3::Hosting::Module::create(modulePath, why);
    if (!module) {
        error = why;
        return nullptr;
    }
    IPluginFactory* factory = module->factory();
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    factory->queryInterface(IPluginFactory2_iid.bytes, reinterpret_cast<void**>(&factory2));
    factory->queryInterface(IPluginFactory3_iid.bytes, reinterpret_cast<void**>(&factory3));
    struct FactoryRefs {
        IPluginFactory2*& f2;
        IPluginFactory3*& f3;
        ~FactoryRefs() {
            releaseAndClear(f2);
            releaseAndClear(f3);
        }
    } refs{factory2, factory3};

    int32 found = -1;
    PClassInfo info{};
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo candidate{};
        if (factory->getClassInfo(i, &candidate) != kResultOk) continue;
        candidate.category[sizeof candidate.category - 1] = 0;
        if (std::strcmp(candidate.category, kVstAudioEffectClass) == 0) {
            found = i;
            info = candidate;
            break;
        }
    }
    if (found < 0) {
        error = "no Audio Module Class found in " + modulePath;
        return nullptr;
    }

    Vst3Instance* inst = new Vst3Instance;
    inst->module_ = module;
    inst->hostContext_ = new HostApplication;
    if (factory3) factory3->setHostContext(inst->hostContext_);
    info.name[sizeof info.name - 1] = 0;
    inst->name_ = info.name;
    inst->classId_ = classIdText(info.cid);
    if (factory2) {
        PClassInfo2 info2{};
        if (factory2->getClassInfo2(found, &info2) == kResultOk) {
            info2.subCategories[sizeof info2.subCategories - 1] = 0;
            inst->loadedAsInstrument_ = std::strstr(info2.subCategories, "Instrument") != nullptr;
        }
    }
    inst->instrument_ = inst->loadedAsInstrument_;
    auto fail = [&](const char* text) -> Vst3Instance* {
        error = text;
        destroy(inst);
        return nullptr;
    };

    if (factory->createInstance(info.cid, IComponent_iid.bytes, reinterpret_cast<void**>(&inst->component_)) !=
            kResultOk ||
        !inst->component_) {
        inst->component_ = nullptr;
        return fail("createInstance<IComponent> failed");
    }
    if (inst->component_->initialize(inst->hostContext_) != kResultOk) return fail("IComponent::initialize failed");
    inst->componentInitialized_ = true;
    if (inst->component_->queryInterface(IAudioProcessor_iid.bytes, reinterpret_cast<void**>(&inst->processor_)) !=
            kResultOk ||
        !inst->processor_) {
        inst->processor_ = nullptr;
        return fail("plugin's IComponent does not implement IAudioProcessor");
    }
    if (inst->component_->queryInterface(IEditController_iid.bytes, reinterpret_cast<void**>(&inst->controller_)) !=
            kResultOk ||
        !inst->controller_) {
        inst->controller_ = nullptr;
        TUID controllerCid{};
        if (inst->component_->getControllerClassId(controllerCid) == kResultOk) {
            if (factory->createInstance(controllerCid, IEditController_iid.bytes,
                                        reinterpret_cast<void**>(&inst->controller_)) != kResultOk ||
                !inst->controller_) {
                inst->controller_ = nullptr;
                return fail("createInstance<IEditController> failed");
            }
            inst->separateController_ = true;
        }
    }
    if (inst->separateController_) {
        if (inst->controller_->initialize(inst->hostContext_) != kResultOk)
            return fail("IEditController::initialize failed");
        inst->controllerInitialized_ = true;
    }
    if (inst->controller_) {
        std::shared_ptr<ParamEditRing> ring = inst->editRing_;
        auto* handler = new NullComponentHandler(inst, [ring](ParamID id, ParamValue v) { ring->push(id, v); });
        releaseAndClear(inst->componentHandler_);
        inst->componentHandler_ = handler;
        if (inst->controller_->setComponentHandler(handler) != kResultOk)
            return fail("IEditController::setComponentHandler failed");
        if (inst->separateController_) {
            inst->component_->queryInterface(IConnectionPoint_iid.bytes, reinterpret_cast<void**>(&inst->componentPoint_));
            inst->controller_->queryInterface(IConnectionPoint_iid.bytes,
                                              reinterpret_cast<void**>(&inst->controllerPoint_));
            if (inst->componentPoint_ && inst->controllerPoint_) {
                inst->connectedComponentToController_ =
                    inst->componentPoint_->connect(inst->controllerPoint_) == kResultOk;
                if (inst->connectedComponentToController_)
                    inst->connectedControllerToComponent_ =
                        inst->controllerPoint_->connect(inst->componentPoint_) == kResultOk;
                if (!inst->connectedComponentToController_ || !inst->connectedControllerToComponent_)
                    return fail("IConnectionPoint::connect failed");
            }
        }
        auto* stream = new ResizableMemoryIBStream;
        if (inst->component_->getState(stream) == kResultOk) {
            stream->rewind();
            inst->controller_->setComponentState(stream);
        }
        stream->release();
    }
    tOwned.push_back(inst);
    return inst;
}

void Vst3Instance::lockProcessing() {
    while (processingLock_.exchange(1, std::memory_order_acquire) == 1) std::this_thread::yield();
}

bool Vst3Instance::setupProcessing(std::int32_t inputs, std::int32_t outputs, double sampleRate,
                                   std::int32_t maxBlock, std::string* error) {
    if (error) error->clear();
    if (!component_ || !processor_) return false;
    lockProcessing();
    ProcessingLockRelease unlock{this};
    auto failWith = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (inputs < 1 || inputs > 2 || outputs < 1 || outputs > 2) return failWith("unsupported host channel count");
    inputChannels_.store(static_cast<std::uint32_t>(inputs));
    outputChannels_.store(static_cast<std::uint32_t>(outputs));

    const int32 audioIns = component_->getBusCount(kAudio, kInput);
    const int32 audioOuts = component_->getBusCount(kAudio, kOutput);
    const int32 eventIns = component_->getBusCount(kEvent, kInput);
    const int32 eventOuts = component_->getBusCount(kEvent, kOutput);
    if (audioIns > 0) component_->activateBus(kAudio, kInput, 0, 1);
    if (audioOuts > 0) component_->activateBus(kAudio, kOutput, 0, 1);
    for (int32 i = 0; i < eventIns; ++i) component_->activateBus(kEvent, kInput, i, 1);
    for (int32 i = 0; i < eventOuts; ++i) component_->activateBus(kEvent, kOutput, i, 1);
    instrument_ = loadedAsInstrument_ || (audioIns <= 0 && eventIns > 0);

    auto arrangementFor = [](std::int32_t channels) { return channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo; };
    if (audioIns > 0 || audioOuts > 0) {
        SpeakerArrangement in = arrangementFor(inputs);
        SpeakerArrangement out = arrangementFor(outputs);
        processor_->setBusArrangements(audioIns > 0 ? &in : nullptr, audioIns > 0 ? 1 : 0,
                                       audioOuts > 0 ? &out : nullptr, audioOuts > 0 ? 1 : 0);
    }
    auto mainBusChannels = [&](BusDirection dir, int32 busCount) {
        if (busCount <= 0) return 0;
        SpeakerArrangement arr = 0;
        int count = processor_->getBusArrangement(dir, 0, arr) == kResultOk ? popcount(arr) : -1;
        BusInfo info{};
        if (component_->getBusInfo(kAudio, dir, 0, info) == kResultOk) count = std::max(count, info.channelCount);
        return count;
    };
    const int inCount = mainBusChannels(kInput, audioIns);
    const int outCount = mainBusChannels(kOutput, audioOuts);
    if (inCount > 2 || inCount < 0 || outCount > 2 || outCount < 0)
        return failWith("unsupported bus arrangement (" + std::to_string(inCount) + " in / " + std::to_string(outCount) +
                        " out channels; at most 2 are supported)");
    if (tresult r = processor_->canProcessSampleSize(kSample32); r != kResultOk)
        return failWith(checkMessage("IAudioProcessor::canProcessSampleSize", r));
    ProcessSetup setup{kRealtime, kSample32, maxBlock, sampleRate};
    if (tresult r = processor_->setupProcessing(setup); r != kResultOk)
        return failWith(checkMessage("IAudioProcessor::setupProcessing", r));
    sampleRate_ = sampleRate;
    maxBlock_ = static_cast<std::uint32_t>(maxBlock);
    tailSamples_.store(processor_->getTailSamples());
    if (!processData_.prepare(*component_, maxBlock, kSample32)) return failWith("HostProcessData::prepare failed");
    const AudioBusBuffers* inBus = processData_.inputBus();
    const AudioBusBuffers* outBus = processData_.outputBus();
    if ((inBus && inBus->numChannels > 2) || (outBus && outBus->numChannels > 2))
        return failWith("unsupported bus arrangement (main bus wider than the host's channels)");
    ProcessData& data = processData_.data;
    data.inputParameterChanges = inputChanges_.get();
    data.outputParameterChanges = outputChanges_.get();
    data.inputEvents = &inputEvents_;
    data.outputEvents = &outputEvents_;
    data.processContext = &processContext_;
    data.processMode = kRealtime;
    if (tresult r = component_->setActive(1); r != kResultOk)
        return failWith(checkMessage("IComponent::setActive(true)", r));
    if (tresult r = processor_->setProcessing(1); r != kResultOk && r != kNotImplemented) {
        component_->setActive(0);
        return failWith(checkMessage("IAudioProcessor::setProcessing(true)", r));
    }
    active_.store(true);
    return true;
}

bool Vst3Instance::setProcessingMode(bool offline, std::string& error) {
    error.clear();
    if (currentThreadId() != ownerThread_) {
        error = "Processing mode must be configured on the plugin's owning UI thread";
        return false;
    }
    if (!component_ || !processor_) {
        error = "Plugin is not loaded";
        return false;
    }
    lockProcessing();
    ProcessingLockRelease unlock{this};
    if (active_.load()) {
        if (tresult r = processor_->setProcessing(0); r != kResultOk && r != kNotImplemented) {
            error = checkMessage("setProcessing(false)", r);
            return false;
        }
        if (tresult r = component_->setActive(0); r != kResultOk) {
            error = checkMessage("setActive(false)", r);
            processor_->setProcessing(1);
            return false;
        }
        active_.store(false);
    }
    const int32 mode = offline ? kOffline : kRealtime;
    ProcessSetup setup{mode, kSample32, static_cast<int32>(maxBlock_), sampleRate_};
    if (tresult r = processor_->setupProcessing(setup); r != kResultOk) {
        error = checkMessage("setupProcessing", r);
        return false;
    }
    tailSamples_.store(processor_->getTailSamples());
    processData_.data.processMode = mode;
    if (tresult r = component_->setActive(1); r != kResultOk) {
        error = checkMessage("setActive(true)", r);
        return false;
    }
    if (tresult r = processor_->setProcessing(1); r != kResultOk && r != kNotImplemented) {
        error = checkMessage("setProcessing(true)", r);
        component_->setActive(0);
        return false;
    }
    active_.store(true);
    return true;
}

IComponentHandler* Vst3Instance::componentHandler() const { return componentHandler_; }

bool Vst3Instance::offline() const { return processData_.data.processMode == kOffline; }

std::uint32_t Vst3Instance::latencySamples() { return processor_ ? processor_->getLatencySamples() : 0; }

IPlugView* Vst3Instance::createEditor() { return controller_ ? controller_->createView(kEditor) : nullptr; }

void Vst3Instance::passThrough(const float* const* in, float* const* out, std::int32_t frames, std::int32_t inputs,
                               std::int32_t outputs) const {
    if (inputs < 1) {
        for (std::int32_t i = 0; i < outputs; ++i) std::fill(out[i], out[i] + frames, 0.0f);
        return;
    }
    for (std::int32_t i = 0; i < outputs; ++i) {
        const float* src = in[std::min(i, inputs - 1)];
        if (src != out[i]) std::memmove(out[i], src, sizeof(float) * static_cast<std::size_t>(frames));
    }
}

void Vst3Instance::fillProcessContext() {
    processContext_ = ProcessContext{};
    processContext_.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                            ProcessContext::kBarPositionValid | ProcessContext::kProjectTimeMusicValid |
                            ProcessContext::kContTimeValid;
    processContext_.sampleRate = sampleRate_;
    processContext_.tempo = 120.0;
    processContext_.timeSigNumerator = 4;
    processContext_.timeSigDenominator = 4;
    processContext_.continousTimeSamples = continuousSamples_;
}

tresult Vst3Instance::process(const float* const* in, float* const* out, std::int32_t frames) {
    const auto inputs = static_cast<std::int32_t>(inputChannels_.load());
    const auto outputs = static_cast<std::int32_t>(outputChannels_.load());
    try {
        if (faulted_.load()) {
            passThrough(in, out, frames, inputs, outputs);
            return kResultOk;
        }
        return processInProcess(in, out, frames, inputs, outputs, 0);
    } catch (...) {
        if (offline()) throw;
        markFaulted();
        passThrough(in, out, frames, inputs, outputs);
        return kResultOk;
    }
}

tresult Vst3Instance::processInProcess(const float* const* in, float* const* out, std::int32_t frames,
                                       std::int32_t inputs, std::int32_t outputs, std::int32_t offset) {
    const auto m = static_cast<std::int32_t>(maxBlock_);
    if (m > 0 && m < frames) {
        const float* inPiece[2];
        float* outPiece[2];
        for (std::int32_t start = 0; start < frames;) {
            const std::int32_t piece = std::min(static_cast<std::int32_t>(maxBlock_), frames - start);
            for (std::int32_t c = 0; c < inputs && c < 2; ++c) inPiece[c] = in[c] + start;
            for (std::int32_t c = 0; c < outputs && c < 2; ++c) outPiece[c] = out[c] + start;
            processInProcess(inPiece, outPiece, piece, inputs, outputs, offset + start);
            start += piece;
        }
        return frames;
    }
    if (processingLock_.exchange(1, std::memory_order_acquire) == 1) {
        passThrough(in, out, frames, inputs, outputs);
        return kResultOk;
    }
    ProcessingLockRelease unlock{this};
    if (!active_.load()) {
        passThrough(in, out, frames, inputs, outputs);
        return 0;
    }
    // The plug-in reads the host's input buffers in place. When its output bus is as wide as
    // the host output it writes the host buffers in place too, after they were given the input
    // (a pass-through, so a failing block leaves the input there); otherwise it writes its own
    // prepared buffers, filled the same way, and the result is copied out.
    passThrough(in, out, frames, inputs, outputs);
    AudioBusBuffers* inBus = processData_.inputBus();
    AudioBusBuffers* outBus = processData_.outputBus();
    float** preparedIn = inBus ? inBus->channelBuffers32 : nullptr;
    float** preparedOut = outBus ? outBus->channelBuffers32 : nullptr;
    const bool direct = outBus && outBus->numChannels == outputs;
    struct RestoreBuses {
        AudioBusBuffers* inBus;
        AudioBusBuffers* outBus;
        float** in;
        float** out;
        ~RestoreBuses() {
            if (inBus) inBus->channelBuffers32 = in;
            if (outBus) outBus->channelBuffers32 = out;
        }
    } restore{inBus, outBus, preparedIn, preparedOut};
    if (inBus) {
        inBus->silenceFlags = 0;
        for (int32 c = 0; c < inBus->numChannels && c < 2; ++c)
            hostIn_[c] = const_cast<float*>(in[std::min(c, inputs - 1)]);
        inBus->channelBuffers32 = hostIn_;
    }
    if (outBus) {
        outBus->silenceFlags = 0;
        if (direct) {
            for (int32 c = 0; c < outBus->numChannels && c < 2; ++c) hostOut_[c] = out[c];
            outBus->channelBuffers32 = hostOut_;
        } else {
            for (int32 c = 0; c < outBus->numChannels; ++c)
                std::memcpy(preparedOut[c], out[std::min(c, outputs - 1)], sizeof(float) * static_cast<std::size_t>(frames));
        }
    }
    ProcessData& data = processData_.data;
    data.numSamples = frames;
    inputChanges_->clearQueue();
    outputChanges_->clearQueue();
    ParamEditRing::Entry edit{};
    while (inputChanges_->getParameterCount() < 64 && editRing_->pop(edit)) {
        int32 index = 0;
        const ParamID id = static_cast<ParamID>(edit.id);
        if (IParamValueQueue* q = inputChanges_->addParameterData(id, index)) q->addPoint(0, edit.value, index);
    }
    fillProcessContext();
    continuousSamples_ += frames;
    inputEvents_.clear();
    outputEvents_.clear();
    tresult result = kResultFalse;
    if (!callProcessGuarded(processor_, data, result))
        throw std::runtime_error(name_ + ": process() raised a structured exception");
    if (result == kResultOk && outBus && outBus->numChannels > 0) {
        for (std::int32_t i = 0; i < outputs; ++i) {
            const int32 c = std::min(i, outBus->numChannels - 1);
            if (instrument_ && c < 64 && (outBus->silenceFlags >> c) & 1u)
                std::fill(out[i], out[i] + frames, 0.0f);
            else if (!direct)
                std::memcpy(out[i], preparedOut[c], sizeof(float) * static_cast<std::size_t>(frames));
        }
    } else if (result != kResultOk && direct) {
        passThrough(in, out, frames, inputs, outputs);  // the plug-in may have written part of a block
    }
    if (data.processMode == kOffline && result != kResultOk)
        throw std::runtime_error(name_ + ": offline process() returned " + std::to_string(result));
    return result;
}

namespace {
constexpr char kChunkMagic[8] = {'D', 'A', 'W', 'F', 'X', '0', '0', '1'};

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> Vst3Instance::getState() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!component_) return std::vector<std::uint8_t>{};
    auto* componentStream = new ResizableMemoryIBStream;
    auto* controllerStream = new ResizableMemoryIBStream;
    StreamsRelease release{componentStream, controllerStream};
    if (component_->getState(componentStream) != kResultOk) return std::nullopt;
    int64 a = 0, b = 0;
    componentStream->tell(&a);
    if (controller_ && controller_->getState(controllerStream) == kResultOk) controllerStream->tell(&b);
    else b = 0;
    std::vector<std::uint8_t> chunk(kChunkMagic, kChunkMagic + 8);
    putU32(chunk, static_cast<std::uint32_t>(a));
    putU32(chunk, static_cast<std::uint32_t>(b));
    chunk.insert(chunk.end(), componentStream->bytes().begin(), componentStream->bytes().begin() + a);
    chunk.insert(chunk.end(), controllerStream->bytes().begin(), controllerStream->bytes().begin() + b);
    return chunk;
}

bool Vst3Instance::setState(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    lockProcessing();
    ProcessingLockRelease unlock{this};
    if (!component_) return false;
    const std::uint8_t* componentPart = bytes.data();
    std::size_t componentLength = bytes.size();
    const std::uint8_t* controllerPart = nullptr;
    std::size_t controllerLength = 0;
    if (bytes.size() >= 16 && std::memcmp(bytes.data(), kChunkMagic, 8) == 0) {
        const std::uint64_t a = getU32(bytes.data() + 8);
        const std::uint64_t b = getU32(bytes.data() + 12);
        if (a > bytes.size() - 16 || bytes.size() != 16 + a + b) return false;
        componentPart = bytes.data() + 16;
        componentLength = static_cast<std::size_t>(a);
        controllerPart = componentPart + a;
        controllerLength = static_cast<std::size_t>(b);
    }
    auto* stream = new ResizableMemoryIBStream(std::vector<std::uint8_t>(componentPart, componentPart + componentLength));
    auto* controllerStream = new ResizableMemoryIBStream(
        std::vector<std::uint8_t>(controllerPart, controllerPart + controllerLength));
    StreamsRelease release{stream, controllerStream};
    if (component_->setState(stream) != kResultOk) return false;
    if (controller_) {
        stream->rewind();
        controller_->setComponentState(stream);
        if (controllerLength > 0 && controller_->setState(controllerStream) != kResultOk) return false;
    }
    return true;
}

void Vst3Instance::markFaulted() {
    if (faulted_.exchange(1) != 0) return;
    const std::uint64_t count = gFaultCount.fetch_add(1) + 1;
    RtEventQueue::instance().post(RtEventQueue::kPluginFaulted, static_cast<std::int64_t>(count), 0);
}

void Vst3Instance::pollOwned() {
    for (Vst3Instance* inst : tOwned)
        if (inst->active_.load() && inst->processor_) inst->tailSamples_.store(inst->processor_->getTailSamples());
}

void Vst3Instance::pushRetired(Vst3Instance* instance) {
    Vst3Instance* head = gRetireHead.load();
    do {
        instance->retireLink_ = head;
    } while (!gRetireHead.compare_exchange_weak(head, instance));
}

void Vst3InstanceDestroyer::operator()(Vst3Instance* instance) const { Vst3Instance::destroy(instance); }

void Vst3Instance::destroy(Vst3Instance* instance) {
    if (!instance) return;
    if (instance->pinCount_.load() > 0) {
        instance->retired_ = true;
        pushRetired(instance);
    } else if (currentThreadId() == instance->ownerThread_) {
        delete instance;
    } else {
        pushRetired(instance);
    }
}

std::size_t Vst3Instance::collectRetired() {
    Vst3Instance* list = gRetireHead.exchange(nullptr);
    std::vector<Vst3Instance*> aside;
    std::size_t count = 0;
    const std::uint32_t self = currentThreadId();
    while (list) {
        Vst3Instance* inst = list;
        list = inst->retireLink_;
        if (inst->pinCount_.load() <= 0) {
            if (inst->ownerThread_ == self && inst->pinCount_.load() <= 0) {
                delete inst;
                ++count;
            } else {
                pushRetired(inst);
            }
        } else {
            aside.push_back(inst);
        }
    }
    for (Vst3Instance* inst : aside) pushRetired(inst);
    return count;
}

void Vst3Instance::teardown() {
    auto it = std::find(tOwned.begin(), tOwned.end(), this);
    if (it != tOwned.end()) tOwned.erase(it);
    if (active_.load() && component_ && processor_) {
        processor_->setProcessing(0);
        component_->setActive(0);
        active_.store(false);
    }
    if (connectedComponentToController_) componentPoint_->disconnect(controllerPoint_);
    if (connectedControllerToComponent_) controllerPoint_->disconnect(componentPoint_);
    releaseAndClear(componentPoint_);
    releaseAndClear(controllerPoint_);
    if (controller_ && (controllerInitialized_ || !separateController_)) controller_->setComponentHandler(nullptr);
    if (controllerInitialized_) controller_->terminate();
    if (componentInitialized_) component_->terminate();
    inputChanges_.reset();
    outputChanges_.reset();
    processData_.unprepare();
    releaseAndClear(controller_);
    releaseAndClear(processor_);
    releaseAndClear(component_);
    releaseAndClear(componentHandler_);
    releaseAndClear(hostContext_);
    module_.reset();
}

}  // namespace daw

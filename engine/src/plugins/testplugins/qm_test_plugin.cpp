// One VST 3 module serving the engine's tests. Compile definitions choose its behaviour:
//   QM_TP_SYNTH             an instrument (sine per note, no audio input) instead of a stereo gain
//   QM_TP_CRASH             raises SIGSEGV inside process()
//   QM_TP_REJECT_STATE      refuses every setState
//   QM_TP_TWO_CLASSES       lists a second audio class after the first
//   QM_TP_CONTROLLER_ONLY   lists only its controller class
//   QM_TP_SINGLE_OBJECT     the component is its own edit controller
//   QM_TP_CONNECT_FAILS     the component refuses to connect to the controller
//   QM_TP_SIX_CHANNELS      keeps 6-channel main buses whatever the host asks
//   QM_TP_NO_SET_PROCESSING setProcessing answers "not implemented"
//   QM_TP_SETUP_FAILS       setupProcessing answers "not implemented"
//   QM_TP_ENDLESS_TAIL      reports an endless tail
//   QM_TP_HUM               adds a constant hum to its output, so it never falls silent (endless tail)
//   QM_TP_LATENCY           reports 30000 samples of latency and a 96000-sample tail
//   QM_TP_NO_CONNECTION_POINT  the separate controller has no connection point
//   QM_TP_PROCESS_FAILS     process() writes its outputs and answers "false"
//   QM_TP_THREE_CLASSES     lists three audio classes; the third has no vendor and no sub-categories
//   QM_TP_ENTRY_CRASH       raises SIGSEGV inside ModuleEntry
//   QM_TP_ENTRY_HANG        never returns from ModuleEntry
// Every call it gets is appended to a log the tests read through qmTestCallLog().

#include "plugins/vst3/vst3_abi.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

#include <xcb/xcb.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

#define QM_TP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gLogMutex;
std::string gLog;
std::string gLogCopy;

// The last blocks' frame counts, continuous times and parameter counts, kept without allocating.
constexpr int kBlockRecords = 256;
std::atomic<int> gBlockCount{0};
int gBlockFrames[kBlockRecords];
long long gBlockTimes[kBlockRecords];
int gBlockParams[kBlockRecords];

void recordBlock(const ProcessData& data) {
    const int n = gBlockCount.load();
    if (n >= kBlockRecords) return;
    gBlockFrames[n] = data.numSamples;
    gBlockTimes[n] = data.processContext ? data.processContext->continousTimeSamples : -1;
    gBlockParams[n] = data.inputParameterChanges ? data.inputParameterChanges->getParameterCount() : 0;
    gBlockCount.store(n + 1);
}

// While held (qmTestHoldState), reading the component state blocks: a plug-in that hangs.
std::mutex gHoldMutex;
std::condition_variable gHoldChanged;
bool gStateHeld = false;

void waitWhileStateHeld() {
    std::unique_lock<std::mutex> lock(gHoldMutex);
    gHoldChanged.wait(lock, [] { return !gStateHeld; });
}

void rec(const char* call) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog += call;
    gLog += ';';
}

#ifdef QM_TP_SYNTH
constexpr const char* kName = "QM Test Synth";
constexpr const char* kSubCategories = "Instrument|Synth";
#else
constexpr const char* kName = "QM Test Gain";
constexpr const char* kSubCategories = "Fx";
#endif
#if defined(QM_TP_ENDLESS_TAIL) || defined(QM_TP_HUM)
constexpr uint32 kTail = kInfiniteTail;
#elif defined(QM_TP_LATENCY)
constexpr uint32 kTail = 96000;
#elif defined(QM_TP_SYNTH)
constexpr uint32 kTail = 4800;
#else
constexpr uint32 kTail = 1000;
#endif
#ifdef QM_TP_LATENCY
constexpr uint32 kLatency = 30000;
#else
constexpr uint32 kLatency = 64;
#endif
#ifdef QM_TP_SIX_CHANNELS
constexpr int32 kBusChannels = 6;
#else
constexpr int32 kBusChannels = 2;
#endif

constexpr Uid kProcessorCid = makeUid(0x514D5450, 0x0000C0DE, 0x00000001, 0x00000001);
constexpr Uid kSecondCid = makeUid(0x514D5450, 0x0000C0DE, 0x00000001, 0x00000002);
constexpr Uid kThirdCid = makeUid(0x514D5450, 0x0000C0DE, 0x00000001, 0x00000003);
constexpr Uid kControllerCid = makeUid(0x514D5450, 0x0000C0DE, 0x00000002, 0x00000001);
constexpr ParamID kGainId = 0;
// Gain in dB = -60 + 72 * normalised; 0 dB sits at 60/72.
constexpr double kDefaultGain = 60.0 / 72.0;

[[maybe_unused]] double gainFactor(double normalised) { return std::pow(10.0, (-60.0 + 72.0 * normalised) / 20.0); }

void copyAscii(String128 to, const char* from) {
    int i = 0;
    for (; from[i] && i < 127; ++i) to[i] = static_cast<char16>(from[i]);
    to[i] = 0;
}

tresult answer(FUnknown* self, void** obj, bool yes) {
    if (yes) {
        self->addRef();
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// A fixed-size 200x150 editor: an X11 child window of the host's window whose background
// the server paints #3060A0, so it needs no event handling of its own.
class View final : public IPlugView {
public:
    static constexpr int32 kWidth = 200;
    static constexpr int32 kHeight = 150;
    tresult queryInterface(const TUID iid, void** obj) override {
        return answer(this, obj, uidEquals(iid, FUnknown_iid.bytes) || uidEquals(iid, IPlugView_iid.bytes));
    }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    tresult isPlatformTypeSupported(FIDString type) override {
        return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
    }
    tresult attached(void* parent, FIDString type) override {
        rec("view.attached");
        if (isPlatformTypeSupported(type) != kResultOk || !parent || connection_) return kResultFalse;
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            return kResultFalse;
        }
        window_ = xcb_generate_id(connection_);
        const uint32_t values[] = {0x3060A0u};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_,
                          static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(parent)), 0, 0, kWidth, kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
        return kResultOk;
    }
    tresult removed() override {
        rec("view.removed");
        if (!connection_) return kResultFalse;
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return kResultOk;
    }
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult getSize(ViewRect* size) override {
        if (!size) return kInvalidArgument;
        *size = ViewRect{0, 0, kWidth, kHeight};
        return kResultOk;
    }
    tresult onSize(ViewRect* size) override {
        return size && size->right - size->left == kWidth && size->bottom - size->top == kHeight ? kResultOk
                                                                                               : kResultFalse;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame* frame) override {
        frame_ = frame;
        return kResultOk;
    }
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect* rect) override {
        if (!rect) return kInvalidArgument;
        rect->right = rect->left + kWidth;
        rect->bottom = rect->top + kHeight;
        return kResultOk;
    }

private:
    virtual ~View() {
        if (connection_) removed();
    }
    std::atomic<uint32> refs_{1};
    IPlugFrame* frame_ = nullptr;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
};

// The edit controller: one parameter "Gain".
class Controller : public IEditController, public IConnectionPoint {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
#ifndef QM_TP_NO_CONNECTION_POINT
        if (uidEquals(iid, IConnectionPoint_iid.bytes)) {
            addRef();
            *obj = static_cast<IConnectionPoint*>(this);
            return kResultOk;
        }
#endif
        const bool mine = uidEquals(iid, FUnknown_iid.bytes) || uidEquals(iid, IPluginBase_iid.bytes) ||
                          uidEquals(iid, IEditController_iid.bytes);
        return answer(static_cast<IEditController*>(this), obj, mine);
    }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    virtual ~Controller() = default;
    tresult initialize(FUnknown*) override {
        rec("controller.initialize");
        return kResultOk;
    }
    tresult terminate() override {
        rec("controller.terminate");
        return kResultOk;
    }
    tresult setComponentState(IBStream* state) override {
        rec("controller.setComponentState");
        double v = 0;
        int32 got = 0;
        if (state && state->read(&v, sizeof v, &got) == kResultOk && got == sizeof v) gain_ = v;
        return kResultOk;
    }
    tresult setState(IBStream*) override {
        rec("controller.setState");
        return kResultOk;
    }
    tresult getState(IBStream*) override {
        rec("controller.getState");
        return kResultOk;
    }
    int32 getParameterCount() override { return 1; }
    tresult getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index != 0) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = kGainId;
        copyAscii(info.title, "Gain");
        copyAscii(info.shortTitle, "Gain");
        copyAscii(info.units, "dB");
        info.defaultNormalizedValue = kDefaultGain;
        info.flags = ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID id, ParamValue v, String128 text) override {
        if (id != kGainId) return kInvalidArgument;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", -60.0 + 72.0 * v);
        copyAscii(text, buf);
        return kResultOk;
    }
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue v) override { return -60.0 + 72.0 * v; }
    ParamValue plainParamToNormalized(ParamID, ParamValue v) override { return (v + 60.0) / 72.0; }
    ParamValue getParamNormalized(ParamID id) override { return id == kGainId ? gain_ : 0.0; }
    tresult setParamNormalized(ParamID id, ParamValue v) override {
        if (id != kGainId) return kInvalidArgument;
        gain_ = v;
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* handler) override {
        rec("controller.setComponentHandler");
        if (handler_) handler_->release();
        handler_ = handler;
        if (handler_) handler_->addRef();
        return kResultOk;
    }
    IPlugView* createView(FIDString name) override {
#ifdef QM_TP_SYNTH
        (void)name;
        return nullptr;
#else
        rec("controller.createView");
        return name && std::strcmp(name, kEditor) == 0 ? new View : nullptr;
#endif
    }
    tresult connect(IConnectionPoint*) override {
        rec("controller.connect");
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override {
        rec("controller.disconnect");
        if (handler_) handler_->release();
        handler_ = nullptr;
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }

protected:
    std::atomic<uint32> refs_{1};
    IComponentHandler* handler_ = nullptr;
    double gain_ = kDefaultGain;
};

// The audio processor; with QM_TP_SINGLE_OBJECT also its own controller.
class Processor final : public IComponent,
                  public IAudioProcessor
#ifdef QM_TP_SINGLE_OBJECT
    ,
                  public Controller
#else
    ,
                  public IConnectionPoint
#endif
{
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        FUnknown* self = static_cast<IComponent*>(this);
        void* out = nullptr;
        if (uidEquals(iid, FUnknown_iid.bytes) || uidEquals(iid, IPluginBase_iid.bytes) ||
            uidEquals(iid, IComponent_iid.bytes))
            out = static_cast<IComponent*>(this);
        else if (uidEquals(iid, IAudioProcessor_iid.bytes))
            out = static_cast<IAudioProcessor*>(this);
        else if (uidEquals(iid, IConnectionPoint_iid.bytes))
            out = static_cast<IConnectionPoint*>(this);
#ifdef QM_TP_SINGLE_OBJECT
        else if (uidEquals(iid, IEditController_iid.bytes))
            out = static_cast<IEditController*>(this);
#endif
        if (!out) {
            *obj = nullptr;
            return kNoInterface;
        }
        self->addRef();
        *obj = out;
        return kResultOk;
    }
    virtual ~Processor() = default;
    uint32 addRef() override { return ++refs_; }
    uint32 release() override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    tresult initialize(FUnknown*) override {
        rec("component.initialize");
        return kResultOk;
    }
    tresult terminate() override {
        rec("component.terminate");
        return kResultOk;
    }
    tresult getControllerClassId(TUID cid) override {
#ifdef QM_TP_SINGLE_OBJECT
        (void)cid;
        return kNotImplemented;
#else
        std::memcpy(cid, kControllerCid.bytes, 16);
        return kResultOk;
#endif
    }
    tresult setIoMode(IoMode) override { return kNotImplemented; }
    int32 getBusCount(MediaType type, BusDirection dir) override {
#ifdef QM_TP_SYNTH
        if (type == kAudio) return dir == kOutput ? 1 : 0;
        return dir == kInput ? 1 : 0;
#else
        (void)dir;
        return type == kAudio ? 1 : 0;
#endif
    }
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
        if (index != 0 || getBusCount(type, dir) < 1) return kInvalidArgument;
        std::memset(&bus, 0, sizeof bus);
        bus.mediaType = type;
        bus.direction = dir;
        bus.channelCount = type == kAudio ? channels_[dir] : 16;
        copyAscii(bus.name, dir == kInput ? "In" : "Out");
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType, BusDirection, int32, TBool) override {
        rec("component.activateBus");
        return kResultOk;
    }
    tresult setActive(TBool state) override {
        rec(state ? "component.setActive(1)" : "component.setActive(0)");
        return kResultOk;
    }
    tresult setState(IBStream* state) override {
        rec("component.setState");
#ifdef QM_TP_REJECT_STATE
        (void)state;
        return kResultFalse;
#else
        double v = 0;
        int32 got = 0;
        if (!state || state->read(&v, sizeof v, &got) != kResultOk) return kResultFalse;
        if (got == 0) return kResultOk;  // an empty state keeps the current settings
        if (got != sizeof v) return kResultFalse;
        gain_ = v;
        return kResultOk;
#endif
    }
    tresult getState(IBStream* state) override {
        rec("component.getState");
        waitWhileStateHeld();
        double v = gain_;
        int32 written = 0;
        return state && state->write(&v, sizeof v, &written) == kResultOk ? kResultOk : kResultFalse;
    }
    tresult setBusArrangements(SpeakerArrangement* ins, int32 numIns, SpeakerArrangement* outs,
                               int32 numOuts) override {
        rec("processor.setBusArrangements");
#ifndef QM_TP_SIX_CHANNELS
        if (numIns > 0 && ins) channels_[kInput] = __builtin_popcountll(ins[0]);
        if (numOuts > 0 && outs) channels_[kOutput] = __builtin_popcountll(outs[0]);
#else
        (void)ins, (void)numIns, (void)outs, (void)numOuts;
#endif
        return kResultOk;
    }
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override {
        if (index != 0 || getBusCount(kAudio, dir) < 1) return kInvalidArgument;
        arr = channels_[dir] == 1 ? SpeakerArr::kMono : (SpeakerArrangement(1) << channels_[dir]) - 1;
        return kResultOk;
    }
    tresult canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    uint32 getLatencySamples() override { return kLatency; }
    tresult setupProcessing(ProcessSetup& setup) override {
        rec("processor.setupProcessing");
#ifdef QM_TP_SETUP_FAILS
        (void)setup;
        return kNotImplemented;
#else
        sampleRate_ = setup.sampleRate;
        return kResultOk;
#endif
    }
    tresult setProcessing(TBool state) override {
        rec(state ? "processor.setProcessing(1)" : "processor.setProcessing(0)");
#ifdef QM_TP_NO_SET_PROCESSING
        return kNotImplemented;
#else
        return kResultOk;
#endif
    }
    tresult process(ProcessData& data) override {
#ifdef QM_TP_CRASH
        std::raise(SIGSEGV);
#endif
#ifdef QM_TP_PROCESS_FAILS
        if (data.numOutputs > 0) {  // scribbles on its output, then reports failure
            for (int32 c = 0; c < data.outputs[0].numChannels; ++c)
                std::fill(data.outputs[0].channelBuffers32[c], data.outputs[0].channelBuffers32[c] + data.numSamples, 7.0f);
        }
        return kResultFalse;
#endif
        recordBlock(data);
        readParameters(data);
        if (data.numOutputs < 1 || !data.outputs) return kResultOk;
        AudioBusBuffers& out = data.outputs[0];
        out.silenceFlags = 0;
#ifdef QM_TP_SYNTH
        readNotes(data);
        if (note_ < 0) {
            // Silent: says so and leaves its buffers as they are.
            out.silenceFlags = (uint64(1) << out.numChannels) - 1;
            return kResultOk;
        }
        const double step = 2.0 * M_PI * 440.0 * std::pow(2.0, (note_ - 69) / 12.0) / sampleRate_;
        for (int32 i = 0; i < data.numSamples; ++i) {
            const float s = note_ >= 0 ? static_cast<float>(0.25 * std::sin(phase_)) : 0.0f;
            if (note_ >= 0) phase_ += step;
            for (int32 c = 0; c < out.numChannels; ++c) out.channelBuffers32[c][i] = s;
        }
#else
        const float g = static_cast<float>(gainFactor(gain_));
        const AudioBusBuffers* in = data.numInputs > 0 ? &data.inputs[0] : nullptr;
        for (int32 c = 0; c < out.numChannels; ++c) {
            const float* src = in && in->numChannels > 0 ? in->channelBuffers32[std::min(c, in->numChannels - 1)] : nullptr;
#if defined(QM_TP_HUM)
            constexpr float hum = 0.01f;
#else
            constexpr float hum = 0.0f;
#endif
            for (int32 i = 0; i < data.numSamples; ++i) out.channelBuffers32[c][i] = (src ? src[i] * g : 0.0f) + hum;
        }
#endif
        return kResultOk;
    }
    uint32 getTailSamples() override { return kTail; }
#ifndef QM_TP_SINGLE_OBJECT
    tresult connect(IConnectionPoint*) override {
        rec("component.connect");
#ifdef QM_TP_CONNECT_FAILS
        return kResultFalse;
#else
        return kResultOk;
#endif
    }
    tresult disconnect(IConnectionPoint*) override {
        rec("component.disconnect");
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }
#endif

private:
    void readParameters(ProcessData& data) {
        if (!data.inputParameterChanges) return;
        for (int32 p = 0; p < data.inputParameterChanges->getParameterCount(); ++p) {
            IParamValueQueue* q = data.inputParameterChanges->getParameterData(p);
            if (!q || q->getParameterId() != kGainId || q->getPointCount() < 1) continue;
            int32 offset = 0;
            double v = 0;
            if (q->getPoint(q->getPointCount() - 1, offset, v) == kResultOk) gain_ = v;
        }
    }
#ifdef QM_TP_SYNTH
    void readNotes(ProcessData& data) {
        if (!data.inputEvents) return;
        for (int32 i = 0; i < data.inputEvents->getEventCount(); ++i) {
            Event e{};
            if (data.inputEvents->getEvent(i, e) != kResultOk) continue;
            if (e.type == Event::kNoteOnEvent) note_ = e.noteOn.pitch;
            else if (e.type == Event::kNoteOffEvent && e.noteOff.pitch == note_) note_ = -1;
        }
    }
    int note_ = -1;
    double phase_ = 0;
#endif
#ifndef QM_TP_SINGLE_OBJECT
    std::atomic<uint32> refs_{1};
    double gain_ = kDefaultGain;
#endif
    int32 channels_[2] = {kBusChannels, kBusChannels};
    double sampleRate_ = 48000.0;
};

struct ClassEntry {
    const Uid* cid;
    const char* category;
    const char* name;
    const char* vendor = "Quillmere";
    const char* subCategories = kSubCategories;
};
const ClassEntry kClasses[] = {
#ifndef QM_TP_CONTROLLER_ONLY
    {&kProcessorCid, kVstAudioEffectClass, kName},
#endif
#if defined(QM_TP_TWO_CLASSES) || defined(QM_TP_THREE_CLASSES)
    {&kSecondCid, kVstAudioEffectClass, "QM Test Second"},
#endif
#ifdef QM_TP_THREE_CLASSES
    {&kThirdCid, kVstAudioEffectClass, "QM Test Third", "", ""},
#endif
    {&kControllerCid, kVstComponentControllerClass, "QM Test Controller"},
};
constexpr int32 kClassCount = static_cast<int32>(sizeof kClasses / sizeof kClasses[0]);

class Factory final : public IPluginFactory3 {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        const bool mine = uidEquals(iid, FUnknown_iid.bytes) || uidEquals(iid, IPluginFactory_iid.bytes) ||
                          uidEquals(iid, IPluginFactory2_iid.bytes) || uidEquals(iid, IPluginFactory3_iid.bytes);
        return answer(this, obj, mine);
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult getFactoryInfo(PFactoryInfo* info) override {
        std::memset(info, 0, sizeof *info);
        std::strcpy(info->vendor, "Quillmere");
        return kResultOk;
    }
    int32 countClasses() override { return kClassCount; }
    tresult getClassInfo(int32 index, PClassInfo* info) override {
        if (index < 0 || index >= kClassCount) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, kClasses[index].cid->bytes, 16);
        info->cardinality = kManyInstances;
        std::strcpy(info->category, kClasses[index].category);
        std::strcpy(info->name, kClasses[index].name);
        return kResultOk;
    }
    tresult getClassInfo2(int32 index, PClassInfo2* info) override {
        if (index < 0 || index >= kClassCount) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, kClasses[index].cid->bytes, 16);
        info->cardinality = kManyInstances;
        std::strcpy(info->category, kClasses[index].category);
        std::strcpy(info->name, kClasses[index].name);
        std::strcpy(info->subCategories, kClasses[index].subCategories);
        std::strcpy(info->vendor, kClasses[index].vendor);
        std::strcpy(info->version, "1.0.0");
        std::strcpy(info->sdkVersion, "VST 3.7");
        return kResultOk;
    }
    tresult getClassInfoUnicode(int32, PClassInfoW*) override { return kNotImplemented; }
    tresult setHostContext(FUnknown*) override {
        rec("factory.setHostContext");
        return kResultOk;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
        *obj = nullptr;
        FUnknown* made = nullptr;
        if (uidEquals(cid, kProcessorCid.bytes) || uidEquals(cid, kSecondCid.bytes)) {
            rec("factory.createProcessor");
            made = static_cast<IComponent*>(new Processor);
        } else if (uidEquals(cid, kControllerCid.bytes)) {
            rec("factory.createController");
            made = static_cast<IEditController*>(new Controller);
        }
        if (!made) return kInvalidArgument;
        const tresult r = made->queryInterface(iid, obj);
        made->release();
        return r;
    }
};

Factory gFactory;

}  // namespace

QM_TP_EXPORT bool ModuleEntry(void*) {
    rec("ModuleEntry");
#ifdef QM_TP_ENTRY_CRASH
    std::raise(SIGSEGV);
#endif
#ifdef QM_TP_ENTRY_HANG
    for (;;) ::pause();
#endif
    return true;
}
QM_TP_EXPORT bool ModuleExit() {
    rec("ModuleExit");
    return true;
}
QM_TP_EXPORT IPluginFactory* GetPluginFactory() { return &gFactory; }

// The calls this module has received since it was loaded (or last cleared), ';'-separated.
QM_TP_EXPORT const char* qmTestCallLog() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogCopy = gLog;
    return gLogCopy.c_str();
}
QM_TP_EXPORT void qmTestHoldState(int hold) {
    {
        std::lock_guard<std::mutex> lock(gHoldMutex);
        gStateHeld = hold != 0;
    }
    gHoldChanged.notify_all();
}

QM_TP_EXPORT void qmTestClearLog() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.clear();
    gBlockCount.store(0);
}
// Copies up to `max` block records (frames, continuous time, parameter count); returns how many.
QM_TP_EXPORT int qmTestBlocks(int* frames, long long* times, int* params, int max) {
    const int n = std::min(gBlockCount.load(), max);
    for (int i = 0; i < n; ++i) {
        if (frames) frames[i] = gBlockFrames[i];
        if (times) times[i] = gBlockTimes[i];
        if (params) params[i] = gBlockParams[i];
    }
    return n;
}

#include "plugins/vst3_host_kit.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace Steinberg {

tresult ResizableMemoryIBStream::queryInterface(const TUID iid, void** obj) {
    return answerInterface(this, iid, obj, {&FUnknown_iid, &IBStream_iid});
}

tresult ResizableMemoryIBStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr)) return kInvalidArgument;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(numBytes), data_.size() - pos_);
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult ResizableMemoryIBStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr)) return kInvalidArgument;
    const std::size_t n = static_cast<std::size_t>(numBytes);
    if (pos_ + n > data_.size()) data_.resize(pos_ + n);
    if (n > 0) std::memcpy(data_.data() + pos_, buffer, n);
    pos_ += n;
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

tresult ResizableMemoryIBStream::seek(int64 pos, int32 mode, int64* result) {
    int64 base = 0;
    if (mode == kIBSeekCur) base = static_cast<int64>(pos_);
    else if (mode == kIBSeekEnd) base = static_cast<int64>(data_.size());
    else if (mode != kIBSeekSet) return kInvalidArgument;
    const int64 target = base + pos;
    if (target < 0) return kInvalidArgument;
    if (static_cast<std::size_t>(target) > data_.size()) data_.resize(static_cast<std::size_t>(target));
    pos_ = static_cast<std::size_t>(target);
    if (result) *result = target;
    return kResultOk;
}

tresult ResizableMemoryIBStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = static_cast<int64>(pos_);
    return kResultOk;
}

namespace Vst {
namespace {

// The attribute list and message a plug-in asks the host to create for component-controller
// messages.
class HostAttributeList final : public RefCounted<IAttributeList> {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        return answerInterface(this, iid, obj, {&FUnknown_iid, &IAttributeList_iid});
    }
    tresult setInt(AttrID id, int64 value) override { return put(id, Value{value, 0.0, {}, {}}); }
    tresult getInt(AttrID id, int64& value) override {
        const Value* v = find(id);
        if (!v) return kResultFalse;
        value = v->i;
        return kResultOk;
    }
    tresult setFloat(AttrID id, double value) override { return put(id, Value{0, value, {}, {}}); }
    tresult getFloat(AttrID id, double& value) override {
        const Value* v = find(id);
        if (!v) return kResultFalse;
        value = v->f;
        return kResultOk;
    }
    tresult setString(AttrID id, const TChar* string) override {
        if (!string) return kInvalidArgument;
        return put(id, Value{0, 0.0, std::u16string(string), {}});
    }
    tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) override {
        const Value* v = find(id);
        if (!v || !string || sizeInBytes < sizeof(TChar)) return kResultFalse;
        const std::size_t room = sizeInBytes / sizeof(TChar) - 1;
        const std::size_t n = std::min(room, v->s.size());
        std::memcpy(string, v->s.data(), n * sizeof(TChar));
        string[n] = 0;
        return kResultOk;
    }
    tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) override {
        if (!data && sizeInBytes > 0) return kInvalidArgument;
        const auto* p = static_cast<const std::uint8_t*>(data);
        return put(id, Value{0, 0.0, {}, std::vector<std::uint8_t>(p, p + sizeInBytes)});
    }
    tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override {
        const Value* v = find(id);
        if (!v) return kResultFalse;
        data = v->b.data();
        sizeInBytes = static_cast<uint32>(v->b.size());
        return kResultOk;
    }

private:
    struct Value {
        int64 i;
        double f;
        std::u16string s;
        std::vector<std::uint8_t> b;
    };
    tresult put(AttrID id, Value v) {
        if (!id) return kInvalidArgument;
        values_[id] = std::move(v);
        return kResultOk;
    }
    const Value* find(AttrID id) const {
        if (!id) return nullptr;
        auto it = values_.find(id);
        return it == values_.end() ? nullptr : &it->second;
    }
    std::map<std::string, Value> values_;
};

class HostMessage final : public RefCounted<IMessage> {
public:
    ~HostMessage() override { attributes_->release(); }
    tresult queryInterface(const TUID iid, void** obj) override {
        return answerInterface(this, iid, obj, {&FUnknown_iid, &IMessage_iid});
    }
    FIDString getMessageID() override { return id_.c_str(); }
    void setMessageID(FIDString id) override { id_ = id ? id : ""; }
    IAttributeList* getAttributes() override { return attributes_; }

private:
    std::string id_;
    HostAttributeList* attributes_ = new HostAttributeList;
};

}  // namespace

tresult HostApplication::queryInterface(const TUID iid, void** obj) {
    return answerInterface(this, iid, obj, {&FUnknown_iid, &IHostApplication_iid});
}

tresult HostApplication::getName(String128 name) {
    static const char16_t kName[] = u"Quillmere Vuduvu";
    std::memcpy(name, kName, sizeof(kName));
    return kResultOk;
}

tresult HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    FUnknown* made = nullptr;
    if (uidEquals(cid, IMessage_iid.bytes) && uidEquals(iid, IMessage_iid.bytes)) made = new HostMessage;
    else if (uidEquals(cid, IAttributeList_iid.bytes) && uidEquals(iid, IAttributeList_iid.bytes))
        made = new HostAttributeList;
    if (!made) return kResultFalse;
    *obj = made;
    return kResultOk;
}

tresult ParameterValueQueue::queryInterface(const TUID iid, void** obj) {
    if (uidEquals(iid, FUnknown_iid.bytes) || uidEquals(iid, IParamValueQueue_iid.bytes)) {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult ParameterValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count_) return kResultFalse;
    sampleOffset = points_[static_cast<std::size_t>(index)].offset;
    value = points_[static_cast<std::size_t>(index)].value;
    return kResultOk;
}

tresult ParameterValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // Points stay ordered by offset; points at one offset keep the order they came in.
    int32 at = count_;
    while (at > 0 && points_[static_cast<std::size_t>(at - 1)].offset > sampleOffset) --at;
    if (count_ >= static_cast<int32>(points_.size())) return kResultFalse;
    for (int32 i = count_; i > at; --i) points_[static_cast<std::size_t>(i)] = points_[static_cast<std::size_t>(i - 1)];
    points_[static_cast<std::size_t>(at)] = Point{sampleOffset, value};
    ++count_;
    index = at;
    return kResultOk;
}

ParameterChanges::ParameterChanges(int32 maxParameters, int32 pointsPerParameter) {
    for (int32 i = 0; i < maxParameters; ++i) queues_.push_back(std::make_unique<ParameterValueQueue>(pointsPerParameter));
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj) {
    if (uidEquals(iid, FUnknown_iid.bytes) || uidEquals(iid, IParameterChanges_iid.bytes)) {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || index >= used_) return nullptr;
    return queues_[static_cast<std::size_t>(index)].get();
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<std::size_t>(i)]->getParameterId() == id) {
            index = i;
            return queues_[static_cast<std::size_t>(i)].get();
        }
    }
    if (used_ >= static_cast<int32>(queues_.size())) return nullptr;
    index = used_;
    ParameterValueQueue* q = queues_[static_cast<std::size_t>(used_++)].get();
    q->reset(id);
    return q;
}

void HostProcessData::makeBuses(IComponent& component, BusDirection dir, int32 maxSamples,
                                std::vector<AudioBusBuffers>& buses) {
    const int32 count = component.getBusCount(kAudio, dir);
    for (int32 b = 0; b < count; ++b) {
        BusInfo info{};
        int32 channels = component.getBusInfo(kAudio, dir, b, info) == kResultOk ? info.channelCount : 0;
        channels = std::max(channels, 0);
        auto& ptrs = pointers_.emplace_back(static_cast<std::size_t>(channels), nullptr);
        for (int32 c = 0; c < channels; ++c) {
            auto& s = samples_.emplace_back(static_cast<std::size_t>(maxSamples), 0.0f);
            ptrs[static_cast<std::size_t>(c)] = s.data();
        }
        AudioBusBuffers bus{};
        bus.numChannels = channels;
        bus.channelBuffers32 = ptrs.data();
        buses.push_back(bus);
    }
}

bool HostProcessData::prepare(IComponent& component, int32 maxSamples, int32 symbolicSampleSize) {
    unprepare();
    if (symbolicSampleSize != kSample32 || maxSamples <= 0) return false;
    makeBuses(component, kInput, maxSamples, inputs_);
    makeBuses(component, kOutput, maxSamples, outputs_);
    data.symbolicSampleSize = symbolicSampleSize;
    data.numInputs = static_cast<int32>(inputs_.size());
    data.numOutputs = static_cast<int32>(outputs_.size());
    data.inputs = inputs_.empty() ? nullptr : inputs_.data();
    data.outputs = outputs_.empty() ? nullptr : outputs_.data();
    return true;
}

void HostProcessData::unprepare() {
    inputs_.clear();
    outputs_.clear();
    pointers_.clear();
    samples_.clear();
    data.numInputs = data.numOutputs = 0;
    data.inputs = data.outputs = nullptr;
}

}  // namespace Vst
}  // namespace Steinberg

namespace vst3host_events {

using namespace Steinberg;

tresult FixedEventList::queryInterface(const TUID iid, void** obj) {
    if (uidEquals(iid, FUnknown_iid.bytes) || uidEquals(iid, Vst::IEventList_iid.bytes)) {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult FixedEventList::getEvent(int32 index, Vst::Event& e) {
    if (index < 0 || index >= count_) return kResultFalse;
    e = events_[index];
    return kResultOk;
}

tresult FixedEventList::addEvent(Vst::Event& e) {
    if (count_ >= kCapacity) return kResultFalse;
    events_[count_++] = e;
    return kResultOk;
}

}  // namespace vst3host_events

namespace VST3::Hosting {
namespace {

// One open module per shared object: a module is entered once, however many instances use it.
// Opening and closing are serialised, so a module is left before it is entered again (a
// failed open closes its module while it still holds the lock).
std::recursive_mutex gOpenModulesMutex;
std::map<std::string, std::weak_ptr<Module>>& openModules() {
    static std::map<std::string, std::weak_ptr<Module>> open;
    return open;
}

}  // namespace

std::string moduleBinaryPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return path;
    const fs::path bundle(path);
    return (bundle / "Contents" / "x86_64-linux" / (bundle.stem().string() + ".so")).string();
}

std::shared_ptr<Module> Module::create(const std::string& path, std::string& errorDescription) {
    const std::string binary = moduleBinaryPath(path);
    std::lock_guard<std::recursive_mutex> lock(gOpenModulesMutex);
    auto& open = openModules();
    if (auto it = open.find(binary); it != open.end()) {
        if (std::shared_ptr<Module> existing = it->second.lock()) return existing;
    }
    void* handle = dlopen(binary.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        errorDescription = why ? why : ("could not open " + binary);
        return nullptr;
    }
    std::shared_ptr<Module> module(new Module);
    module->handle_ = handle;
    module->path_ = path;
    auto entry = reinterpret_cast<Steinberg::ModuleEntryFunc>(dlsym(handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<Steinberg::GetFactoryProc>(dlsym(handle, "GetPluginFactory"));
    if (!getFactory) {
        errorDescription = "The shared library does not export the required 'GetPluginFactory' function";
        return nullptr;
    }
    if (!entry) {
        errorDescription = "The shared library does not export the required 'ModuleEntry' function";
        return nullptr;
    }
    if (!entry(handle)) {
        errorDescription = "Calling 'ModuleEntry' failed";
        return nullptr;
    }
    module->entered_ = true;
    module->factory_ = getFactory();
    if (!module->factory_) {
        errorDescription = "The module's factory could not be obtained";
        return nullptr;
    }
    open[binary] = module;
    return module;
}

Module::~Module() {
    std::lock_guard<std::recursive_mutex> lock(gOpenModulesMutex);
    if (factory_) factory_->release();
    if (handle_) {
        if (entered_)
            if (auto exitFn = reinterpret_cast<Steinberg::ModuleExitFunc>(dlsym(handle_, "ModuleExit"))) exitFn();
        dlclose(handle_);
    }
}

}  // namespace VST3::Hosting

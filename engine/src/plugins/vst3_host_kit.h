#pragma once

// The host side of the VST 3 interfaces: opening a module, the host context given to plug-ins,
// an in-memory stream, the process-data buffers, the parameter-change containers and a
// fixed-size event list.

#include "plugins/vst3/vst3_abi.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Steinberg {

// Our own objects behind an FUnknown: one reference count, freed at zero.
template <class Base>
class RefCounted : public Base {
public:
    Steinberg::uint32 addRef() override { return ++refs_; }
    Steinberg::uint32 release() override {
        const Steinberg::uint32 left = --refs_;
        if (left == 0) destroySelf();
        return left;
    }

protected:
    virtual ~RefCounted() = default;
    virtual void destroySelf() { delete this; }
    std::atomic<Steinberg::uint32> refs_{1};
};

// Answers `iid` with `self` when it is one of `ids`, adding a reference.
template <class Self>
tresult answerInterface(Self* self, const TUID iid, void** obj, std::initializer_list<const Uid*> ids) {
    for (const Uid* id : ids) {
        if (uidEquals(iid, id->bytes)) {
            self->addRef();
            *obj = self;
            return kResultOk;
        }
    }
    *obj = nullptr;
    return kNoInterface;
}

// A growable stream in memory, read and written at one position.
class ResizableMemoryIBStream final : public RefCounted<IBStream> {
public:
    ResizableMemoryIBStream() = default;
    explicit ResizableMemoryIBStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;
    const std::vector<std::uint8_t>& bytes() const { return data_; }
    void rewind() { pos_ = 0; }

private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

namespace Vst {

// The host context given to the factory and to every `initialize`.
class HostApplication final : public RefCounted<IHostApplication> {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    tresult getName(String128 name) override;
    tresult createInstance(TUID cid, TUID iid, void** obj) override;
};

// One parameter's points within a block; room for a fixed number of points.
class ParameterValueQueue final : public IParamValueQueue {
public:
    explicit ParameterValueQueue(int32 capacity) { points_.resize(static_cast<std::size_t>(capacity)); }
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1000; }
    uint32 release() override { return 1000; }
    ParamID getParameterId() override { return id_; }
    int32 getPointCount() override { return count_; }
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override;
    void reset(ParamID id) {
        id_ = id;
        count_ = 0;
    }

private:
    struct Point {
        int32 offset;
        ParamValue value;
    };
    ParamID id_ = 0;
    int32 count_ = 0;
    std::vector<Point> points_;
};

// The parameter changes of one block, made for a fixed number of parameters.
class ParameterChanges final : public IParameterChanges {
public:
    explicit ParameterChanges(int32 maxParameters = 64, int32 pointsPerParameter = 1024);
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1000; }
    uint32 release() override { return 1000; }
    int32 getParameterCount() override { return used_; }
    IParamValueQueue* getParameterData(int32 index) override;
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override;
    void clearQueue() { used_ = 0; }

private:
    std::vector<std::unique_ptr<ParameterValueQueue>> queues_;
    int32 used_ = 0;
};

// The buffers of a block: the component's audio buses with their channel buffers, and the
// process data record pointing at them.
class HostProcessData {
public:
    bool prepare(IComponent& component, int32 maxSamples, int32 symbolicSampleSize);
    void unprepare();
    ProcessData data{};
    AudioBusBuffers* inputBus() { return inputs_.empty() ? nullptr : &inputs_[0]; }
    AudioBusBuffers* outputBus() { return outputs_.empty() ? nullptr : &outputs_[0]; }

private:
    void makeBuses(IComponent& component, BusDirection dir, int32 maxSamples, std::vector<AudioBusBuffers>& buses);
    std::vector<AudioBusBuffers> inputs_;
    std::vector<AudioBusBuffers> outputs_;
    std::vector<std::vector<float*>> pointers_;
    std::vector<std::vector<float>> samples_;
};

}  // namespace Vst
}  // namespace Steinberg

namespace vst3host_events {

// An event list with room for 512 events, living inside its owner.
class FixedEventList final : public Steinberg::Vst::IEventList {
public:
    static constexpr int kCapacity = 512;
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return 1000; }
    Steinberg::uint32 release() override { return 1000; }
    Steinberg::int32 getEventCount() override { return count_; }
    Steinberg::tresult getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult addEvent(Steinberg::Vst::Event& e) override;
    void clear() { count_ = 0; }

private:
    Steinberg::Vst::Event events_[kCapacity]{};
    Steinberg::int32 count_ = 0;
};

}  // namespace vst3host_events

namespace VST3::Hosting {

// A loaded module: a `<name>.vst3` bundle (Contents/x86_64-linux/<name>.so) or a plain shared
// object, entered on open and left when the last holder lets go. Opening a module that is
// already open shares it.
class Module {
public:
    static std::shared_ptr<Module> create(const std::string& path, std::string& errorDescription);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Steinberg::IPluginFactory* factory() const { return factory_; }
    const std::string& path() const { return path_; }

private:
    Module() = default;
    void* handle_ = nullptr;
    bool entered_ = false;
    Steinberg::IPluginFactory* factory_ = nullptr;
    std::string path_;
};

// The path of the shared object inside a bundle, or the path itself for a plain file.
std::string moduleBinaryPath(const std::string& path);

}  // namespace VST3::Hosting

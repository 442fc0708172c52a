#pragma once
// The test plug-in bundles built into the build tree, and a handle on one bundle's own record
// of the calls it received. Holding the handle keeps the module in memory, so its record
// survives the engine unloading it.

#include <dlfcn.h>

#include <string>
#include <vector>

namespace daw::testing {

inline std::string bundlePath(const std::string& name) {
    return std::string(QM_BINARY_DIR) + "/testplugins/" + name + ".vst3";
}

class TestBundle {
public:
    explicit TestBundle(const std::string& name) : path(bundlePath(name)) {
        const std::string binary = path + "/Contents/x86_64-linux/" + name + ".so";
        handle_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        log_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "qmTestCallLog"));
        clear_ = reinterpret_cast<void (*)()>(dlsym(handle_, "qmTestClearLog"));
        blocks_ = reinterpret_cast<int (*)(int*, long long*, int*, int)>(dlsym(handle_, "qmTestBlocks"));
        clear_();
    }
    ~TestBundle() {
        if (handle_) dlclose(handle_);
    }
    TestBundle(const TestBundle&) = delete;
    TestBundle& operator=(const TestBundle&) = delete;

    bool loaded() const { return handle_ && log_ && clear_ && blocks_; }
    std::string log() const { return log_(); }
    bool logged(const std::string& call) const { return log().find(call + ";") != std::string::npos; }
    int count(const std::string& call) const {
        const std::string l = log(), needle = call + ";";
        int n = 0;
        for (auto at = l.find(needle); at != std::string::npos; at = l.find(needle, at + 1)) ++n;
        return n;
    }
    void clear() { clear_(); }
    struct Block {
        int frames;
        long long time;
        int params;
    };
    std::vector<Block> blocks() const {
        int frames[256], params[256];
        long long times[256];
        const int n = blocks_(frames, times, params, 256);
        std::vector<Block> out;
        for (int i = 0; i < n; ++i) out.push_back({frames[i], times[i], params[i]});
        return out;
    }

    const std::string path;

private:
    void* handle_ = nullptr;
    const char* (*log_)() = nullptr;
    void (*clear_)() = nullptr;
    int (*blocks_)(int*, long long*, int*, int) = nullptr;
};

}  // namespace daw::testing

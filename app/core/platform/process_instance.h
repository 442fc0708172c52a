#pragma once
// The process-wide object of a type that the app reaches through its provider container. The
// container's provider starts from the object held here; the start-up wiring puts the container's
// choice (a replacement, or a fake in a test) back here, so the type's `instance()` accessor,
// which forwards to `get()`, answers with the object the container holds.

#include <memory>

namespace qm::platform {

template <class T, class Default = T>
class ProcessInstance {
public:
    static T& get() { return *slot(); }
    // The owning handle, for the container.
    static std::shared_ptr<T> shared() { return slot(); }
    // An empty pointer leaves the current object in place.
    static void set(std::shared_ptr<T> value) {
        if (value) slot() = std::move(value);
    }

private:
    static std::shared_ptr<T>& slot() {
        static std::shared_ptr<T> value = std::make_shared<Default>();
        return value;
    }
};

}  // namespace qm::platform

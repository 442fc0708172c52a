#pragma once
// A synchronous broadcast stream: listeners run inside the publishing call, in subscription
// order. A listener that throws is reported to the stream's error handler and the others still
// run. Subscriptions end when their handle is dropped or cancelled; a closed stream publishes
// nothing more.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::state {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            cancel();
            cancel_ = std::move(o.cancel_);
            o.cancel_ = nullptr;
        }
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel() {
        if (cancel_) {
            auto c = std::move(cancel_);
            cancel_ = nullptr;
            c();
        }
    }

private:
    std::function<void()> cancel_;
};

template <class T>
class Broadcast {
public:
    using Listener = std::function<void(const T&)>;
    using ErrorHandler = std::function<void(const std::exception_ptr&)>;

    explicit Broadcast(ErrorHandler onError = {}) : core_(std::make_shared<Core>()) { core_->onError = std::move(onError); }
    ~Broadcast() { close(); }

    [[nodiscard]] Subscription listen(Listener listener) {
        if (core_->closed) return {};
        const auto id = ++core_->nextId;
        core_->listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
        std::weak_ptr<Core> weak = core_;
        return Subscription([weak, id] {
            if (auto core = weak.lock()) {
                auto& ls = core->listeners;
                for (auto it = ls.begin(); it != ls.end(); ++it)
                    if (it->first == id) {
                        ls.erase(it);
                        break;
                    }
            }
        });
    }

    void publish(const T& value) {
        if (core_->closed || core_->listeners.empty()) return;
        // Listeners may subscribe or cancel while we publish: go over the ones present now.
        const std::size_t count = core_->listeners.size();
        for (std::size_t i = 0; i < count && i < core_->listeners.size(); ++i) {
            auto listener = core_->listeners[i].second;
            try {
                (*listener)(value);
            } catch (...) {
                if (core_->onError) core_->onError(std::current_exception());
            }
        }
    }

    void close() {
        core_->closed = true;
        core_->listeners.clear();
    }
    bool closed() const { return core_->closed; }

private:
    struct Core {
        std::vector<std::pair<unsigned long, std::shared_ptr<Listener>>> listeners;
        unsigned long nextId = 0;
        bool closed = false;
        ErrorHandler onError;
    };
    std::shared_ptr<Core> core_;
};

// "what()" of an exception pointer, for log lines.
inline std::string exceptionText(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace qm::state

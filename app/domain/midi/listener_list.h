#pragma once
// Listeners of a MIDI model object, called synchronously in the order they were added. A listener
// may add or remove listeners while it runs: the call goes to those present when it began.

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace qm::midi {

class ListenerList {
public:
    using Listener = std::function<void()>;
    int add(Listener listener) {
        entries_.emplace_back(++last_, std::move(listener));
        return last_;
    }
    void remove(int id) {
        std::erase_if(entries_, [id](const auto& entry) { return entry.first == id; });
    }
    void notify() const {
        const auto current = entries_;
        for (const auto& entry : current) entry.second();
    }
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<int, Listener>> entries_;
    int last_ = 0;
};

}  // namespace qm::midi

#pragma once
// A synchronous broadcast stream: listeners run inside publish(), in the order they
// subscribed. One listener's exception never keeps the others from running.

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qm::connection {

template <class T>
class Broadcast {
 public:
  using Listener = std::function<void(const T&)>;
  using ErrorHandler = std::function<void(const std::string& what)>;

  // Returns an id for cancel().
  int listen(Listener fn) {
    const int id = next_++;
    listeners_.emplace(id, std::move(fn));
    return id;
  }
  void cancel(int id) { listeners_.erase(id); }
  size_t listenerCount() const { return listeners_.size(); }

  // A copy of the listener list is walked, so a listener may subscribe or cancel.
  void publish(const T& value, const ErrorHandler& onError = {}) const {
    std::vector<std::pair<int, Listener>> copy(listeners_.begin(), listeners_.end());
    for (auto& [id, fn] : copy) {
      if (!listeners_.count(id)) continue;
      try {
        fn(value);
      } catch (const std::exception& e) {
        if (onError) onError(e.what());
      } catch (...) {
        if (onError) onError("unknown error");
      }
    }
  }

 private:
  std::map<int, Listener> listeners_;
  int next_ = 1;
};

}  // namespace qm::connection

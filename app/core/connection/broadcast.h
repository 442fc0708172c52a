#pragma once
// A synchronous broadcast stream: listeners run inside publish(), in the order they
// subscribed. One listener's exception never keeps the others from running. A closed
// stream drops its listeners, takes no new ones and publishes nothing more.

#include <exception>
#include <functional>
#include <deque>
#include <string>
#include <vector>

namespace qm::connection {

template <class T>
class Broadcast {
 public:
  using Listener = std::function<void(const T&)>;
  using ErrorHandler = std::function<void(const std::string& what)>;

  // Returns an id for cancel(); 0 (nothing to cancel) once the stream is closed.
  int listen(Listener fn) {
    if (closed_) return 0;
    const int id = next_++;
    entries_.push_back({id, std::move(fn)});
    return id;
  }
  void cancel(int id) {
    for (auto& e : entries_)
      if (e.id == id) e.id = 0;
    compact();
  }
  size_t listenerCount() const {
    size_t n = 0;
    for (const auto& e : entries_) n += e.id != 0;
    return n;
  }

  // Runs on every message of a telemetry stream, so it copies nothing: a listener that
  // subscribes meanwhile is appended (a deque keeps the running one in place) and first
  // hears the next publication; one that cancels is only marked and removed afterwards.
  template <class OnError>
  void publish(const T& value, const OnError& onError) {
    if (closed_) return;
    const size_t n = entries_.size();
    ++depth_;
    for (size_t i = 0; i < n; ++i) {
      if (closed_) break;
      if (entries_[i].id == 0) continue;
      try {
        entries_[i].fn(value);
      } catch (const std::exception& e) {
        onError(e.what());
      } catch (...) {
        onError("unknown error");
      }
    }
    --depth_;
    compact();
  }
  void publish(const T& value) {
    publish(value, [](const char*) {});
  }

  // Safe from inside a listener: the ones not yet reached this time are skipped.
  void close() {
    closed_ = true;
    for (auto& e : entries_) e.id = 0;
    compact();
  }
  bool closed() const { return closed_; }

 private:
  struct Entry {
    int id;
    Listener fn;
  };
  void compact() {
    if (depth_ > 0) return;
    while (!entries_.empty() && entries_.back().id == 0) entries_.pop_back();
    for (auto it = entries_.begin(); it != entries_.end();) it = it->id == 0 ? entries_.erase(it) : it + 1;
  }

  std::deque<Entry> entries_;
  int next_ = 1;
  int depth_ = 0;
  bool closed_ = false;
};

}  // namespace qm::connection

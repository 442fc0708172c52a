#pragma once
// The plug-in's view of the machine around the call: device changes, calls of other programs and
// the network link. Each watcher reads an event source; the production sources are PulseAudio's
// subscription, rtnetlink with /sys/class/net and NetworkManager, and tests inject their own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::audio_plugin {

class AudioBackend;

// Milliseconds of a steady clock.
using MsClock = std::function<int64_t()>;
MsClock steadyMsClock();

class AudioDeviceWatcher {
 public:
  struct Changes {
    bool defaultInput = false;
    bool defaultOutput = false;
    bool devices = false;
  };

  // Notifications from a source (any thread).
  void deviceListChanged();
  // A new default device; `input`/`output` say which direction changed.
  void defaultChanged(bool input, bool output);

  Changes takeChanges();
  int32_t changeCount() const { return changeCount_.load(); }

  // A source that needs polling (the list comparison) is driven from the plug-in's poll.
  class Source {
   public:
    virtual ~Source() = default;
    virtual void poll(int64_t /*nowMs*/) {}
  };
  void setSource(std::unique_ptr<Source> source) { source_ = std::move(source); }
  void pollSource(int64_t nowMs) {
    if (source_) source_->poll(nowMs);
  }

 private:
  std::atomic<bool> defaultInput_{false};
  std::atomic<bool> defaultOutput_{false};
  std::atomic<bool> devices_{false};
  std::atomic<int32_t> changeCount_{0};
  std::unique_ptr<Source> source_;
};

// Compares the backend's device list (names and defaults) once a second.
std::unique_ptr<AudioDeviceWatcher::Source> makeDeviceListComparison(AudioDeviceWatcher& watcher,
                                                                     AudioBackend& backend);

// Notices another program's call: streams of other clients that play in the "phone" role. A call
// is reported once, 2 s after it began, and not again until the plug-in's audio stopped.
class ExternalCallWatcher {
 public:
  // What a source tells: the number of call streams of other programs (0 when none).
  class Client {
   public:
    explicit Client(MsClock clock) : clock_(std::move(clock)) {}
    void duck(uint32_t sessions);
    void unduck() { sessions_.store(0); }
    uint32_t sessions() const { return sessions_.load(); }
    int64_t duckStart() const { return duckStart_.load(); }

   private:
    MsClock clock_;
    std::atomic<uint32_t> sessions_{0};
    std::atomic<int64_t> duckStart_{0};
  };
  class Source {
   public:
    virtual ~Source() = default;
    // Starts reporting into the client; false when the system offers no such reports.
    virtual bool registerClient(std::shared_ptr<Client> client) = 0;
    virtual void unregisterClient() = 0;
  };

  explicit ExternalCallWatcher(MsClock clock) : clock_(std::move(clock)) {}
  ~ExternalCallWatcher();
  void setSource(std::unique_ptr<Source> source);
  bool poll(bool active);

 private:
  void release();
  MsClock clock_;
  std::unique_ptr<Source> source_;
  std::shared_ptr<Client> client_;
  bool reported_ = false;
};

struct LinkState {
  std::string linkClass = "unknown";
  bool expensive = false;
  bool constrained = false;
  bool operator==(const LinkState&) const = default;
};

class NetworkLinkMonitor {
 public:
  class Source {
   public:
    virtual ~Source() = default;
    // Starts change notifications; `changed` may be called on any thread.
    virtual bool start(std::function<void()> changed) = 0;
    virtual void stop() = 0;
    // Gives a source without its own thread the chance to read its notifications.
    virtual void pump() {}
    virtual LinkState classify() = 0;
  };

  explicit NetworkLinkMonitor(std::unique_ptr<Source> source) : source_(std::move(source)) {}
  ~NetworkLinkMonitor() { stop(); }
  void start();
  void stop();
  bool isRunning() const { return running_; }
  void markChanged(bool forced);
  std::optional<LinkState> poll();

 private:
  std::unique_ptr<Source> source_;
  bool running_ = false;
  std::atomic<bool> changed_{false};
  std::atomic<bool> forced_{false};
  bool hasPrevious_ = false;
  LinkState state_;
};

// The Linux sources: rtnetlink change notifications, the route's interface from /sys/class/net,
// the metered flag from NetworkManager when it runs.
std::unique_ptr<NetworkLinkMonitor::Source> makeSystemLinkSource();
// The IANA/sysfs classification of one interface (exposed for tests).
LinkState classifyInterface(const std::string& sysClassNetFolder, const std::string& interfaceName);

}  // namespace qm::audio_plugin

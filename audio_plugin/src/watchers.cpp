#include "watchers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "audio_backend.h"

namespace qm::audio_plugin {

MsClock steadyMsClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// ---- devices ----

void AudioDeviceWatcher::deviceListChanged() {
  changeCount_.fetch_add(1);
  devices_.store(true);
}

void AudioDeviceWatcher::defaultChanged(bool input, bool output) {
  if (output) changeCount_.fetch_add(1);
  if (input) defaultInput_.store(true);
  if (output) defaultOutput_.store(true);
}

AudioDeviceWatcher::Changes AudioDeviceWatcher::takeChanges() {
  return {defaultInput_.exchange(false), defaultOutput_.exchange(false), devices_.exchange(false)};
}

namespace {

class DeviceListComparison final : public AudioDeviceWatcher::Source {
 public:
  DeviceListComparison(AudioDeviceWatcher& watcher, AudioBackend& backend) : watcher_(watcher), backend_(backend) {}
  void poll(int64_t nowMs) override {
    if (nowMs - last_ < 1000 && started_) return;
    last_ = nowMs;
    std::vector<std::string> names;
    for (uint32_t id : backend_.deviceIds()) {
      if (auto d = backend_.describe(id)) names.push_back(d->name);
    }
    const std::string in = nameOf(backend_.defaultInput());
    const std::string out = nameOf(backend_.defaultOutput());
    if (started_) {
      if (names != names_) watcher_.deviceListChanged();
      if (in != input_ || out != output_) watcher_.defaultChanged(in != input_, out != output_);
    }
    started_ = true;
    names_ = std::move(names);
    input_ = in;
    output_ = out;
  }

 private:
  std::string nameOf(uint32_t id) {
    auto d = backend_.describe(id);
    return d ? d->name : std::string();
  }
  AudioDeviceWatcher& watcher_;
  AudioBackend& backend_;
  bool started_ = false;
  int64_t last_ = 0;
  std::vector<std::string> names_;
  std::string input_, output_;
};

}  // namespace

std::unique_ptr<AudioDeviceWatcher::Source> makeDeviceListComparison(AudioDeviceWatcher& watcher,
                                                                     AudioBackend& backend) {
  return std::make_unique<DeviceListComparison>(watcher, backend);
}

// ---- calls of other programs ----

void ExternalCallWatcher::Client::duck(uint32_t sessions) {
  if (sessions != 0 && sessions_.load() == 0) duckStart_.store(clock_());
  sessions_.store(sessions);
}

ExternalCallWatcher::~ExternalCallWatcher() { release(); }

void ExternalCallWatcher::setSource(std::unique_ptr<Source> source) {
  release();
  source_ = std::move(source);
}

void ExternalCallWatcher::release() {
  if (client_ && source_) source_->unregisterClient();
  client_.reset();
}

bool ExternalCallWatcher::poll(bool active) {
  if (!active) {
    release();
    reported_ = false;
    return false;
  }
  if (!client_ && source_) {
    auto client = std::make_shared<Client>(clock_);
    if (source_->registerClient(client)) client_ = std::move(client);
  }
  if (client_ && !reported_ && client_->sessions() > 0 && clock_() - client_->duckStart() >= 2000) {
    reported_ = true;
    return true;
  }
  return false;
}

// ---- network link ----

void NetworkLinkMonitor::start() {
  if (running_) return;
  running_ = true;
  if (source_) source_->start([this] { changed_.store(true); });
  hasPrevious_ = false;
  changed_.store(true);
}

void NetworkLinkMonitor::stop() {
  if (running_ && source_) source_->stop();
  running_ = false;
  hasPrevious_ = false;
  changed_.store(false);
  forced_.store(false);
}

void NetworkLinkMonitor::markChanged(bool forced) {
  changed_.store(true);
  if (forced) forced_.store(true);
}

std::optional<LinkState> NetworkLinkMonitor::poll() {
  if (!running_) return std::nullopt;
  if (source_) source_->pump();
  if (!changed_.exchange(false)) return std::nullopt;
  const bool forced = forced_.exchange(false);
  LinkState state = source_ ? source_->classify() : LinkState{};
  if (hasPrevious_ && state == state_ && !forced) return std::nullopt;
  state_ = state;
  hasPrevious_ = true;
  return state;
}

namespace {

std::string readLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool hasLine(const std::filesystem::path& file, const std::string& wanted) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line == wanted) return true;
  }
  return false;
}

// The interface whose address a datagram socket picks for a public host (nothing is sent).
std::string routeInterface() {
  auto pick = [](int family) -> std::string {
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    bool ok = false;
    if (family == AF_INET) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(53);
      inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
      ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    } else {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(53);
      inet_pton(AF_INET6, "2000::", &to.sin6_addr);
      ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    }
    ok = ok && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    close(fd);
    if (!ok) return {};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string name;
    for (ifaddrs* a = list; a && name.empty(); a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
      if (family == AF_INET) {
        const auto* x = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        const auto* y = reinterpret_cast<sockaddr_in*>(&local);
        if (x->sin_addr.s_addr == y->sin_addr.s_addr) name = a->ifa_name;
      } else {
        const auto* x = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
        const auto* y = reinterpret_cast<sockaddr_in6*>(&local);
        if (std::equal(std::begin(x->sin6_addr.s6_addr), std::end(x->sin6_addr.s6_addr), y->sin6_addr.s6_addr))
          name = a->ifa_name;
      }
    }
    freeifaddrs(list);
    return name;
  };
  std::string name = pick(AF_INET);
  return name.empty() ? pick(AF_INET6) : name;
}

class SystemLinkSource final : public NetworkLinkMonitor::Source {
 public:
  ~SystemLinkSource() override { stop(); }
  bool start(std::function<void()> changed) override {
    changed_ = std::move(changed);
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }
  void stop() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void pump() override {
    if (fd_ < 0) return;
    char buffer[8192];
    bool any = false;
    while (recv(fd_, buffer, sizeof(buffer), 0) > 0) any = true;
    if (any && changed_) changed_();
  }
  LinkState classify() override {
    const std::string name = routeInterface();
    if (name.empty()) return {};
    return classifyInterface("/sys/class/net", name);
  }

 private:
  int fd_ = -1;
  std::function<void()> changed_;
};

}  // namespace

LinkState classifyInterface(const std::string& folder, const std::string& interfaceName) {
  LinkState state;
  const std::filesystem::path dir = std::filesystem::path(folder) / interfaceName;
  const std::string operstate = readLine(dir / "operstate");
  if (operstate != "up" && operstate != "unknown") return state;
  if (std::filesystem::exists(dir / "wireless") || std::filesystem::exists(dir / "phy80211") ||
      hasLine(dir / "uevent", "DEVTYPE=wlan")) {
    state.linkClass = "wifi";
  } else if (hasLine(dir / "uevent", "DEVTYPE=wwan")) {
    state.linkClass = "cellular";
    state.expensive = true;
  } else if (readLine(dir / "type") == "1" && operstate == "up") {
    state.linkClass = "wired";  // Ethernet (ARPHRD_ETHER)
  }
  return state;
}

std::unique_ptr<NetworkLinkMonitor::Source> makeSystemLinkSource() { return std::make_unique<SystemLinkSource>(); }

}  // namespace qm::audio_plugin

#pragma once
// The engine's live-room session on top of its server link: the participants, their volumes and
// flags, the blocked list and the pending snapshot requests. A new session is neither joined nor
// subscribed to the link; joining, the inbound frame handler and the senders work on the members
// set up here.
//
// Threads: the constructor runs before the session is reachable from anywhere else.

#include "link/v2_link.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace daw::net::room_events {

// What the session tells its owner. Kind 6: the server rejected a recording; `text` is its reason.
struct Event {
    std::int32_t kind = 1;
    std::string text;
    std::string from;
    std::string to;
    std::vector<std::string> ids;
    std::vector<std::uint8_t> body;
};

}  // namespace daw::net::room_events

namespace daw::net {

class RoomSession {
public:
    using EventCallback = std::function<void(room_events::Event)>;
    using ConnectionLost = std::function<void(bool lost)>;

    struct Args {
        std::shared_ptr<V2Link> link;
        EventCallback onEvent;
        ConnectionLost onConnectionLost;  // may be empty
    };

    struct Participant {
        std::string id;
        std::string name;
        std::string role;
        std::uint8_t flagA = 0;
        std::uint8_t flagB = 0;
    };

    struct SnapshotRequest {
        std::function<void(bool ok, std::string message, std::vector<std::uint8_t> data)> done;
        std::vector<std::uint8_t> buffer;
    };

    explicit RoomSession(Args args);

    bool joined() const { return joined_.load() != 0; }
    bool hasJoinedLink() const { return joinedLink_ != nullptr; }
    std::uint32_t listenerId() const { return listenerId_; }
    const std::shared_ptr<V2Link>& link() const { return link_; }
    bool hasConnectionLossCallback() const { return static_cast<bool>(onConnectionLost_); }

    // The inbound handler's reading of safety.recordingRejected: a kind-6 event on success,
    // nothing for a body that does not decode.
    void onRecordingRejected(const std::uint8_t* body, std::uint64_t length);

private:
    std::shared_ptr<V2Link> link_;
    EventCallback onEvent_;
    ConnectionLost onConnectionLost_;
    std::mutex participantsMutex_;
    std::vector<Participant> participants_;
    std::shared_ptr<V2Link> joinedLink_;
    std::uint32_t listenerId_ = 0;
    std::string ownParticipantId_;
    std::atomic<std::uint8_t> roomStateApplied_{0};
    std::atomic<std::uint8_t> joined_{0};
    std::mutex sessionMutex_;
    std::map<std::string, float> participantVolumes_;
    std::map<std::string, bool> participantFlags_;
    std::set<std::string> blocked_;
    std::set<std::string> secondIds_;
    std::mutex snapshotMutex_;
    std::map<std::uint32_t, SnapshotRequest> pendingSnapshots_;
};

}  // namespace daw::net

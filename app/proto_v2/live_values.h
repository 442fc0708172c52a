#pragma once
// The values the live feature keeps of a live room: its session, the session state with its
// copy operations, the reader's timed words, and the pushed studio settings as JSON.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "proto_v2/messages.h"

namespace qm::proto_v2::live {

// A timed word of the reader. Two words are equal when ids and texts are equal and their
// times compare equal as numbers: a time that is not a number is never equal.
struct ReaderWord {
  std::string id;
  std::string text;
  double at = 0;  // ms, fractional

  // {"id","text","at"}, exactly those keys.
  Json toJson() const;
  // Throws std::invalid_argument when a key is missing or of another type.
  static ReaderWord fromJson(const Json& j);
  // Throws ProtoException badUtf8 for a text that is not UTF-8.
  static ReaderWord fromWire(const proto_v2::ReaderWord& wire);
  bool operator==(const ReaderWord& o) const { return id == o.id && text == o.text && at == o.at; }
};

enum class LiveSessionStatus { open, closed };

// A value given to copyWith: std::nullopt keeps the current value, a held value replaces it.
// Where the value itself may be none, Change<std::optional<T>> holding std::nullopt clears it.
template <class T>
using Change = std::optional<T>;

// One broadcast session of a room.
struct LiveSession {
  std::string id;
  std::string name;
  std::string room;
  int64_t startedAt = 0;            // ms since the epoch
  std::optional<int64_t> endedAt;  // ms since the epoch
  LiveSessionStatus status = LiveSessionStatus::open;
  int64_t totalReactions = 0;
  int64_t lastSeq = 0;
  bool pendingClose = false;  // the session's end is still to be confirmed

  struct Changes {
    Change<std::optional<int64_t>> endedAt = std::nullopt;
    Change<int64_t> lastSeq = std::nullopt;
    Change<bool> pendingClose = std::nullopt;
    Change<LiveSessionStatus> status = std::nullopt;
    Change<int64_t> totalReactions = std::nullopt;
  };
  // id, name, room and startedAt are always kept.
  LiveSession copyWith(const Changes& c) const;
  // A wire session whose status is ended is closed; pendingClose is false. Throws
  // ProtoException badUtf8 for a text that is not UTF-8.
  static LiveSession fromWire(const proto_v2::LiveSession& wire);
  bool operator==(const LiveSession&) const = default;
};

// The live feature's session state.
struct LiveSessionState {
  std::optional<LiveSession> session;
  std::optional<std::string> error;
  std::optional<std::string> title;
  bool busy = false;

  struct Changes {
    Change<bool> busy = std::nullopt;
    Change<std::string> error = std::nullopt;
    Change<std::optional<LiveSession>> session = std::nullopt;
    Change<std::string> title = std::nullopt;
  };
  LiveSessionState copyWith(const Changes& c) const;
  bool operator==(const LiveSessionState&) const = default;
};

// The app's JSON object of pushed studio settings: "title", "audioDelayMs", "audioQuality"
// ("opus" for 0, "pcmFloat32" for 2, "unknown" otherwise) and "broadcastMix" ("performer"
// for 0, "performerGuests" otherwise). Throws ProtoException badUtf8 for a title that is not UTF-8.
Json studioSettingsJson(const proto_v2::StudioSettings& wire);

// The "live.session" request: a given name cut to 100 UTF-8 bytes at a character boundary,
// the resume id and the session id only when not empty.
LiveSessionMsg liveSessionRequest(uint16_t lr, uint32_t rid, SessionAction action,
                                  std::optional<std::string_view> name, std::string_view resumeId,
                                  std::string_view id);

}  // namespace qm::proto_v2::live

template <>
struct std::hash<qm::proto_v2::live::ReaderWord> {
  size_t operator()(const qm::proto_v2::live::ReaderWord& w) const noexcept {
    size_t h = std::hash<std::string>()(w.id);
    h = h * 31 + std::hash<std::string>()(w.text);
    return h * 31 + std::hash<double>()(w.at);
  }
};

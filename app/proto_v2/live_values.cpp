#include "proto_v2/live_values.h"

#include "proto_v2/json_form.h"

namespace qm::proto_v2::live {

Json ReaderWord::toJson() const { return Json{{"id", id}, {"text", text}, {"at", at}}; }

ReaderWord ReaderWord::fromJson(const Json& j) {
  const Json& at = json_form::field(j, "at");
  if (!at.is_number()) throw std::invalid_argument("not a number: " + at.dump());
  return ReaderWord{json_form::strFrom(json_form::field(j, "id")).raw(),
                    json_form::strFrom(json_form::field(j, "text")).raw(), at.get<double>()};
}

ReaderWord ReaderWord::fromWire(const proto_v2::ReaderWord& wire) {
  return ReaderWord{wire.id.text(), wire.text.text(), wire.at};
}

LiveSession LiveSession::copyWith(const Changes& c) const {
  LiveSession s = *this;
  if (c.endedAt) s.endedAt = *c.endedAt;
  if (c.lastSeq) s.lastSeq = *c.lastSeq;
  if (c.pendingClose) s.pendingClose = *c.pendingClose;
  if (c.status) s.status = *c.status;
  if (c.totalReactions) s.totalReactions = *c.totalReactions;
  return s;
}

LiveSession LiveSession::fromWire(const proto_v2::LiveSession& wire) {
  LiveSession s;
  s.id = wire.id.text();
  s.name = wire.name.text();
  s.room = wire.room.text();
  s.startedAt = static_cast<int64_t>(wire.startedAt);
  if (wire.endedAt) s.endedAt = static_cast<int64_t>(*wire.endedAt);
  s.status = wire.status == SessionStatus::ended ? LiveSessionStatus::closed : LiveSessionStatus::open;
  s.totalReactions = wire.totalReactions;
  s.lastSeq = static_cast<int64_t>(wire.lastSeq);
  return s;
}

LiveSessionState LiveSessionState::copyWith(const Changes& c) const {
  LiveSessionState s = *this;
  if (c.busy) s.busy = *c.busy;
  if (c.error) s.error = *c.error;
  if (c.session) s.session = *c.session;
  if (c.title) s.title = *c.title;
  return s;
}

Json studioSettingsJson(const proto_v2::StudioSettings& wire) {
  const char* quality = wire.audioQuality == static_cast<uint8_t>(AudioFormat::opus)         ? "opus"
                        : wire.audioQuality == static_cast<uint8_t>(AudioFormat::pcmFloat32) ? "pcmFloat32"
                                                                                             : "unknown";
  return Json{{"title", wire.title.text()},
              {"audioDelayMs", wire.audioDelayMs},
              {"audioQuality", quality},
              {"broadcastMix", wire.broadcastMix == 0 ? "performer" : "performerGuests"}};
}

LiveSessionMsg liveSessionRequest(uint16_t lr, uint32_t rid, SessionAction action,
                                  std::optional<std::string_view> name, std::string_view resumeId,
                                  std::string_view id) {
  LiveSessionMsg m;
  m.lr = lr;
  m.rid = rid;
  m.action = action;
  if (name) m.name = ProtoStr::of(truncateUtf8(*name, 100));
  if (!resumeId.empty()) m.resumeId = ProtoStr::of(resumeId);
  if (!id.empty()) m.id = ProtoStr::of(id);
  return m;
}

}  // namespace qm::proto_v2::live

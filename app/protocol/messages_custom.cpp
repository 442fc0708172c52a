// Messages whose map reader or payload does not follow the table's regular pattern.

#include <cmath>

#include "protocol/map_util.h"
#include "protocol/messages.h"

namespace qm::protocol {

// ---- ambience ----

std::shared_ptr<const C2S_SelectAmbience> C2S_SelectAmbience::fromMap(const FieldMap& m) {
  auto v = std::make_shared<C2S_SelectAmbience>();
  v->name = mStr(m, "name");
  // Without a label the ambience is shown under its name.
  v->label = mStrOrNull(m, "label").value_or(v->name);
  return v;
}

std::shared_ptr<const S2C_AmbienceState> S2C_AmbienceState::fromMap(const FieldMap& m) {
  auto v = std::make_shared<S2C_AmbienceState>();
  v->trackIndex = static_cast<uint32_t>(mInt(m, "trackIndex"));
  v->selected = mStr(m, "selected");
  if (m.find("entries")) {
    for (const Value& e : *mList(m, "entries", false)) v->entries.push_back(AmbienceEntry::fromMap(mMap(e)));
    return v;
  }
  // The older form: the names in order, and labels by name where they differ.
  const Value* labels = mOpt(m, "labels");
  const FieldMap* labelMap = labels ? &mMap(*labels) : nullptr;
  for (const Value& e : *mList(m, "names", false)) {
    AmbienceEntry entry;
    entry.name = toStr(e);
    const Value* label = labelMap ? labelMap->find(entry.name) : nullptr;
    entry.label = label && !label->isNull() ? toStr(*label) : entry.name;
    v->entries.push_back(std::move(entry));
  }
  return v;
}

// ---- recording preferences: eight f64 without a count ----

namespace {

constexpr size_t kPreferenceCount = 8;

std::optional<std::vector<double>> readPrefs(ByteView payload) {
  WireReader r(payload);
  std::vector<double> values;
  values.reserve(kPreferenceCount);
  for (size_t i = 0; i < kPreferenceCount; ++i) {
    const double d = r.f64();
    if (r.failed() || !std::isfinite(d)) return std::nullopt;
    values.push_back(d);
  }
  if (!r.finished()) return std::nullopt;
  return values;
}

std::vector<double> prefsFromMap(const FieldMap& m) {
  const Value* v = mOpt(m, "values");
  if (!v || v->kind() != Value::Kind::List) throwMissingField("values");
  std::vector<double> out;
  out.reserve(v->asList().size());
  for (const Value& e : v->asList()) out.push_back(toDouble(e));
  return out;
}

}  // namespace

void C2S_SetRecordingPreferences::writePayload(WireWriter& w) const {
  for (double d : values) w.f64(d);
}
std::shared_ptr<const C2S_SetRecordingPreferences> C2S_SetRecordingPreferences::decode(ByteView payload) {
  auto values = readPrefs(payload);
  if (!values) return nullptr;
  auto v = std::make_shared<C2S_SetRecordingPreferences>();
  v->values = std::move(*values);
  return v;
}
std::shared_ptr<const C2S_SetRecordingPreferences> C2S_SetRecordingPreferences::fromMap(const FieldMap& m) {
  auto v = std::make_shared<C2S_SetRecordingPreferences>();
  v->values = prefsFromMap(m);
  return v;
}

void S2C_RecordingPreferences::writePayload(WireWriter& w) const {
  for (double d : values) w.f64(d);
}
std::shared_ptr<const S2C_RecordingPreferences> S2C_RecordingPreferences::decode(ByteView payload) {
  auto values = readPrefs(payload);
  if (!values) return nullptr;
  auto v = std::make_shared<S2C_RecordingPreferences>();
  v->values = std::move(*values);
  return v;
}
std::shared_ptr<const S2C_RecordingPreferences> S2C_RecordingPreferences::fromMap(const FieldMap& m) {
  auto v = std::make_shared<S2C_RecordingPreferences>();
  v->values = prefsFromMap(m);
  return v;
}

}  // namespace qm::protocol

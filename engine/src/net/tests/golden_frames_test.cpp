// Every golden frame shared with the app's codec: our encoder must give the engine-to-app bytes,
// our decoder the app-to-engine fields. Also the per-decoder length table built from them.

#include "golden_frames.h"
#include "messages_json.h"
#include "net/messages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

namespace {

using daw::wire::Bytes;
using nlohmann::json;

const std::string kEngineFile = std::string(QM_TESTDATA_DIR) + "/protocol/engine_frames.tsv";
const std::string kAppFile = std::string(QM_TESTDATA_DIR) + "/protocol/app_frames.tsv";

// Where the app's codec names a field differently: {message, their name} -> our name.
const std::map<std::pair<std::string, std::string>, std::string> kFieldAliases = {};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The packed room byte of a workflow take, should the other side name it as one number.
void splitRoomByte(json& j) {
    if (j.is_array()) {
        for (auto& e : j) splitRoomByte(e);
        return;
    }
    if (!j.is_object()) return;
    for (const char* key : {"room", "roomByte"}) {
        if (j.contains(key) && j[key].is_number_integer()) {
            const int room = j[key].get<int>();
            j["roomOverride"] = (room & 0x80) != 0;
            j["roomBakeStatus"] = room & 0x7F;
            j.erase(key);
        }
    }
    for (auto& [key, value] : j.items()) splitRoomByte(value);
}

// Renames keys to ours (an alias, else a key that differs only in letter case) and nests the
// fields of an inline record when the other side wrote them flat.
json mapFields(const std::string& message, const json& theirs, const json& ours) {
    if (!theirs.is_object() || !ours.is_object()) return theirs;
    json out = json::object();
    for (const auto& [key, value] : theirs.items()) {
        std::string name = key;
        if (auto it = kFieldAliases.find({message, key}); it != kFieldAliases.end()) {
            name = it->second;
        } else if (!ours.contains(key)) {
            for (const auto& [o, unused] : ours.items()) {
                if (lower(o) == lower(key)) name = o;
            }
        }
        out[name] = ours.contains(name) ? mapFields(message, value, ours[name]) : value;
    }
    for (const auto& [o, inner] : ours.items()) {
        if (!inner.is_object() || out.contains(o)) continue;
        json nested = json::object();
        for (const auto& [k, unused] : inner.items()) {
            if (out.contains(k) && !ours.contains(k)) {
                nested[k] = out[k];
                out.erase(k);
            }
        }
        if (!nested.empty()) out[o] = nested;
    }
    return out;
}

// Every member the expected value names must match; numbers compare by value.
bool sameValue(const json& expected, const json& actual, std::string& where) {
    if (expected.is_number() && actual.is_number()) {
        if (expected.is_number_float() || actual.is_number_float()) return expected.get<double>() == actual.get<double>();
        if (expected.is_number_unsigned() && actual.is_number_unsigned()) return expected.get<std::uint64_t>() == actual.get<std::uint64_t>();
        return expected.get<std::int64_t>() == actual.get<std::int64_t>();
    }
    if (expected.is_object()) {
        if (!actual.is_object()) return false;
        for (const auto& [key, value] : expected.items()) {
            if (!actual.contains(key)) {
                where = key + " missing";
                return false;
            }
            if (!sameValue(value, actual.at(key), where)) {
                where = key + (where.empty() ? "" : "." + where);
                return false;
            }
        }
        return true;
    }
    if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!sameValue(expected[i], actual[i], where)) {
                where = "[" + std::to_string(i) + "]" + where;
                return false;
            }
        }
        return true;
    }
    return expected == actual;
}

void checkVector(const golden::Vector& v, bool ownFile) {
    SCOPED_TRACE(v.file + ":" + std::to_string(v.line) + " " + v.name);
    json theirs = json::parse(v.fieldsJson);
    splitRoomByte(theirs);
    const auto dir = daw::wire::messageDirection(v.type);
    const json fields = mapFields(v.name, theirs, daw::wire::json_view::defaultFields(v.type));

    // App-to-engine writers always write every optional tail field, so only full vectors re-encode.
    const bool complete = fields.size() == daw::wire::json_view::fieldNames(v.type).size();
    if (dir == daw::wire::Direction::EngineToApp || dir == daw::wire::Direction::Both || (ownFile && complete)) {
        Bytes frame;
        std::string error;
        ASSERT_TRUE(daw::wire::json_view::encodeFromJson(v.type, fields, frame, error)) << error;
        EXPECT_EQ(frame, v.frame);
    }
    if (dir == daw::wire::Direction::AppToEngine || dir == daw::wire::Direction::Both) {
        std::uint8_t type = 0;
        const std::uint8_t* payload = nullptr;
        std::size_t length = 0;
        ASSERT_TRUE(daw::wire::parseFrame(v.frame.data(), v.frame.size(), type, payload, length));
        EXPECT_EQ(type, v.type);
        json decoded;
        ASSERT_TRUE(daw::wire::json_view::decodeToJson(type, payload, length, decoded));
        std::string where;
        EXPECT_TRUE(sameValue(fields, decoded, where)) << where << "\nexpected " << fields.dump() << "\ndecoded  "
                                                       << decoded.dump();
    }
}

TEST(GoldenFrames, EngineVectorsCoverEveryMessageAndMatch) {
    const auto vectors = golden::load(kEngineFile);
    ASSERT_FALSE(vectors.empty()) << kEngineFile;
    std::set<std::uint8_t> covered;
    for (const auto& v : vectors) {
        ASSERT_TRUE(v.known) << v.name;
        covered.insert(v.type);
        checkVector(v, true);
    }
    for (int id = 0; id < 256; ++id) {
        if (daw::wire::isAssignedType(static_cast<std::uint8_t>(id))) {
            EXPECT_TRUE(covered.count(static_cast<std::uint8_t>(id))) << daw::wire::messageTypeName(static_cast<std::uint8_t>(id));
        }
    }
}

TEST(GoldenFrames, AppVectorsMatchWhereKnown) {
    const auto vectors = golden::load(kAppFile);
    if (vectors.empty()) GTEST_SKIP() << "no app vectors yet: " << kAppFile;
    for (const auto& v : vectors) {
        if (v.known) checkVector(v, false);
    }
}

// A valid payload of every decoder, taken from the first golden vector of each message: one
// byte less or one byte more must be refused.
TEST(Decoders, RefuseOneByteShortAndOneByteLong) {
    std::map<std::uint8_t, Bytes> samples;
    for (const auto& v : golden::load(kEngineFile)) {
        if (v.known && !samples.count(v.type)) samples[v.type] = Bytes(v.frame.begin() + 5, v.frame.end());
    }
    int decoders = 0;
    for (int id = 0; id < 256; ++id) {
        const auto type = static_cast<std::uint8_t>(id);
        const auto rule = daw::wire::inboundPayloadRule(type);
        if (rule == daw::wire::InboundPayload::NoHandler) continue;
        SCOPED_TRACE(std::string(daw::wire::messageTypeName(type)));
        ASSERT_TRUE(samples.count(type));
        Bytes payload = samples[type];
        EXPECT_TRUE(daw::wire::checkInboundPayload(type, payload.data(), payload.size()));
        Bytes longer = payload;
        longer.push_back(0);
        if (rule == daw::wire::InboundPayload::NotRead) {
            EXPECT_TRUE(daw::wire::checkInboundPayload(type, longer.data(), longer.size()));
            continue;
        }
        ++decoders;
        EXPECT_FALSE(daw::wire::checkInboundPayload(type, longer.data(), longer.size()));
        if (payload.empty()) continue;
        // The last optional byte of a source-take start may be left out.
        const bool shortIsValid = type == daw::wire::typeId(daw::wire::MessageType::C2S_FoleySourceTakeStart);
        EXPECT_EQ(daw::wire::checkInboundPayload(type, payload.data(), payload.size() - 1), shortIsValid);
    }
    EXPECT_EQ(decoders, 129 + 7);
}

}  // namespace

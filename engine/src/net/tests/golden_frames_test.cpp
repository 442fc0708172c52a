// Every golden frame shared with the app's codec: our encoder must give the engine-to-app bytes,
// our decoder the app-to-engine fields. Also the per-decoder length table built from them.

#include "golden_frames.h"
#include "messages_json.h"
#include "net/messages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string_view>

namespace {

using daw::wire::Bytes;
using nlohmann::json;

const std::string kEngineFile = std::string(QM_TESTDATA_DIR) + "/protocol/engine_frames.tsv";
const std::string kAppFile = std::string(QM_TESTDATA_DIR) + "/protocol/app_frames.tsv";

// Where the app's codec names a field differently: {message, their name} -> our name.
const std::map<std::pair<std::string, std::string>, std::string> kFieldAliases = {};

// Blobs that the app's map form holds as their UTF-8 text; our JSON view has bytes as hex.
const std::set<std::pair<std::string, std::string>> kTextBlobs = {
    {"C2S_LiveSessionArchive", "json"}, {"S2C_LiveSessionArchive", "json"},
    {"C2S_SetMidiProject", "json"},     {"S2C_MidiProject", "json"}};

// Optional tails that the app reads and writes but the engine never sends, with their size:
// our frame is the app's without them.
const std::map<std::pair<std::string, std::string>, std::size_t> kAppOnlyTails = {
    {{"S2C_RoomBlockList", "authoritative"}, 1}};

std::string textField(const json& fields, const char* key) {
    return fields.contains(key) && fields[key].is_string() ? fields[key].get<std::string>() : std::string();
}

bool notAnAssetId(const json& fields) {
    const std::string id = textField(fields, "assetId");
    return id.empty() || !daw::wire::isIdentifier(id);
}

bool notWholeSamples(const json& fields) { return textField(fields, "pcmFloat32").size() % 8 != 0; }

bool errorWithSeparator(const json& fields) {
    return textField(fields, "error").find_first_of("/\\") != std::string::npos;
}

bool notATokenText(const json& fields) {
    const std::string token = textField(fields, "token");
    if (token.size() > 256) return true;
    for (const char c : token) {
        if (c < 0x21 || c > 0x7E) return true;
    }
    return false;
}

// Values the app's codec takes while the engine refuses them by a rule of its own (the bytes
// agree): such an app vector must be refused here, for exactly this reason.
struct OwnRule {
    std::string_view message;
    bool (*applies)(const json& fields);
    std::string_view why;
};
const OwnRule kOwnRules[] = {
    {"C2S_FoleyProgramAssetBegin", notAnAssetId, "assetId must be non-empty identifier text"},
    {"C2S_FoleyProgramAssetChunk", notWholeSamples, "pcmFloat32 must hold whole 32-bit samples"},
    {"S2C_FoleyProgramAssetResult", errorWithSeparator, "an error text with a path separator is never sent"},
    {"C2S_SetServerSessionToken", notATokenText, "the token must be at most 256 printable ASCII bytes, no space"},
};

const OwnRule* ownRuleFor(const std::string& message, const json& fields) {
    for (const OwnRule& rule : kOwnRules) {
        if (rule.message == message && rule.applies(fields)) return &rule;
    }
    return nullptr;
}

// The app's fields in our JSON view; app-only tails are taken out and their size returned.
json fromAppForm(const std::string& message, const json& theirs, std::size_t& tailBytes) {
    json out = theirs;
    for (const auto& [key, value] : theirs.items()) {
        if (kTextBlobs.count({message, key}) && value.is_string()) {
            const std::string text = value.get<std::string>();
            static const char* digits = "0123456789abcdef";
            std::string hex;
            for (const unsigned char c : text) {
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            out[key] = hex;
        } else if (auto it = kAppOnlyTails.find({message, key}); it != kAppOnlyTails.end()) {
            tailBytes += it->second;
            out.erase(key);
        }
    }
    return out;
}

// The frame without its last n payload bytes.
Bytes withoutTail(Bytes frame, std::size_t n) {
    if (n == 0 || frame.size() < 5 + n) return frame;
    frame.resize(frame.size() - n);
    const auto length = static_cast<std::uint32_t>(frame.size() - 5);
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return frame;
}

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
    std::size_t tailBytes = 0;
    if (!ownFile) theirs = fromAppForm(v.name, theirs, tailBytes);
    const auto dir = daw::wire::messageDirection(v.type);
    const json fields = mapFields(v.name, theirs, daw::wire::json_view::defaultFields(v.type));

    if (const OwnRule* rule = ownFile ? nullptr : ownRuleFor(v.name, theirs)) {
        SCOPED_TRACE(std::string("refused here: ") + std::string(rule->why));
        if (dir == daw::wire::Direction::EngineToApp) {
            Bytes frame;
            std::string error;
            ASSERT_TRUE(daw::wire::json_view::encodeFromJson(v.type, fields, frame, error)) << error;
            EXPECT_TRUE(frame.empty());
        } else {
            std::uint8_t type = 0;
            const std::uint8_t* payload = nullptr;
            std::size_t length = 0;
            ASSERT_TRUE(daw::wire::parseFrame(v.frame.data(), v.frame.size(), type, payload, length));
            json decoded;
            EXPECT_FALSE(daw::wire::json_view::decodeToJson(type, payload, length, decoded));
        }
        return;
    }

    // App-to-engine writers always write every optional tail field, so only full vectors re-encode.
    const bool complete = fields.size() == daw::wire::json_view::fieldNames(v.type).size();
    if (dir == daw::wire::Direction::EngineToApp || dir == daw::wire::Direction::Both || (ownFile && complete)) {
        Bytes frame;
        std::string error;
        ASSERT_TRUE(daw::wire::json_view::encodeFromJson(v.type, fields, frame, error)) << error;
        EXPECT_EQ(frame, withoutTail(v.frame, tailBytes));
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
    // The app's vectors are part of the tree: a missing or empty file is a failure, not a skip.
    ASSERT_FALSE(vectors.empty()) << "no app vectors in " << kAppFile;
    for (const auto& v : vectors) {
        if (!v.known) continue;
        try {
            checkVector(v, false);
        } catch (const std::exception& e) {
            ADD_FAILURE() << v.file << ":" << v.line << " " << v.name << ": " << e.what();
        }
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
    EXPECT_EQ(decoders, 129 + 7 + 3);
}

}  // namespace

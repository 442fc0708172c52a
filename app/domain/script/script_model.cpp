#include "script/script_model.h"

#include <array>
#include <utility>

namespace qm::script {
namespace {

struct Row {
    const char* member;
    const char* id;
};

template <typename E, size_t N>
struct Table {
    const char* typeName;
    std::array<Row, N> rows;
    std::string identifier(E v) const { return rows[static_cast<size_t>(v)].id; }
    std::string text(E v) const { return std::string(typeName) + "." + rows[static_cast<size_t>(v)].member; }
    std::optional<E> from(const std::string& id) const {
        for (size_t i = 0; i < N; ++i) {
            if (id == rows[i].id) return static_cast<E>(i);
        }
        return std::nullopt;
    }
};

const Table<ScriptCueType, 4> kCue{"ScriptCueType", {{{"dialogue", "dialogue"}, {"pause", "pause"}, {"breath", "breath"}, {"mood", "mood"}}}};
const Table<FormatType, 7> kFormat{"FormatType",
                                   {{{"audioScript", "audio-script"},
                                     {"streamOfConsciousness", "stream-of-consciousness"},
                                     {"pureDialogue", "pure-dialogue"},
                                     {"novelChapter", "novel-chapter"},
                                     {"shortStory", "short-story"},
                                     {"poetry", "poetry"},
                                     {"freeform", "freeform"}}}};
const Table<POVType, 4> kPov{"POVType",
                             {{{"secondPerson", "second-person"},
                               {"firstPerson", "first-person"},
                               {"thirdPersonLimited", "third-person-limited"},
                               {"thirdPersonOmniscient", "third-person-omniscient"}}}};
const Table<PrimaryGenre, 3> kGenre{"PrimaryGenre",
                                    {{{"romance", "romance"}, {"horrorMystery", "horror-mystery"}, {"generalCreative", "general-creative"}}}};
const Table<GenderType, 5> kGender{"GenderType",
                                   {{{"male", "male"}, {"female", "female"}, {"nonBinary", "non-binary"}, {"unspecified", "unspecified"}, {"any", "any"}}}};
const Table<OrientationType, 6> kOrientation{"OrientationType",
                                             {{{"straight", "straight"},
                                               {"gayMlm", "gay-mlm"},
                                               {"lesbianWlw", "lesbian-wlw"},
                                               {"bisexual", "bisexual"},
                                               {"queer", "queer"},
                                               {"asexualRomantic", "asexual-romantic"}}}};
const Table<ListenerDynamic, 4> kListener{"ListenerDynamic",
                                          {{{"passiveReceiving", "passive-receiving"},
                                            {"activeVocal", "active-vocal"},
                                            {"shyReluctant", "shy-reluctant"},
                                            {"resistantDefiant", "resistant-defiant"}}}};
const Table<IntensityTier, 7> kIntensity{"IntensityTier",
                                         {{{"level1", "level1"},
                                           {"level2", "level2"},
                                           {"level3", "level3"},
                                           {"level4", "level4"},
                                           {"level5", "level5"},
                                           {"darkThriller", "dark-thriller"},
                                           {"darkHorror", "dark-horror"}}}};

}  // namespace

std::string cueIcon(ScriptCueType type) {
    switch (type) {
        case ScriptCueType::dialogue: return "\xE2\x8F\xB3";                 // hourglass
        case ScriptCueType::pause: return "\xE2\x8F\xB1\xEF\xB8\x8F";        // stopwatch + emoji variation selector
        case ScriptCueType::breath: return "\xF0\x9F\x92\xA8";               // dash
        case ScriptCueType::mood: return "\xF0\x9F\x8E\xAD";                 // performing arts
    }
    return {};
}

#define QM_SCRIPT_ENUM_IMPL(E, table)                                            \
    std::string identifier(E value) { return table.identifier(value); }         \
    std::string enumText(E value) { return table.text(value); }                 \
    std::optional<E> from##E##Identifier(const std::string& id) { return table.from(id); }
QM_SCRIPT_ENUM_IMPL(ScriptCueType, kCue)
QM_SCRIPT_ENUM_IMPL(FormatType, kFormat)
QM_SCRIPT_ENUM_IMPL(POVType, kPov)
QM_SCRIPT_ENUM_IMPL(PrimaryGenre, kGenre)
QM_SCRIPT_ENUM_IMPL(GenderType, kGender)
QM_SCRIPT_ENUM_IMPL(OrientationType, kOrientation)
QM_SCRIPT_ENUM_IMPL(ListenerDynamic, kListener)
QM_SCRIPT_ENUM_IMPL(IntensityTier, kIntensity)
#undef QM_SCRIPT_ENUM_IMPL

}  // namespace qm::script

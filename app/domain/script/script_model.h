#pragma once
// Values of a parsed spoken script (segments, cues, line parts) and the identifiers under which
// the assistants' creative configuration stores its choices.

#include <optional>
#include <string>
#include <vector>

namespace qm::script {

struct ScriptSegment {
    int id = 0;
    std::string text;
    int wordCount = 0;

    // The word count stays as it was: the parser uses it to renumber and join segments.
    ScriptSegment copyWith(std::string newText, std::optional<int> newId = {}) const { return {newId.value_or(id), std::move(newText), wordCount}; }
    bool operator==(const ScriptSegment&) const = default;
    std::string toString() const { return "ScriptSegment(" + std::to_string(id) + ", \"" + text + "\", " + std::to_string(wordCount) + ")"; }
};

enum class ScriptCueType { dialogue, pause, breath, mood };

std::string cueIcon(ScriptCueType type);

struct ScriptCue {
    ScriptCueType type;
    std::string rawText;
    std::string label;
    std::string icon;
    static ScriptCue make(ScriptCueType type, std::string rawText, std::string label) {
        return {type, std::move(rawText), std::move(label), cueIcon(type)};
    }
    bool operator==(const ScriptCue&) const = default;
};

struct CueTextPart {
    std::optional<std::string> text;
    std::optional<ScriptCue> cue;
    bool operator==(const CueTextPart&) const = default;
};

enum class FormatType { audioScript, streamOfConsciousness, pureDialogue, novelChapter, shortStory, poetry, freeform };
enum class POVType { secondPerson, firstPerson, thirdPersonLimited, thirdPersonOmniscient };
enum class PrimaryGenre { romance, horrorMystery, generalCreative };
enum class GenderType { male, female, nonBinary, unspecified, any };
enum class OrientationType { straight, gayMlm, lesbianWlw, bisexual, queer, asexualRomantic };
enum class ListenerDynamic { passiveReceiving, activeVocal, shyReluctant, resistantDefiant };
enum class IntensityTier { level1, level2, level3, level4, level5, darkThriller, darkHorror };

// Persisted identifiers and "Type.member" texts; the lookup gives none for an unknown identifier.
template <typename E>
struct EnumInfo;

#define QM_SCRIPT_ENUM_API(E)                          \
    std::string identifier(E value);                   \
    std::string enumText(E value);                     \
    std::optional<E> from##E##Identifier(const std::string& id);
QM_SCRIPT_ENUM_API(ScriptCueType)
QM_SCRIPT_ENUM_API(FormatType)
QM_SCRIPT_ENUM_API(POVType)
QM_SCRIPT_ENUM_API(PrimaryGenre)
QM_SCRIPT_ENUM_API(GenderType)
QM_SCRIPT_ENUM_API(OrientationType)
QM_SCRIPT_ENUM_API(ListenerDynamic)
QM_SCRIPT_ENUM_API(IntensityTier)
#undef QM_SCRIPT_ENUM_API

}  // namespace qm::script

#pragma once
// The drum step sequencer: a drum map of sixteen pads and patterns of 16 rows by 16 or 32 steps,
// their edits, their JSON under the project's "sq" and the rendering of a pattern to notes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::midi {

struct MidiNote;

inline constexpr int kStepRows = 16;

struct StepPad {
    int note = 36;
    std::string name;
    std::string samplePath;
    double gainDb = 0.0;
    double tune = 0.0;
    int choke = 0;
    bool gate = false;

    bool hasSample() const { return !samplePath.empty(); }
    StepPad copyWith(std::optional<int> note = {}, std::optional<std::string> name = {}, std::optional<std::string> samplePath = {},
                     std::optional<double> gainDb = {}, std::optional<double> tune = {}, std::optional<int> choke = {},
                     std::optional<bool> gate = {}) const;
    StepPad withoutSample() const;
    bool operator==(const StepPad&) const = default;
};

const std::vector<StepPad>& defaultDrumMap();

class StepPattern {
public:
    StepPattern(std::int64_t id, std::string name, int steps = 16, std::int64_t stepTicks = 240, int swing = 0,
                std::vector<int> cells = {}, std::vector<int> chances = {}, std::vector<int> ratchets = {});

    std::int64_t id() const { return id_; }
    const std::string& name() const { return name_; }
    int steps() const { return steps_; }
    std::int64_t stepTicks() const { return stepTicks_; }
    int swing() const { return swing_; }
    const std::vector<int>& cells() const { return cells_; }
    const std::vector<int>& chances() const { return chances_; }
    const std::vector<int>& ratchets() const { return ratchets_; }
    int hitCount() const;

    bool isOn(int row, int step) const { return cells_[row * steps_ + step] > 0; }
    StepPattern withCell(int row, int step, int velocity) const;
    StepPattern withStepFx(int row, int step, std::optional<int> chance, std::optional<int> ratchet) const;
    StepPattern paintedStep(int row, int step, int chance, int ratchet, int velocity) const;
    StepPattern withSteps(int steps) const;
    StepPattern withId(std::int64_t id, std::string name) const;
    StepPattern copyWith(std::optional<std::string> name = {}, std::optional<std::int64_t> stepTicks = {},
                         std::optional<int> swing = {}, std::optional<std::vector<int>> cells = {},
                         std::optional<std::vector<int>> chances = {}, std::optional<std::vector<int>> ratchets = {}) const;
    bool operator==(const StepPattern&) const = default;

private:
    bool inGrid(int row, int step) const { return row >= 0 && row < kStepRows && step >= 0 && step < steps_; }
    std::int64_t id_;
    std::string name_;
    int steps_;
    std::int64_t stepTicks_;
    int swing_;
    std::vector<int> cells_, chances_, ratchets_;
};

struct StepSequencerData {
    std::vector<StepPad> pads = defaultDrumMap();
    std::vector<StepPattern> patterns;
    std::int64_t nextPatternId = 1;

    bool isDefault() const { return patterns.empty() && pads == defaultDrumMap(); }
    StepSequencerData copyWith(std::optional<std::vector<StepPad>> pads = {}, std::optional<std::vector<StepPattern>> patterns = {},
                               std::optional<std::int64_t> nextPatternId = {}) const;
    nlohmann::ordered_json toJson() const;
    static StepSequencerData fromJson(const nlohmann::json& value);
    bool operator==(const StepSequencerData&) const = default;
};

std::vector<MidiNote> renderPatternNotes(const StepPattern& pattern, const std::vector<StepPad>& pads, std::int64_t firstNoteId);

}  // namespace qm::midi

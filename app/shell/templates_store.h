#pragma once
// Project templates and instrument presets ("sounds"): the built-in lists and the user's own,
// kept as JSON files in the data folder's "templates" and "presets" folders. Files are written
// to a temporary file beside them and renamed, so a failed save never replaces a good file.

#include "midi/midi_model.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace qm::shell {

struct ProjectTemplate {
    QString id;  // the file's path for a user template
    QString name;
    QString description;
    std::function<midi::MidiProjectPtr()> build;
    bool user = false;
};

struct InstrumentPreset {
    QString name;
    QString kind;  // "synth", "ambient", "drums", "kit"
    int synth = 0;
    QString style;
    QString follow = QStringLiteral("free");
    std::vector<midi::DrumPad> pads;
    bool user = false;
};

const std::vector<ProjectTemplate>& builtInTemplates();
const std::vector<InstrumentPreset>& builtInInstrumentPresets();
// The line under a preset's name: what kind of sound it is.
QString presetDescription(const InstrumentPreset& preset);
// The trimmed name with every character other than letters, digits, space, ".", "_" and "-"
// replaced by "_".
QString safeFileName(const QString& name);

// Sorted by name ignoring case; empty when the folder is missing; unreadable files skipped.
std::vector<ProjectTemplate> loadUserTemplates(const std::filesystem::path& folder);
std::vector<InstrumentPreset> loadUserPresets(const std::filesystem::path& folder);
// Throw std::runtime_error on a blank name or a failed write.
std::filesystem::path saveUserTemplate(const std::filesystem::path& folder, const QString& name, const midi::MidiProject& project);
std::filesystem::path saveUserPreset(const std::filesystem::path& folder, const InstrumentPreset& preset);
void deleteUserTemplate(const ProjectTemplate& t);
void deleteUserPreset(const std::filesystem::path& folder, const InstrumentPreset& preset);
std::filesystem::path userTemplateFile(const std::filesystem::path& folder, const QString& name);
std::filesystem::path userPresetFile(const std::filesystem::path& folder, const QString& name);

}  // namespace qm::shell

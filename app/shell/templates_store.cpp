#include "shell/templates_store.h"

#include <QCollator>
#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::shell {

namespace fs = std::filesystem;

namespace {

midi::MidiProjectPtr projectWith(const std::vector<std::pair<std::string, std::string>>& tracks) {
    return midi::MidiProject::empty()->copyWith([&](midi::MidiProject& p) {
        for (const auto& [name, slot] : tracks) {
            auto track = std::make_shared<midi::MidiTrack>(p.nextId++, name);
            track->slotId = slot;
            p.tracks.push_back(track);
        }
    });
}

void writeAtomically(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + ec.message());
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), qint64(text.size())) != qint64(text.size()) || !out.commit())
        throw std::runtime_error("cannot write " + file.string() + ": " + out.errorString().toStdString());
}

std::optional<nlohmann::json> readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    return doc;
}

std::vector<fs::path> filesEndingWith(const fs::path& folder, const std::string& suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(entry.path());
    }
    return out;
}

template <class T>
void sortByName(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.name.compare(b.name, Qt::CaseInsensitive) < 0; });
}

QString text(const nlohmann::json& doc, const char* key, const QString& fallback = {}) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

std::string blankRefused(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) throw std::runtime_error("a blank name is not saved");
    return trimmed.toStdString();
}

}  // namespace

const std::vector<ProjectTemplate>& builtInTemplates() {
    static const std::vector<ProjectTemplate> list = {
        {"song", "Song sketch", "Drums, bass and keys with a four-bar loop to build on.",
         [] { return projectWith({{"Drums", "drums"}, {"Bass", "synth"}, {"Keys", "synth"}}); }, false},
        {"beat", "Beat maker", "A drum machine track with a four-bar beat; load your own samples on the pads.",
         [] { return projectWith({{"Drum machine", "drums"}}); }, false},
        {"ambient", "Ambient session", "An ambient generator track with a slow two-chord pad to play over.",
         [] { return projectWith({{"Ambient", "ambient"}}); }, false},
        {"empty", "One MIDI track", "A single empty MIDI track, ready to record.", [] { return projectWith({{"MIDI 1", "synth"}}); }, false},
    };
    return list;
}

const std::vector<InstrumentPreset>& builtInInstrumentPresets() {
    static const std::vector<InstrumentPreset> list = [] {
        std::vector<InstrumentPreset> out;
        const char* synths[] = {"Soft Keys", "Warm Pad", "Pluck", "Bass", "Lead"};
        for (int i = 0; i < 5; ++i) out.push_back({synths[i], "synth", i, {}, "free", {}, false});
        const std::pair<const char*, const char*> ambient[] = {{"Ambient: Deep space", "deep-space"},
                                                               {"Ambient: Deep trance", "deep-trance"},
                                                               {"Ambient: Ethereal bloom", "ethereal-bloom"},
                                                               {"Ambient: Warm dawn", "warm-dawn"}};
        for (const auto& [name, style] : ambient) out.push_back({name, "ambient", 1, style, "free", {}, false});
        out.push_back({"Ambient: follows my chords", "ambient", 1, "deep-space", "chords", {}, false});
        out.push_back({"Drum machine", "drums", 0, {}, "free", {}, false});
        return out;
    }();
    return list;
}

QString presetDescription(const InstrumentPreset& preset) {
    if (preset.kind == "synth") return QStringLiteral("Built-in synth");
    if (preset.kind == "ambient") return QStringLiteral("Ambient generator");
    if (preset.kind == "kit") {
        const auto n = preset.pads.size();
        return QStringLiteral("Drum machine with %1 sample pad%2").arg(n).arg(n == 1 ? "" : "s");
    }
    return QStringLiteral("Built-in drum kit");
}

QString safeFileName(const QString& name) {
    QString out = name.trimmed();
    for (QChar& c : out) {
        if (!(c.isLetterOrNumber() || c == ' ' || c == '.' || c == '_' || c == '-')) c = '_';
    }
    return out;
}

fs::path userTemplateFile(const fs::path& folder, const QString& name) {
    return folder / "templates" / (safeFileName(name) + ".template.json").toStdString();
}
fs::path userPresetFile(const fs::path& folder, const QString& name) {
    return folder / "presets" / (safeFileName(name) + ".preset.json").toStdString();
}

std::vector<ProjectTemplate> loadUserTemplates(const fs::path& folder) {
    std::vector<ProjectTemplate> out;
    for (const auto& file : filesEndingWith(folder / "templates", ".template.json")) {
        const auto doc = readJson(file);
        if (!doc || !doc->contains("project") || !(*doc)["project"].is_object()) continue;
        const auto decoded = midi::MidiProject::fromJson((*doc)["project"]);
        if (!decoded.ok()) continue;
        const auto project = decoded.project;
        out.push_back({QString::fromStdString(file.string()), text(*doc, "name", QString::fromStdString(file.stem().stem().string())), {},
                       [project] { return project; }, true});
    }
    sortByName(out);
    return out;
}

std::vector<InstrumentPreset> loadUserPresets(const fs::path& folder) {
    std::vector<InstrumentPreset> out;
    for (const auto& file : filesEndingWith(folder / "presets", ".preset.json")) {
        const auto doc = readJson(file);
        if (!doc) continue;
        InstrumentPreset p;
        p.name = text(*doc, "name");
        p.kind = text(*doc, "kind", "synth");
        p.synth = doc->value("synth", 0);
        p.style = text(*doc, "style");
        p.follow = text(*doc, "follow", "free");
        p.user = true;
        if (doc->contains("pads") && (*doc)["pads"].is_array()) {
            for (const auto& pad : (*doc)["pads"]) {
                try {
                    if (auto decoded = midi::DrumPad::fromJson(pad)) p.pads.push_back(*decoded);
                } catch (const std::exception&) {
                    // a malformed pad is left out
                }
            }
        }
        if (!p.name.isEmpty()) out.push_back(std::move(p));
    }
    sortByName(out);
    return out;
}

fs::path saveUserTemplate(const fs::path& folder, const QString& name, const midi::MidiProject& project) {
    nlohmann::ordered_json doc;
    doc["name"] = blankRefused(name);
    doc["project"] = project.toJson();
    const fs::path file = userTemplateFile(folder, name);
    writeAtomically(file, doc.dump(2));
    return file;
}

fs::path saveUserPreset(const fs::path& folder, const InstrumentPreset& preset) {
    nlohmann::ordered_json doc;
    doc["name"] = blankRefused(preset.name);
    doc["kind"] = preset.kind.toStdString();
    doc["synth"] = preset.synth;
    doc["style"] = preset.style.toStdString();
    doc["follow"] = preset.follow.toStdString();
    doc["pads"] = nlohmann::ordered_json::array();
    for (const auto& pad : preset.pads) doc["pads"].push_back(pad.toJson());
    const fs::path file = userPresetFile(folder, preset.name);
    writeAtomically(file, doc.dump(2));
    return file;
}

void deleteUserTemplate(const ProjectTemplate& t) {
    std::error_code ec;
    fs::remove(t.id.toStdString(), ec);
    if (ec) throw std::runtime_error("cannot delete " + t.id.toStdString() + ": " + ec.message());
}

void deleteUserPreset(const fs::path& folder, const InstrumentPreset& preset) {
    std::error_code ec;
    const auto file = userPresetFile(folder, preset.name);
    fs::remove(file, ec);
    if (ec) throw std::runtime_error("cannot delete " + file.string() + ": " + ec.message());
}

}  // namespace qm::shell

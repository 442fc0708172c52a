#pragma once
// The templates and presets dialog: adds a template's tracks to the MIDI arrangement as one
// undoable step, saves the arrangement as a template, sets a MIDI track's sound from a preset
// and saves a track's sound; the user's own entries can be deleted.

#include "history/history_manager.h"
#include "shell/templates_store.h"
#include "state/provider.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QVBoxLayout;
class QmDialogRoute;

namespace qm::shell {

// What the dialog uses of the MIDI arrangement.
class MidiArrangement {
public:
    virtual ~MidiArrangement() = default;
    virtual midi::MidiProjectPtr project() const = 0;
    // One undoable step: an empty arrangement becomes the project, else its tracks are added.
    virtual void merge(const midi::MidiProjectPtr& project, const std::string& label) = 0;
    virtual void useBuiltIn(std::int64_t track, int preset, bool ambient, bool drums) = 0;
    virtual void setAmbientOptions(std::int64_t track, const std::optional<std::string>& style, const std::string& follow) = 0;
    virtual void setDrumPad(const midi::DrumPad& pad) = 0;
    virtual int currentSynthPreset() const = 0;
    // Reports every change of the arrangement.
    std::function<void()> changed;
};

// The arrangement the studio keeps in memory, its steps on the edit history.
class MemoryArrangement : public MidiArrangement {
public:
    explicit MemoryArrangement(std::shared_ptr<history::HistoryManager> history) : history_(std::move(history)) {}
    midi::MidiProjectPtr project() const override { return project_; }
    void merge(const midi::MidiProjectPtr& project, const std::string& label) override;
    void useBuiltIn(std::int64_t track, int preset, bool ambient, bool drums) override;
    void setAmbientOptions(std::int64_t, const std::optional<std::string>&, const std::string&) override {}
    void setDrumPad(const midi::DrumPad& pad) override;
    int currentSynthPreset() const override { return synthPreset_; }

private:
    void step(const std::string& label, midi::MidiProjectPtr next);
    std::shared_ptr<history::HistoryManager> history_;
    midi::MidiProjectPtr project_ = midi::MidiProject::empty();
    int synthPreset_ = 0;
};

// The studio's MIDI arrangement, on the app's edit history.
extern const state::Provider<std::shared_ptr<MidiArrangement>> midiArrangementProvider;

class TemplatesDialog : public QWidget {
    Q_OBJECT
public:
    TemplatesDialog(MidiArrangement& arrangement, std::filesystem::path dataFolder, QWidget* parent = nullptr);
    QString status() const;
    void saveTemplate();
    void savePreset();
    void applyPreset(const InstrumentPreset& preset);
    void useTemplate(const ProjectTemplate& t);

private:
    void reload();
    void rebuild();
    void setStatus(const QString& text);
    void askName(const QString& prompt, const QString& initial, std::function<void(QString)> then);
    void confirmReplace(const std::filesystem::path& file, const QString& name, std::function<void()> then);

    MidiArrangement& arrangement_;
    std::filesystem::path dataFolder_;
    std::optional<std::filesystem::path> folder_;
    std::vector<ProjectTemplate> userTemplates_;
    std::vector<InstrumentPreset> userPresets_;
    std::optional<std::int64_t> selectedTrack_;
    QLabel* status_ = nullptr;
    QVBoxLayout* templates_ = nullptr;
    QVBoxLayout* presets_ = nullptr;
    QComboBox* tracks_ = nullptr;
};

QmDialogRoute* showTemplatesDialog(QWidget* context, MidiArrangement& arrangement, const std::filesystem::path& dataFolder);

}  // namespace qm::shell

#pragma once
// The "Find Spoken Words" dialog over the find-spoken controller: a query field, the exact-match
// switch, the controller's status and the buttons that find and step through the matches.

#include "projects/find_spoken.h"

#include "ui/kit/qm_dialogs.h"

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QmButton;

namespace qm::projects {

// The last search, kept while the app runs.
FindSpokenMemory& findSpokenMemory();

// The clips of all tracks, track after track, and the transcripts, as the app state holds them now.
struct SpokenSource {
    std::function<std::vector<protocol::ClipDto>()> clips;
    std::function<SpokenTranscripts()> transcripts;
};

class FindSpokenDialog : public QmDialog {
    Q_OBJECT
public:
    FindSpokenDialog(SpokenSource source, std::function<void(std::int64_t)> select, std::function<void()> close, QWidget* parent = nullptr);
    ~FindSpokenDialog() override;

    QLineEdit* field() const { return field_; }
    QCheckBox* exactBox() const { return exact_; }
    QLabel* statusLabel() const { return status_; }
    QmButton* button(const QString& label) const;
    FindSpokenController& controller() { return *controller_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void remember();
    std::unique_ptr<FindSpokenController> controller_;
    std::function<void()> close_;
    QLineEdit* field_ = nullptr;
    QCheckBox* exact_ = nullptr;
    QLabel* status_ = nullptr;
};

// Shows the dialog centred over a 60 % black scrim; select is called with each match's clip id.
QmDialogRoute* showFindSpokenDialog(QWidget* context, SpokenSource source, std::function<void(std::int64_t)> select);

}  // namespace qm::projects

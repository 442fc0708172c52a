#pragma once
// The "INSERT SOUND" question asked when one sound is dropped or picked onto the timeline: in
// place, or cutting the whole arrangement at the drop point and filling the gap. The dialog only
// answers; its callers carry the choice out. It draws its own radio indicators, which share a
// family of painters with the web-style radio dot.

#include "ui/kit/qm_dialogs.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QmButton;

namespace qm::projects {

enum class InsertMode { inPlace, cutAndFill };

struct InsertModeOption {
    InsertMode mode;
    QString label;
    QString description;
};
const std::vector<InsertModeOption>& insertModeOptions();

// The 13 x 13 indicator's two painters; r is half the painted width.
void paintWebRadio(QPainter& painter, const QRectF& box, bool selected);
void paintWebRadioDot(QPainter& painter, const QRectF& box, bool selected);

class InsertModeRow;

class InsertModeDialog : public QmDialog {
    Q_OBJECT
public:
    explicit InsertModeDialog(InsertMode initial, QWidget* parent = nullptr);
    InsertMode selected() const { return selected_; }
    void select(InsertMode mode);
    QmButton* insertButton() const { return insert_; }
    QmButton* cancelButton() const { return cancel_; }
    InsertModeRow* row(InsertMode mode) const;
    // Called with the chosen mode, or none for "Cancel".
    std::function<void(std::optional<InsertMode>)> onDone;

private:
    InsertMode selected_;
    QmButton* insert_ = nullptr;
    QmButton* cancel_ = nullptr;
};

// One option: the indicator, its label and the description under it; a click anywhere selects it.
class InsertModeRow : public QWidget {
    Q_OBJECT
public:
    InsertModeRow(const InsertModeOption& option, std::function<void()> onTap, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QWidget* descriptionLabel() const { return description_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString label_;
    std::function<void()> onTap_;
    QWidget* radio_ = nullptr;
    QWidget* description_ = nullptr;
    bool selected_ = false;
};

// Shows the dialog with "In Place" selected over a 50 % black layer that leaves the window's top
// 40 pixels clear; done gets the chosen mode, or none when cancelled. Returns the route.
QmDialogRoute* showInsertModeDialog(QWidget* context, std::function<void(std::optional<InsertMode>)> done);

}  // namespace qm::projects

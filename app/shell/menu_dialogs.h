#pragma once
// The dialogs the Edit menu opens: the command search and the undo history.

#include "history/history_manager.h"
#include "shell/menu_rules.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QmDialogRoute;

namespace qm::shell {

// One dense line of a dialog list: a title, a small grey line below it and a text at the end.
class DenseRow : public QWidget {
    Q_OBJECT
public:
    DenseRow(const QString& title, const QString& subtitle, const QString& trailing, std::function<void()> onTap, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QString trailing() const { return trailing_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

private:
    QString title_, subtitle_, trailing_;
    std::function<void()> onTap_;
    bool selected_ = false;
};

class CommandSearchDialog : public QWidget {
    Q_OBJECT
public:
    CommandSearchDialog(std::vector<CommandEntry> entries, QmDialogRoute& route, QWidget* parent = nullptr);
    const std::vector<CommandEntry>& filtered() const { return filtered_; }

private:
    void refilter();
    void run(const CommandEntry& entry);
    std::vector<CommandEntry> entries_;
    std::vector<CommandEntry> filtered_;
    QmDialogRoute& route_;
    QLineEdit* field_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
};

class UndoHistoryDialog : public QWidget {
    Q_OBJECT
public:
    UndoHistoryDialog(std::shared_ptr<history::HistoryManager> history, QWidget* parent = nullptr);
    ~UndoHistoryDialog() override;

private:
    void rebuild();
    std::shared_ptr<history::HistoryManager> history_;
    history::HistoryManager::Remover remove_;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
};

// Open over the window of context; each closes on "Close", Escape or a tap on the barrier.
QmDialogRoute* showCommandSearchDialog(QWidget* context, const QList<QmMenuGroup>& groups, const keymap::Keymap& keymap);
QmDialogRoute* showUndoHistoryDialog(QWidget* context, std::shared_ptr<history::HistoryManager> history);

// Takes every widget out of a list layout at once and deletes it later (a row may be running
// its own tap).
void clearRows(QVBoxLayout* layout);

// A kit dialog frame (title, body, "Close") of the given largest size around body.
QWidget* menuDialogFrame(QmDialogRoute& route, const QString& title, QWidget* body, double maxWidth);

}  // namespace qm::shell

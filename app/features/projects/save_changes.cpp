#include "projects/save_changes.h"

#include "ui/kit/qm_controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace qm::projects {

SaveChangesCoordinator::SaveChangesCoordinator(history::HistoryManager& history, platform::Scheduler& scheduler, Hooks hooks,
                                               QObject* parent)
    : QObject(parent) {
    history::SaveChangesPrompt::Hooks h;
    h.currentProjectName = hooks.currentProjectName;
    h.saveProject = [save = hooks.saveProject](const std::string& name, bool overwrite) {
        if (!save || !save(name, overwrite)) throw std::runtime_error("not connected");
    };
    h.nativeWindowCommand = hooks.nativeWindowCommand;
    h.onClosed = [this] { setDialogVisible(false); };
    h.setEnabled = [this](bool enabled) { setButtonsEnabled(enabled); };
    prompt_ = std::make_unique<history::SaveChangesPrompt>(history, scheduler, std::move(h));
}

history::SavePromptOutcome SaveChangesCoordinator::request(history::Action action) {
    const auto outcome = prompt_->request(std::move(action));
    if (outcome == history::SavePromptOutcome::showDialog) {
        setButtonsEnabled(true);
        setDialogVisible(true);
    } else {
        setDialogVisible(false);
    }
    return outcome;
}

void SaveChangesCoordinator::setDialogVisible(bool visible) {
    if (dialogVisible_ == visible) return;
    dialogVisible_ = visible;
    Q_EMIT dialogVisibleChanged(visible);
}

void SaveChangesCoordinator::setButtonsEnabled(bool enabled) {
    if (buttonsEnabled_ == enabled) return;
    buttonsEnabled_ = enabled;
    Q_EMIT buttonsEnabledChanged(enabled);
}

// ---------------------------------------------------------------------------------------------

namespace {

QmDialog::Props saveChangesProps(SaveChangesCoordinator& coordinator) {
    auto* body = new QLabel(QString::fromStdString(coordinator.prompt().message()));
    body->setObjectName("save-changes-message");
    body->setWordWrap(true);
    QPalette palette = body->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFFE6E6E6));
    body->setPalette(palette);
    const auto button = [](const char* label, const char* name, QmButtonKind kind) {
        auto* b = new QmButton({QString::fromUtf8(label), {}, kind});
        b->setObjectName(name);
        return b;
    };
    QmDialog::Props props;
    props.title = QStringLiteral("Save changes?");
    props.body = body;
    props.actions = {button("Save", "save-changes-save", QmButtonKind::primary),
                     button("Discard Changes", "save-changes-discard", QmButtonKind::dialog),
                     button("Cancel", "save-changes-cancel", QmButtonKind::dialog)};
    props.maxWidth = 480;
    return props;
}

}  // namespace

SaveChangesDialog::SaveChangesDialog(SaveChangesCoordinator& coordinator, QWidget* parent)
    : QmDialog(saveChangesProps(coordinator), parent), coordinator_(coordinator) {
    setObjectName("save-changes-dialog");
    setFocusPolicy(Qt::StrongFocus);
    save_ = findChild<QmButton*>("save-changes-save");
    discard_ = findChild<QmButton*>("save-changes-discard");
    cancel_ = findChild<QmButton*>("save-changes-cancel");
    updateButtons(coordinator.buttonsEnabled());
    connect(&coordinator, &SaveChangesCoordinator::buttonsEnabledChanged, this, &SaveChangesDialog::updateButtons);
    // Ahead of the route's own key filter, which keeps Escape from a dialog that a click
    // outside does not dismiss: here Escape is the Cancel choice.
    qApp->installEventFilter(this);
}

SaveChangesDialog::~SaveChangesDialog() { qApp->removeEventFilter(this); }

void SaveChangesDialog::updateButtons(bool enabled) {
    auto& prompt = coordinator_.prompt();
    const auto bind = [enabled](QmButton* button, std::function<void()> fn) {
        auto props = button->props();
        props.onPressed = enabled ? std::move(fn) : std::function<void()>();
        button->setProps(props);
    };
    bind(save_, [&prompt] { prompt.save(); });
    bind(discard_, [&prompt] { prompt.discard(); });
    bind(cancel_, [&prompt] { prompt.cancel(); });
}

bool SaveChangesDialog::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    auto* route = QmDialogRoute::topmost();
    if (!route || route->content() != this) return false;
    coordinator_.prompt().cancel();
    return true;
}

QmDialogRoute* promptToSaveChanges(QWidget* context, SaveChangesCoordinator& coordinator, history::Action action) {
    if (coordinator.request(std::move(action)) != history::SavePromptOutcome::showDialog) return nullptr;
    QmDialogRoute::Options options;
    options.barrierColor = QColor::fromRgba(0x99000000);
    options.barrierDismissible = false;
    QPointer<SaveChangesDialog> dialog;
    QmDialogRoute* route = openQmDialogRoute(
        context,
        [&coordinator, &dialog](QmDialogRoute&) {
            dialog = new SaveChangesDialog(coordinator);
            return dialog.data();
        },
        options);
    QPointer<QmDialogRoute> guard(route);
    QObject::connect(&coordinator, &SaveChangesCoordinator::dialogVisibleChanged, route, [guard](bool visible) {
        if (!visible && guard) guard->close(std::nullopt);
    });
    if (dialog) dialog->setFocus();
    return route;
}

}  // namespace qm::projects

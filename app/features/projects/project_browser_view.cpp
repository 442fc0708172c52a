#include "projects/project_browser_view.h"

#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace qm::projects {

namespace {

constexpr int kBarHeight = 40;
constexpr int kCompactWidth = 600;

QString q(const std::string& s) { return QString::fromStdString(s); }

QmButton* button(const QString& label, const QString& name, std::function<void()> onPressed, QmButtonKind kind = QmButtonKind::normal) {
    auto* b = new QmButton({label, std::move(onPressed), kind});
    b->setObjectName(name);
    return b;
}

QLineEdit* inputField(const QString& hint, const QString& label, const QString& name) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    return field;
}

void styleStatus(QLabel* status, const std::string& text, bool error) {
    status->setVisible(!text.empty());
    status->setText(q(text));
    status->setStyleSheet(error ? QStringLiteral("color: #E5686F;") : QStringLiteral("color: #5FBF77;"));
}

bool projectOpen(state::ProviderContainer& container) {
    const auto name = container.read(state::currentProjectNameProvider);
    return name && !name->empty();
}

bool isOpenProject(state::ProviderContainer& container, const ProjectEntry& entry) {
    const auto name = container.read(state::currentProjectNameProvider);
    return name && !entry.isDirectory() && q(*name).compare(q(entry.name), Qt::CaseInsensitive) == 0;
}

// Widgets go on the next turn: the button whose press led here may still be on the stack.
void dropLater(QWidget* w) {
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

}  // namespace

QString modeTitle(ProjectBrowserMode mode) {
    switch (mode) {
        case ProjectBrowserMode::open: return QStringLiteral("Create Project");
        case ProjectBrowserMode::saveAs: return QStringLiteral("Save Project As");
        case ProjectBrowserMode::rename: return QStringLiteral("Rename Project");
        case ProjectBrowserMode::copy: return QStringLiteral("Copy Project");
    }
    return {};
}

QString modeSubmitLabel(ProjectBrowserMode mode) {
    switch (mode) {
        case ProjectBrowserMode::open: return QStringLiteral("Create");
        case ProjectBrowserMode::saveAs: return QStringLiteral("Save As");
        case ProjectBrowserMode::rename: return QStringLiteral("Rename");
        case ProjectBrowserMode::copy: return QStringLiteral("Save As");
    }
    return {};
}

void submitProjectName(QWidget* context, state::ProviderContainer& container, const QString& typed) {
    auto controller = container.read(projectBrowserControllerProvider);
    const auto entries = controller->entries();
    if (controller->submitName(typed.toStdString(), *entries) != SubmitOutcome::needsOverwriteConfirm) return;
    const QString trimmed = typed.trimmed();
    QPointer<QWidget> guard(context);
    showQmChoiceDialog<bool>(context, {{QStringLiteral("Cancel"), false, false}, {QStringLiteral("Overwrite"), true, true}},
                             QString::fromUtf8("A project named \u201C%1\u201D already exists. Overwrite it?").arg(trimmed),
                             QStringLiteral("Overwrite project?"))
        .then(context, [&container, typed, guard](const std::optional<bool>& yes) {
            if (!guard || !yes || !*yes) return;
            auto c = container.read(projectBrowserControllerProvider);
            c->submitName(typed.toStdString(), *c->entries(), true);
        });
}

QmDialogRoute* showCopyProjectDialog(QWidget* context, state::ProviderContainer& container, const ProjectEntry& entry) {
    const QString source = q(entry.name);
    const QString suggested = q(entry.displayName) + QStringLiteral(" Copy");
    QmDialogRoute::Options options;
    return openQmDialogRoute(
        context,
        [&container, source, suggested](QmDialogRoute& route) -> QWidget* {
            auto* body = new QWidget;
            auto* v = new QVBoxLayout(body);
            v->setContentsMargins(0, 0, 0, 0);
            auto* field = inputField(QStringLiteral("New project name"), QStringLiteral("New project name"), "copy-project-name");
            field->setText(suggested);
            field->selectAll();
            auto* error = new QLabel;
            error->setObjectName("copy-project-error");
            error->setStyleSheet(QStringLiteral("color: #E5686F;"));
            error->setWordWrap(true);
            error->hide();
            v->addWidget(field);
            v->addWidget(error);
            QPointer<QmDialogRoute> r(&route);
            const auto copy = [&container, source, field, error, r] {
                auto c = container.read(projectBrowserControllerProvider);
                const auto message = c->submitCopy(source.toStdString(), field->text().toStdString(), *c->entries());
                if (!message) {
                    if (r) r->close(std::nullopt);
                    return;
                }
                error->setText(q(*message));
                error->show();
            };
            QObject::connect(field, &QLineEdit::returnPressed, field, copy);
            QmDialog::Props props;
            props.title = QStringLiteral("Copy Project");
            props.body = body;
            props.actions = {button(QStringLiteral("Copy"), "copy-project-submit", copy, QmButtonKind::primary)};
            props.maxWidth = 440;
            auto* dialog = new QmDialog(props);
            dialog->setObjectName("copy-project-dialog");
            return dialog;
        },
        options);
}

// ---------------------------------------------------------------------------------------------

ProjectBrowserOverlay::ProjectBrowserOverlay(state::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container), controller_(container.read(projectBrowserControllerProvider)) {
    setObjectName("project-browser-overlay");
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Close the project browser"));
    if (parent) parent->installEventFilter(this);
    connect(controller_.get(), &state::Notifier::changed, this, &ProjectBrowserOverlay::rebuild);
    container_.listen(state::currentProjectNameProvider, this, [this](const auto&) {
        if (content_) content_->refresh();
    });
    rebuild();
}

QWidget* ProjectBrowserOverlay::panel() const { return card_ ? card_.data() : static_cast<QWidget*>(content_.data()); }

void ProjectBrowserOverlay::setBlocked(bool blocked) {
    if (blocked_ == blocked) return;
    blocked_ = blocked;
    rebuild();
}

void ProjectBrowserOverlay::rebuild() {
    const auto& s = controller_->state();
    if (blocked_ && s.isOpen) {
        hide();
        return;
    }
    if (!s.isOpen) {
        dropLater(content_);
        dropLater(card_);
        content_ = nullptr;
        card_ = nullptr;
        hide();
        return;
    }
    const bool wantCard = !s.page && (s.mode == ProjectBrowserMode::saveAs || s.mode == ProjectBrowserMode::rename);
    const bool fresh = !isVisible() || shownPage_ != s.page || (wantCard != bool(card_)) || (!content_ && !card_);
    if (fresh) {
        dropLater(content_);
        dropLater(card_);
        content_ = nullptr;
        card_ = nullptr;
        shownPage_ = s.page;
        if (wantCard) {
            auto* card = new QWidget(this);
            card->setObjectName("project-name-card");
            card->setAutoFillBackground(true);
            auto* v = new QVBoxLayout(card);
            auto* title = new QLabel(modeTitle(s.mode), card);
            title->setObjectName("project-browser-title");
            title->setAccessibleDescription(QStringLiteral("heading"));
            auto* field = inputField(QStringLiteral("Project name"), QStringLiteral("Project name"), "project-name-field");
            field->setText(q(s.saveName));
            auto* status = new QLabel(card);
            status->setObjectName("project-status");
            status->setAccessibleDescription(QStringLiteral("live"));
            QPointer<QLineEdit> f(field);
            const auto submit = [this, f] {
                if (f) submitProjectName(this, container_, f->text());
            };
            connect(field, &QLineEdit::textEdited, this, [this](const QString& t) { controller_->setSaveName(t.toStdString()); });
            connect(field, &QLineEdit::returnPressed, this, submit);
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            buttons->addWidget(button(modeSubmitLabel(s.mode), "project-submit", submit, QmButtonKind::primary));
            buttons->addWidget(button(QStringLiteral("Cancel"), "project-cancel", [this] { controller_->close(); }));
            v->addWidget(title);
            v->addWidget(field);
            v->addWidget(status);
            v->addLayout(buttons);
            card_ = card;
            card->show();
            field->setFocus();
        } else {
            content_ = new ProjectBrowserContent(container_, s.page, this);
            content_->show();
        }
    }
    if (card_) {
        if (auto* status = card_->findChild<QLabel*>("project-status")) styleStatus(status, s.statusText, s.statusIsError);
        if (auto* title = card_->findChild<QLabel*>("project-browser-title")) title->setText(modeTitle(s.mode));
    }
    if (content_) content_->refresh();
    place();
    show();
    raise();
    if (!s.page && !card_) setFocus();
}

void ProjectBrowserOverlay::place() {
    if (parentWidget()) setGeometry(parentWidget()->rect());
    // The top bar (the studio's menus) stays visible and usable above the browser.
    setMask(QRegion(rect().adjusted(0, kBarHeight, 0, 0)));
    QWidget* p = panel();
    if (!p) return;
    const int w = width(), h = height();
    const bool compact = w <= kCompactWidth;
    if (card_) {
        const int cw = compact ? int(w * 0.96) : std::min(440, w);
        const int ch = card_->sizeHint().height();
        card_->setGeometry((w - cw) / 2, std::max(kBarHeight, (h - ch) / 2), cw, ch);
        return;
    }
    const int pw = int(w * (compact ? 0.96 : 0.8));
    const int ph = int((shownPage_ ? h - kBarHeight : h - 22) * (compact ? 0.9 : 0.8));
    const int y = shownPage_ ? kBarHeight : std::max(kBarHeight, (h - ph) / 2);
    p->setGeometry((w - pw) / 2, y, pw, ph);
}

bool ProjectBrowserOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return false;
}

void ProjectBrowserOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (shownPage_)
        p.fillRect(rect(), palette().color(QPalette::Window));
    else
        p.fillRect(rect().adjusted(0, kBarHeight, 0, 0), QColor(0, 0, 0, 128));
}

void ProjectBrowserOverlay::mousePressEvent(QMouseEvent* event) {
    // Over the studio, a press on the dimmed layer closes the browser.
    if (!shownPage_ && event->position().y() >= kBarHeight) {
        QWidget* p = panel();
        if (!p || !p->geometry().contains(event->position().toPoint())) controller_->close();
    }
    event->accept();
}

void ProjectBrowserOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !shownPage_) {
        controller_->close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------

ProjectBrowserContent::ProjectBrowserContent(state::ProviderContainer& container, bool page, QWidget* parent)
    : QWidget(parent), container_(container), controller_(container.read(projectBrowserControllerProvider)), page_(page) {
    setObjectName("project-browser-content");
    setAutoFillBackground(true);
    const auto& s = controller_->state();
    auto* v = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setObjectName("project-browser-title");
    title_->setAccessibleDescription(QStringLiteral("heading"));
    QFont f = title_->font();
    f.setBold(true);
    if (page_) f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    title_->setFont(f);
    titleRow->addWidget(title_, 1);
    close_ = button(QStringLiteral("Close"), "project-browser-close", [c = controller_] { c->close(); });
    titleRow->addWidget(close_);
    v->addLayout(titleRow);

    auto* nameRow = new QHBoxLayout;
    name_ = inputField(QStringLiteral("Project name"), QStringLiteral("Project name"), "project-name-field");
    name_->setText(q(s.saveName));
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) { controller_->setSaveName(t.toStdString()); });
    const auto submit = [this] { submitProjectName(this, container_, name_->text()); };
    connect(name_, &QLineEdit::returnPressed, this, submit);
    nameRow->addWidget(name_, 7);
    submit_ = button(modeSubmitLabel(s.mode), "project-submit", submit, QmButtonKind::primary);
    nameRow->addWidget(submit_);
    nameRow->addStretch(2);
    v->addLayout(nameRow);

    crumbs_ = new QWidget(this);
    crumbs_->setObjectName("project-breadcrumbs");
    new QHBoxLayout(crumbs_);
    crumbs_->layout()->setContentsMargins(0, 0, 0, 0);
    v->addWidget(crumbs_);

    auto* heading = new QLabel(QStringLiteral("Existing Projects"), this);
    heading->setAccessibleDescription(QStringLiteral("heading"));
    v->addWidget(heading);
    search_ = inputField(QStringLiteral("Search all projects"), QStringLiteral("Search projects"), "project-search-field");
    search_->setText(q(s.query));
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& t) { controller_->setQuery(t.toStdString()); });
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(search_, 7);
    searchRow->addStretch(3);
    v->addLayout(searchRow);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("project-list");
    scroll->setWidgetResizable(true);
    rows_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setSpacing(2);
    scroll->setWidget(rows_);
    v->addWidget(scroll, 1);

    status_ = new QLabel(this);
    status_->setObjectName("project-status");
    status_->setAccessibleDescription(QStringLiteral("live"));
    v->addWidget(status_);
    container_.listen(projectEntriesProvider, this, [this](const auto&) { rebuildRows(); });
}

void ProjectBrowserContent::refresh() {
    const auto& s = controller_->state();
    title_->setText(page_ ? modeTitle(s.mode).toUpper() : modeTitle(s.mode));
    static_cast<QmButton*>(submit_)->setProps({modeSubmitLabel(s.mode), [this] { submitProjectName(this, container_, name_->text()); },
                                              QmButtonKind::primary});
    if (name_->text().toStdString() != s.saveName) name_->setText(q(s.saveName));
    if (search_->text().toStdString() != s.query) search_->setText(q(s.query));
    close_->setVisible(projectOpen(container_));
    styleStatus(status_, s.statusText, s.statusIsError);

    // The folder path: part i opens the folder made of the parts before it.
    auto* crumbLayout = static_cast<QHBoxLayout*>(crumbs_->layout());
    while (auto* item = crumbLayout->takeAt(0)) {
        dropLater(item->widget());
        delete item;
    }
    const auto parts = breadcrumbParts(s.directory);
    crumbs_->setVisible(!parts.empty());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) crumbLayout->addWidget(new QLabel(QStringLiteral(" / ")));
        const bool last = i + 1 == parts.size();
        std::function<void()> go;
        if (!last || !search_->text().isEmpty()) go = [c = controller_, target = breadcrumbTarget(parts, i)] { c->setDirectory(target); };
        crumbLayout->addWidget(button(q(parts[i]), QStringLiteral("project-crumb-%1").arg(i), go));
    }
    crumbLayout->addStretch(1);
    if (shownRows_ != rowsKey()) rebuildRows();
}

namespace {
bool wideList(int width) { return width >= 640 || width == 0; }
}  // namespace

ProjectBrowserContent::RowsKey ProjectBrowserContent::rowsKey() const {
    const auto& s = controller_->state();
    return {s.directory, s.query, s.sortBy, s.ascending, s.loading, wideList(width()), container_.read(state::currentProjectNameProvider), s.mode,
            controller_->entries().get()};
}

void ProjectBrowserContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (shownRows_ && shownRows_->wide != wideList(width())) rebuildRows();
}

void ProjectBrowserContent::rebuildRows() {
    const auto& s = controller_->state();
    while (auto* item = rowsLayout_->takeAt(0)) {
        dropLater(item->widget());
        delete item;
    }
    shownRows_ = rowsKey();
    const auto rows = visibleEntries(*controller_->entries(), s.ascending, s.directory, s.query, s.sortBy);
    const bool wide = wideList(width());
    const bool searching = !trimmedText(s.query).empty();
    if (wide) {
        auto* header = new QWidget;
        header->setObjectName("project-list-header");
        auto* h = new QHBoxLayout(header);
        h->setContentsMargins(0, 0, 0, 0);
        const auto column = [&](const char* title, ProjectSortKey key, int stretch) {
            QString label = QString::fromUtf8(title);
            QString spoken = label;
            if (s.sortBy == key) {
                label += s.ascending ? QString::fromUtf8(" \u2191") : QString::fromUtf8(" \u2193");
                spoken += s.ascending ? QStringLiteral(", sorted ascending") : QStringLiteral(", sorted descending");
            }
            auto* b = button(label, QStringLiteral("project-sort-%1").arg(int(key)), [c = controller_, key] { c->sortBy(key); });
            b->setAccessibleName(spoken);
            h->addWidget(b, stretch);
        };
        column("Project", ProjectSortKey::name, 4);
        column("Last modified", ProjectSortKey::modifiedAt, 2);
        column("Duration", ProjectSortKey::durationSeconds, 1);
        column("Tracks", ProjectSortKey::trackCount, 1);
        h->addWidget(new QLabel(QStringLiteral("Admin")), 2);
        rowsLayout_->addWidget(header);
    }
    if (rows.empty()) {
        auto* empty = new QLabel(searching ? QStringLiteral("No matching projects.") : QStringLiteral("This folder is empty."));
        empty->setObjectName("project-list-empty");
        rowsLayout_->addWidget(empty);
    }
    for (const auto& e : rows) rowsLayout_->addWidget(rowFor(e, wide, searching));
    rowsLayout_->addStretch(1);
}

QWidget* ProjectBrowserContent::rowFor(const ProjectEntry& e, bool wide, bool searching) {
    const auto& s = controller_->state();
    auto* row = new QWidget;
    row->setObjectName(q("project-row-" + e.name));
    const bool valuesKnown = e.summary && std::isfinite(e.summary->durationSeconds) && e.summary->durationSeconds >= 0;
    const QString modified = q(e.summary && e.summary->modifiedAt > 0 ? formatModified(e.summary->modifiedAt) : "\u2014");
    const QString duration = q(valuesKnown ? formatProjectDuration(e.summary->durationSeconds) : "\u2014");
    const QString tracks = valuesKnown ? QString::number(e.summary->trackCount) : QString::fromUtf8("\u2014");

    auto* nameCell = new QWidget;
    auto* nv = new QVBoxLayout(nameCell);
    nv->setContentsMargins(0, 0, 0, 0);
    const bool waiting = s.loading && s.mode == ProjectBrowserMode::open && !e.isDirectory();
    QString label = (e.isDirectory() ? QStringLiteral("Folder: ") : QString()) + q(e.displayName);
    if (waiting) label += QString::fromUtf8(" Loading\u2026");
    std::function<void()> click;
    if (!waiting) click = [c = controller_, e] { c->clickEntry(e); };
    auto* name = button(label, q("project-name-" + e.name), click);
    nv->addWidget(name);
    if (searching) nv->addWidget(new QLabel(q(searchLocation(e.name))));
    if (s.mode == ProjectBrowserMode::open && e.summary && e.summary->hasRecovery)
        nv->addWidget(button(QStringLiteral("Recover auto-save"), q("project-recover-" + e.name),
                             [c = controller_, n = e.name] { c->loadProject(n, true); }));

    auto* actions = new QWidget;
    auto* ah = new QHBoxLayout(actions);
    ah->setContentsMargins(0, 0, 0, 0);
    ah->addWidget(button(QStringLiteral("Open"), q("project-open-" + e.name), [c = controller_, n = e.name] { c->loadProject(n); }));
    // Copy saves the open session under a new name, so only the open project's row offers it.
    if (isOpenProject(container_, e))
        ah->addWidget(button(QStringLiteral("Copy"), q("project-copy-" + e.name), [this, e] { showCopyProjectDialog(this, container_, e); }));
    if (!e.isDirectory()) {
        ah->addWidget(button(QStringLiteral("Delete"), q("project-delete-" + e.name), [this, e] {
            QPointer<ProjectBrowserContent> self(this);
            showQmChoiceDialog<bool>(this, {{QStringLiteral("Delete"), true, true}, {QStringLiteral("Cancel"), false, false}},
                                     QString::fromUtf8("Permanently delete \u201C%1\u201D?").arg(q(e.displayName)),
                                     QStringLiteral("Delete project?"))
                .then(this, [self, name = e.name](const std::optional<bool>& yes) {
                    if (self && yes && *yes) self->controller_->deleteProject(name);
                });
        }));
    }

    if (wide) {
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(nameCell, 4);
        h->addWidget(new QLabel(modified), 2);
        h->addWidget(new QLabel(duration), 1);
        h->addWidget(new QLabel(tracks), 1);
        h->addWidget(actions, 2);
    } else {
        auto* v = new QVBoxLayout(row);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(nameCell);
        v->addWidget(new QLabel(modified + QString::fromUtf8("  \u00B7  ") + duration + QString::fromUtf8("  \u00B7  ") + tracks +
                                QStringLiteral(" tracks")));
        v->addWidget(actions);
    }
    return row;
}

}  // namespace qm::projects

#pragma once
// The project browser's screens: the frame over the studio or as the start page, the panel with
// its name field, folder path, search field and project table, the name card for save as and
// rename over the studio, and the copy dialog. Everything they show comes from the browser's
// state and the engine's project list; every control calls the browser controller.

#include "projects/project_browser_controller.h"
#include "state/provider.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QmDialogRoute;

namespace qm::projects {

class ProjectBrowserContent;

class ProjectBrowserOverlay : public QWidget {
    Q_OBJECT
public:
    // Covers its parent; shown while the browser is open.
    ProjectBrowserOverlay(state::ProviderContainer& container, QWidget* parent);
    ProjectBrowserContent* content() const { return content_; }
    // While blocked (the engine's connection page shows) the browser stays hidden.
    void setBlocked(bool blocked);
    QWidget* nameCard() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void place();
    QWidget* panel() const;

    state::ProviderContainer& container_;
    std::shared_ptr<ProjectBrowserController> controller_;
    QPointer<ProjectBrowserContent> content_;
    QPointer<QWidget> card_;
    bool shownPage_ = false;
    bool blocked_ = false;
};

class ProjectBrowserContent : public QWidget {
    Q_OBJECT
public:
    ProjectBrowserContent(state::ProviderContainer& container, bool page, QWidget* parent = nullptr);
    QLineEdit* nameField() const { return name_; }
    QLineEdit* searchField() const { return search_; }
    QLabel* statusLabel() const { return status_; }
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildRows();
    // What the rows were last built from; typing a name changes none of it.
    struct RowsKey {
        std::string directory, query;
        ProjectSortKey sortBy = ProjectSortKey::name;
        bool ascending = true, loading = false, wide = true;
        std::optional<std::string> openProject;
        ProjectBrowserMode mode = ProjectBrowserMode::open;
        const void* entries = nullptr;
        bool operator==(const RowsKey&) const = default;
    };
    RowsKey rowsKey() const;
    std::optional<RowsKey> shownRows_;
    QWidget* rowFor(const ProjectEntry& entry, bool wide, bool searching);

    state::ProviderContainer& container_;
    std::shared_ptr<ProjectBrowserController> controller_;
    bool page_;
    QLabel* title_ = nullptr;
    QLineEdit* name_ = nullptr;
    QWidget* submit_ = nullptr;
    QWidget* crumbs_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* close_ = nullptr;
};

// Runs the name submission with the overwrite question: shared by the panel and the name card.
void submitProjectName(QWidget* context, state::ProviderContainer& container, const QString& typed);

// The "Copy Project" dialog for a row; closes when the copy request left.
QmDialogRoute* showCopyProjectDialog(QWidget* context, state::ProviderContainer& container, const ProjectEntry& entry);

QString modeTitle(ProjectBrowserMode mode);
QString modeSubmitLabel(ProjectBrowserMode mode);

}  // namespace qm::projects

#include "export/export_folder_opener.h"

#include "platform/app_paths.h"
#include "state/app_providers.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace qm::exporting {

SystemExportFolderOpener::SystemExportFolderOpener(Show show) : show_(std::move(show)) {
    if (!show_) show_ = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
}

bool SystemExportFolderOpener::open(const std::string& folder) {
    const QString path = QString::fromStdString(folder);
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    if (!QDir().mkpath(path)) return false;
    const QFileInfo info(path);
    if (!info.isDir()) return false;
    return show_(QDir::cleanPath(info.absoluteFilePath()));
}

const state::Provider<std::shared_ptr<ExportFolderOpener>> exportFolderOpenerProvider{
    "exportFolderOpenerProvider", [](state::Ref&) -> std::shared_ptr<ExportFolderOpener> { return std::make_shared<SystemExportFolderOpener>(); }};

const state::Provider<std::function<std::string()>> engineDataDirProvider{
    "engineDataDirProvider", [](state::Ref& r) -> std::function<std::string()> {
        auto settings = r.read(state::appSettingsProvider);
        return [settings] {
            const auto set = QString::fromStdString(settings->state().engineDataDir).trimmed();
            if (!set.isEmpty()) return set.toStdString();
            return platform::AppPaths::load().engineDataDir().string();
        };
    }};

}  // namespace qm::exporting

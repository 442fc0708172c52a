#pragma once
// Shows a folder in the desktop's file manager. Replaceable, so tests and other screens can put
// another opener in its place.

#include "state/provider.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace qm::exporting {

class ExportFolderOpener {
public:
    virtual ~ExportFolderOpener() = default;
    // Whether the folder was shown.
    virtual bool open(const std::string& folder) = 0;
};

// Creates the folder with its parents, then hands exactly that absolute folder to the desktop
// (QDesktopServices, which runs xdg-open with the one folder URL). A relative path, or one
// that is not a folder after creation, is refused.
class SystemExportFolderOpener : public ExportFolderOpener {
public:
    using Show = std::function<bool(const QString& absoluteFolder)>;
    explicit SystemExportFolderOpener(Show show = {});
    bool open(const std::string& folder) override;

private:
    Show show_;
};

extern const state::Provider<std::shared_ptr<ExportFolderOpener>> exportFolderOpenerProvider;
// The engine's data folder: the settings' folder when set (trimmed), else "engine" inside the
// app's data folder.
extern const state::Provider<std::function<std::string()>> engineDataDirProvider;

}  // namespace qm::exporting

#pragma once
// The per-user handler of "quillmere-studio:" links: an XDG desktop entry in
// $XDG_DATA_HOME/applications that opens this program with the link, made the default handler
// of x-scheme-handler/quillmere-studio in $XDG_CONFIG_HOME/mimeapps.list. The handler of the
// earlier "quillmere_studio" scheme is removed. Files that already say the same are not rewritten,
// so a normal start writes nothing.

#include <QString>

namespace qm::platform {

struct SchemeRegistration {
    static constexpr const char* kDesktopFile = "quillmere-studio.desktop";
    static constexpr const char* kLegacyDesktopFile = "quillmere_studio.desktop";
    static constexpr const char* kMimeType = "x-scheme-handler/quillmere-studio";
    static constexpr const char* kLegacyMimeType = "x-scheme-handler/quillmere_studio";

    static QString applicationsFolder();
    static QString mimeAppsFile();
    static QString desktopEntry(const QString& programPath);
    // mimeapps.list text with our default set and the legacy scheme's lines gone.
    static QString withDefaultHandler(const QString& mimeApps);

    // Best effort: failures are logged, the start goes on.
    static void registerUrlScheme(const QString& programPath);
};

}  // namespace qm::platform

#include "scheme_registration.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>

namespace qm::platform {

namespace {

QString dataHome() {
    const QString v = qEnvironmentVariable("XDG_DATA_HOME");
    return v.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : v;
}

QString configHome() {
    const QString v = qEnvironmentVariable("XDG_CONFIG_HOME");
    return v.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : v;
}

// Desktop entry quoting: inside double quotes, '"', '`', '$' and '\' take a backslash.
QString quoteExec(const QString& path) {
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += u'\\';
        out += c;
    }
    out += u'"';
    // The entry format escapes backslashes once more, and a percent sign stands for a field code.
    out.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    out.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return out;
}

void warn(const QString& what, const QString& error) {
    std::fprintf(stderr, "[scheme] %s: %s\n", qPrintable(what), qPrintable(error));
}

bool writeIfChanged(const QString& path, const QByteArray& text) {
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text) return true;
    current.close();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        warn(QStringLiteral("write ") + path, out.errorString());
        return false;
    }
    return true;
}

}  // namespace

QString SchemeRegistration::applicationsFolder() { return dataHome() + QStringLiteral("/applications"); }
QString SchemeRegistration::mimeAppsFile() { return configHome() + QStringLiteral("/mimeapps.list"); }

QString SchemeRegistration::desktopEntry(const QString& programPath) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Quillmere Vuduvu\n"
               "Comment=URL:Quillmere Vuduvu pairing link\n"
               "Exec=%1 %u\n"
               "Terminal=false\n"
               "NoDisplay=true\n"
               "Categories=AudioVideo;Audio;\n"
               "MimeType=%2;\n")
        .arg(quoteExec(programPath), QString::fromLatin1(kMimeType));
}

QString SchemeRegistration::withDefaultHandler(const QString& mimeApps) {
    const QString ours = QString::fromLatin1(kMimeType) + u'=' + QString::fromLatin1(kDesktopFile);
    QStringList lines = mimeApps.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    QStringList out;
    QString section;
    bool placed = false;
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(u'[')) {
            if (section == QLatin1String("[Default Applications]") && !placed) {
                out << ours;
                placed = true;
            }
            section = t;
        }
        const bool legacy = t.startsWith(QString::fromLatin1(kLegacyMimeType) + u'=');
        const bool oldDefault = section == QLatin1String("[Default Applications]") && t.startsWith(QString::fromLatin1(kMimeType) + u'=');
        if (oldDefault) {
            if (!placed) out << ours;
            placed = true;
            continue;
        }
        if (legacy) continue;
        out << line;
    }
    if (!placed) {
        if (section != QLatin1String("[Default Applications]")) {
            if (!out.isEmpty() && !out.last().trimmed().isEmpty()) out << QString();
            out << QStringLiteral("[Default Applications]");
        }
        out << ours;
    }
    return out.join(u'\n') + u'\n';
}

void SchemeRegistration::registerUrlScheme(const QString& programPath) {
    if (programPath.isEmpty()) return;
    const QString apps = applicationsFolder();
    if (!QDir().mkpath(apps)) {
        warn(QStringLiteral("create ") + apps, QStringLiteral("cannot create the folder"));
        return;
    }
    QFile::remove(apps + u'/' + QString::fromLatin1(kLegacyDesktopFile));
    writeIfChanged(apps + u'/' + QString::fromLatin1(kDesktopFile), desktopEntry(programPath).toUtf8());

    const QString mimeApps = mimeAppsFile();
    QDir().mkpath(configHome());
    QString current;
    QFile file(mimeApps);
    if (file.open(QIODevice::ReadOnly)) current = QString::fromUtf8(file.readAll());
    file.close();
    writeIfChanged(mimeApps, withDefaultHandler(current).toUtf8());
}

}  // namespace qm::platform

#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// One entry of the licence page: the packages a text covers, and the text with its line breaks.
struct LicenseEntry {
  QStringList packages{};
  QString text{};
  bool operator==(const LicenseEntry &o) const { return packages == o.packages && text == o.text; }
};

// Notice files and the package list are cut into blocks at lines of exactly 80 "=".
QStringList splitLicenseBlocks(QString text);
// Notice block: first line = comma-separated package names, the rest = the licence text.
std::optional<LicenseEntry> parseNoticeBlock(const QString &block);
// Package-list block: one package per header line ("name version..."), an empty line, the text.
std::optional<LicenseEntry> parsePackageListBlock(const QString &block, const QString &kindLabel);

class LicenseAssetError : public std::runtime_error {
 public:
  explicit LicenseAssetError(const QString &path)
      : std::runtime_error(("licence asset unreadable: " + path).toStdString()) {}
};

// The studio's licence source: entries produced one at a time as the page pulls them, reading
// each asset file only when its turn comes. A missing file ends the stream with an error.
class QuillmereLicenseStream {
 public:
  explicit QuillmereLicenseStream(QString assetRoot);
  std::optional<LicenseEntry> next();  // throws LicenseAssetError

  static const QStringList &assetFiles();
  static QString assetPrefix() { return QStringLiteral("packages/quillmere_feature_api/assets/licenses/"); }
  static QString packageKindLabel() { return QStringLiteral("Native library"); }

 private:
  void load(int fileIndex);
  QString _root;
  int _file = -1;
  std::vector<LicenseEntry> _pending;
  size_t _pos = 0;
};

// Qt has no licence registry of its own: this small one collects the sources the page lists.
class LicenseRegistry {
 public:
  using Source = std::function<std::unique_ptr<QuillmereLicenseStream>()>;
  static LicenseRegistry &instance();
  void addSource(Source source) { _sources.push_back(std::move(source)); }
  int sourceCount() const { return int(_sources.size()); }
  // Every entry of every source; a failing source contributes what it delivered before failing.
  std::vector<LicenseEntry> collect(QString *error = nullptr) const;

 private:
  std::vector<Source> _sources;
};

// The app's asset folder: $QUILLMERE_ASSET_DIR, else "assets" beside the program, else the
// source tree's copy.
QString qmAssetRoot();

void registerQuillmereLicenses();
class QWidget;
// Registers the source once and opens the licence page for "Quillmere Vuduvu".
QWidget *showQuillmereLicensePage(QWidget *context);

#include "ui/kit/licenses.h"

#include "platform/process_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

QStringList splitLicenseBlocks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const QString rule = '\n' + QString(80, '=') + '\n';
  return text.split(rule);
}

std::optional<LicenseEntry> parseNoticeBlock(const QString &block) {
  const qsizetype nl = block.indexOf('\n');
  if (nl < 0) return std::nullopt;
  LicenseEntry e;
  for (const QString &name : block.left(nl).split(',')) {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) e.packages << trimmed;
  }
  e.text = block.mid(nl + 1).trimmed();
  return e;
}

std::optional<LicenseEntry> parsePackageListBlock(const QString &block, const QString &kindLabel) {
  const qsizetype gap = block.indexOf(QStringLiteral("\n\n"));
  if (gap < 0) return std::nullopt;
  const QString header = block.left(gap);
  LicenseEntry e;
  QSet<QString> seen;
  for (const QString &line : header.split('\n')) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) continue;
    const QString name = kindLabel + ' ' + trimmed.section(' ', 0, 0);
    if (seen.contains(name)) continue;
    seen.insert(name);
    e.packages << name;
  }
  e.text = header + QStringLiteral("\n\n") + block.mid(gap + 2).trimmed();
  return e;
}

QuillmereLicenseStream::QuillmereLicenseStream(QString assetRoot) : _root(std::move(assetRoot)) {}

const QStringList &QuillmereLicenseStream::assetFiles() {
  static const QStringList files{"native_notices.txt", "native_notices_external.txt", "native_notices_studio.txt",
                                 "native_packages.txt"};
  return files;
}

void QuillmereLicenseStream::load(int fileIndex) {
  const QString path = QDir(_root).filePath(assetPrefix() + assetFiles().at(fileIndex));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw LicenseAssetError(path);
  const QString text = QString::fromUtf8(f.readAll());
  _pending.clear();
  _pos = 0;
  const bool packageList = fileIndex == assetFiles().size() - 1;
  for (const QString &block : splitLicenseBlocks(text)) {
    auto entry = packageList ? parsePackageListBlock(block, packageKindLabel()) : parseNoticeBlock(block);
    if (entry) _pending.push_back(std::move(*entry));
  }
}

std::optional<LicenseEntry> QuillmereLicenseStream::next() {
  while (_pos >= _pending.size()) {
    if (_file + 1 >= assetFiles().size()) return std::nullopt;
    ++_file;
    load(_file);
  }
  return _pending[_pos++];
}

LicenseRegistry &LicenseRegistry::instance() { return qm::platform::ProcessInstance<LicenseRegistry>::get(); }

std::vector<LicenseEntry> LicenseRegistry::collect(QString *error) const {
  std::vector<LicenseEntry> out;
  for (const Source &source : _sources) {
    auto stream = source();
    try {
      while (auto e = stream->next()) out.push_back(std::move(*e));
    } catch (const std::exception &ex) {
      if (error) *error = QString::fromUtf8(ex.what());
    }
  }
  return out;
}

QString qmAssetRoot() {
  const QString env = qEnvironmentVariable("QUILLMERE_ASSET_DIR");
  if (!env.isEmpty()) return env;
  if (QCoreApplication::instance()) {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/assets");
    if (QDir(beside).exists()) return beside;
  }
  return QStringLiteral(QM_APP_ASSET_DIR);
}

void registerQuillmereLicenses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  LicenseRegistry::instance().addSource([] { return std::make_unique<QuillmereLicenseStream>(qmAssetRoot()); });
}

#include "connection/supervisor/engine_output_log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "connection/supervisor/log_redaction.h"
#include "platform/log.h"

namespace qm::connection {

namespace {

// Failures of the log's own housekeeping go to the app's log, never to the engine's.
void logSwallowed(const char* action, const QString& error) {
  platform::logSwallowed("engine-log", action, error.toStdString());
}

QString timestamp() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

}  // namespace

EngineOutputLog::EngineOutputLog() = default;

EngineOutputLog::~EngineOutputLog() { detachFile(); }

void EngineOutputLog::addLine(const QString& raw) {
  QString line = raw.endsWith('\r') ? raw.chopped(1) : raw;
  line = redactSecrets(line);
  writeFile(line);
  lines_.push_back(line);
  chars_ += line.size() + 1;
  while (chars_ > kMemoryBudgetChars && lines_.size() >= 2) {
    chars_ -= lines_.front().size() + 1;
    lines_.pop_front();
  }
  if (!disposed_) lineStream_.publish(line);
}

QStringList EngineOutputLog::lines() const { return QStringList(lines_.begin(), lines_.end()); }

QString EngineOutputLog::tail() const {
  QStringList taken;
  qsizetype chars = 0;
  for (auto it = lines_.rbegin(); it != lines_.rend() && chars < kTailChars; ++it) {
    taken.prepend(*it);
    chars += it->size() + 1;
  }
  return taken.join('\n');
}

void EngineOutputLog::attachFile(const QString& path) {
  detachFile();
  limit_ = kFileLimitBytes;
  filesKept_ = kFilesKept;
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return;
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) return;
  fileSize_ = file->size();
  file_ = std::move(file);
  path_ = path;
}

void EngineOutputLog::detachFile() {
  if (file_) file_->close();
  file_.reset();
  path_.reset();
}

std::optional<QString> EngineOutputLog::filePath() const { return path_; }

void EngineOutputLog::setVisible() {
  if (visible_) return;
  visible_ = true;
  if (!disposed_) visibility_.publish(true);
}

void EngineOutputLog::dispose() {
  detachFile();
  disposed_ = true;
}

void EngineOutputLog::writeFile(const QString& line) {
  if (!path_) return;
  const QByteArray record = (timestamp() + ' ' + line + '\n').toUtf8();
  if (fileSize_ + record.size() > limit_) rotate();
  if (file_ && file_->isOpen()) {
    if (file_->write(record) == record.size()) {
      file_->flush();
      fileSize_ += record.size();
    }
  }
}

void EngineOutputLog::rotate() {
  const QString base = *path_;
  if (file_) file_->close();
  file_.reset();
  for (int i = filesKept_ - 1; i >= 1; --i) {
    const QString to = base + '.' + QString::number(i);
    const QString from = i == 1 ? base : base + '.' + QString::number(i - 1);
    if (QFile::exists(to) && !QFile::remove(to)) logSwallowed("rotate engine log files", "cannot remove " + to);
    if (QFile::exists(from) && !QFile::rename(from, to)) logSwallowed("rotate engine log files", "cannot rename " + from);
  }
  if (filesKept_ == 1 && QFile::exists(base) && !QFile::remove(base)) {
    logSwallowed("rotate engine log files", "cannot remove " + base);
  }
  auto file = std::make_unique<QFile>(base);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
    logSwallowed("open engine log file", file->errorString());
    fileSize_ = 0;
    return;
  }
  fileSize_ = file->size();
  file_ = std::move(file);
}

}  // namespace qm::connection

#pragma once
// What the engine program prints and what the supervisor says about it: recent lines in
// memory, an optional rotating file, a stream of new lines and a one-way "show me" flag.

#include <QFile>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

#include "connection/broadcast.h"

namespace qm::connection {

class EngineOutputLog {
 public:
  static constexpr qsizetype kMemoryBudgetChars = 1048576;
  static constexpr qint64 kFileLimitBytes = 2097152;
  static constexpr int kFilesKept = 3;
  static constexpr int kTailChars = 4096;

  EngineOutputLog();
  ~EngineOutputLog();

  void addLine(const QString& line);
  QStringList lines() const;
  // The newest lines, about 4 KiB of text, oldest first, joined by "\n".
  QString tail() const;

  void attachFile(const QString& path);
  void detachFile();
  std::optional<QString> filePath() const;

  bool visible() const { return visible_; }
  void setVisible();
  void dispose();

  Broadcast<QString>& lineStream() { return lineStream_; }
  Broadcast<bool>& visibility() { return visibility_; }

 private:
  void writeFile(const QString& line);
  void rotate();

  std::deque<QString> lines_;
  qsizetype chars_ = 0;
  Broadcast<QString> lineStream_;
  Broadcast<bool> visibility_;
  bool visible_ = false;
  bool disposed_ = false;
  std::optional<QString> path_;
  std::unique_ptr<QFile> file_;
  qint64 fileSize_ = 0;
  qint64 limit_ = kFileLimitBytes;
  int filesKept_ = kFilesKept;
};

}  // namespace qm::connection

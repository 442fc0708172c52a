#include "connection/supervisor/log_redaction.h"

#include <QRegularExpression>

#include <functional>

namespace qm::connection {

namespace {

const QString kKeyword =
    QStringLiteral("(?:token|secret|passwd|password|passphrase|credential|capability|apikey|api[_-]key|authorization)");

QRegularExpression pattern(const QString& text) {
  return QRegularExpression(text, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

QString replaceEach(const QString& text, const QRegularExpression& re,
                    const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += replacement(m);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

}  // namespace

QString redactSecrets(const QString& text) {
  if (text.isEmpty()) return text;
  static const QStringList triggers = {"token", "secret", "pass", "credential", "capability",
                                       "apikey", "api_key", "api-key", "authorization"};
  static const QRegularExpression option = pattern("(--[\\w-]*" + kKeyword + ")(=|\\s+)(?!--)([^\\s\"']+)");
  static const QRegularExpression json = pattern("(\"[\\w.-]*" + kKeyword + "\"\\s*:\\s*\")([^\"]*)(\")");
  static const QRegularExpression header =
      pattern("(authorization\\s*[:=]\\s*)(?:(bearer|basic|digest)\\s+)?([^\\s,;\"]+)");
  static const QRegularExpression keyValue = pattern("([\\w.-]*" + kKeyword + ")(\\s*=\\s*)([^\\s&\"'#]+)");
  static const QRegularExpression userInfo = pattern("([a-z][a-z0-9+.-]*://[^/\\s:@]+:)([^@\\s/]+)(@)");

  QString out = text;
  const QString lower = text.toLower();
  bool triggered = false;
  for (const auto& t : triggers) triggered = triggered || lower.contains(t);
  if (triggered) {
    out = replaceEach(out, option, [](const auto& m) { return m.captured(1) + m.captured(2) + "***"; });
    out = replaceEach(out, json, [](const auto& m) { return m.captured(1) + "***" + m.captured(3); });
    out = replaceEach(out, header, [](const auto& m) {
      return m.captured(1) + (m.capturedLength(2) > 0 ? m.captured(2) + " " : QString()) + "***";
    });
    out = replaceEach(out, keyValue, [](const auto& m) {
      if (m.captured(3) == "***") return m.captured(0);
      return m.captured(1) + m.captured(2) + "***";
    });
  }
  if (out.contains("://") && out.contains('@')) {
    out = replaceEach(out, userInfo, [](const auto& m) { return m.captured(1) + "***" + m.captured(3); });
  }
  return out;
}

}  // namespace qm::connection

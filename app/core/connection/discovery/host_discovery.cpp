#include "connection/discovery/host_discovery.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace qm::connection {

namespace {

const char* const kSchemes[] = {"quillmere-studio", "quillmere_studio", "quillmere"};

std::optional<int> wholeNumber(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

bool isIpLiteral(const QString& text) { return !QHostAddress(text).isNull(); }

std::optional<int> inRange(std::optional<int> port) {
  if (port && (*port < 1 || *port > 65535)) return std::nullopt;
  return port;
}

HostParseResult failure(const char* text) { return {std::string(text), std::nullopt}; }

}  // namespace

std::string HostEntry::toString() const {
  return "HostEntry(" + host + ":" + std::to_string(port) + ", telemetry: " +
         (telemetryPort ? std::to_string(*telemetryPort) : "null") + ", token: " + (token ? "***" : "none") + ")";
}

std::optional<std::string> pairingLinkScheme(const std::string& text) {
  const QString t = QString::fromStdString(text).trimmed().toLower();
  for (const char* scheme : kSchemes)
    if (t.startsWith(QString(scheme) + ":")) return std::string(scheme);
  return std::nullopt;
}

bool isPairingLink(const std::string& text) { return pairingLinkScheme(text).has_value(); }

std::string rewriteLinkForUri(const std::string& text) {
  const QString t = QString::fromStdString(text).trimmed();
  if (const auto scheme = pairingLinkScheme(text)) return ("http" + t.mid(static_cast<qsizetype>(scheme->size()))).toStdString();
  return t.toStdString();
}

std::string buildPairingLink(const std::string& rawHost, int port, const QueryParams& query) {
  QString host = QString::fromStdString(rawHost);
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  QUrl url;
  url.setScheme(kSchemes[0]);
  url.setHost(host);
  url.setPort(port);
  if (!query.empty()) {
    QUrlQuery q;
    for (const auto& [k, v] : query) q.addQueryItem(QString::fromStdString(k), QUrl::toPercentEncoding(QString::fromStdString(v)));
    url.setQuery(q);
  }
  return url.toString(QUrl::FullyEncoded).toStdString();
}

HostParseResult parseHostEntry(const std::string& input) {
  const QString text = QString::fromStdString(input).trimmed();
  QString host;
  std::optional<int> port, telemetry, http;
  std::optional<std::string> token;

  if (text.contains("://")) {
    const QUrl url(QString::fromStdString(rewriteLinkForUri(input)), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return failure("Not a valid address");
    host = url.host();
    if (url.port() >= 0) port = url.port();
    const QUrlQuery q(url);
    const auto item = [&](const char* first, const char* second) -> std::optional<QString> {
      for (const char* key : {first, second})
        if (q.hasQueryItem(key)) return q.queryItemValue(key, QUrl::FullyDecoded);
      return std::nullopt;
    };
    if (auto t = item("token", "wsToken")) token = t->toStdString();
    if (auto t = item("telemetry", "telemetryPort")) telemetry = wholeNumber(*t);
    if (auto t = item("httpPort", "http")) http = wholeNumber(*t);
  } else if (text.startsWith('[')) {
    const qsizetype close = text.indexOf(']');
    if (close < 0) return failure("Not a valid address");
    host = text.mid(1, close - 1);
    const QString rest = text.mid(close + 1);
    if (rest.startsWith(':')) port = wholeNumber(rest.mid(1));
    if (!isIpLiteral(host)) return failure("Not a valid IPv6 address");
  } else if (text.count(':') < 2) {
    const qsizetype colon = text.lastIndexOf(':');
    if (colon < 0) {
      host = text;
    } else {
      host = text.left(colon);
      port = wholeNumber(text.mid(colon + 1));
      if (!port) return failure("Port must be a number");
    }
  } else {
    if (!isIpLiteral(text)) return failure("Not a valid address");
    host = text;
  }

  host = host.trimmed();
  if (host.isEmpty()) host = "127.0.0.1";
  static const QRegularExpression allowed(R"(^[A-Za-z0-9._\-:]+$)");
  if (!allowed.match(host).hasMatch()) return failure("Host contains invalid characters");
  const int p = port.value_or(39999);
  if (p < 1 || p > 65535) return failure("Port must be 1-65535");
  if (token && token->empty()) token.reset();
  return {std::nullopt, HostEntry{host.toStdString(), p, inRange(telemetry), inRange(http), token}};
}

}  // namespace qm::connection

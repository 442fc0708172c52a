#include "qm_hls/hls_playlist.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace qm_hls {

namespace {

constexpr std::string_view kWhite = " \t\r\n\f\v";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kWhite);
  return s.substr(first, last - first + 1);
}

bool preconditionsHold(std::string_view text) {
  return text.size() <= kPlaylistLimit && text.size() > 6 && text.find("#EXTM3U") != std::string_view::npos;
}

// Lines split at every carriage return and every line feed.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!fn(line)) return;
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace

bool isKeyPath(const HlsUri& uri) { return startsWith(uri.path, "/keys/"); }

std::string findAttribute(std::string_view list, std::string_view name) {
  size_t pos = list.find_first_not_of(", ");
  while (pos != std::string_view::npos && pos < list.size()) {
    const size_t eq = list.find('=', pos);
    if (eq == std::string_view::npos) return {};
    const std::string_view attrName = list.substr(pos, eq - pos);
    std::string_view value;
    size_t next;
    if (eq + 1 < list.size() && list[eq + 1] == '"') {
      if (eq + 2 >= list.size()) return {};
      const size_t close = list.find('"', eq + 2);
      if (close == std::string_view::npos) return {};
      value = list.substr(eq + 2, close - eq - 2);
      next = close + 1;
    } else {
      const size_t comma = list.find(',', eq + 1);
      value = list.substr(eq + 1, comma == std::string_view::npos ? std::string_view::npos : comma - eq - 1);
      next = comma == std::string_view::npos ? list.size() : comma + 1;
    }
    if (attrName == name) return std::string(value);
    if (next >= list.size()) return {};
    pos = list.find_first_not_of(", ", next);
  }
  return {};
}

double sumSegmentDurations(std::string_view text) {
  constexpr std::string_view kTag = "#EXTINF:";
  double sum = 0.0;
  size_t pos = 0;
  while (text.size() - pos >= kTag.size()) {
    const size_t at = text.find(kTag, pos);
    if (at == std::string_view::npos) break;
    size_t p = at + kTag.size();
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), value);
    if (ec == std::errc()) sum += value;
    pos = at + kTag.size();
  }
  return sum;
}

std::optional<std::vector<HlsUri>> collectChildPlaylists(std::string_view text, const HlsUri& playlistUri,
                                                         const HlsUri& rootUri) {
  if (!preconditionsHold(text)) return std::nullopt;
  std::vector<std::string> written;
  bool variantPending = false;
  forEachLine(text, [&](std::string_view raw) {
    std::string_view line = raw;
    const size_t last = line.find_last_not_of(kWhite);
    line = last == std::string_view::npos ? std::string_view{} : line.substr(0, last + 1);
    const size_t first = line.find_first_not_of(" \t");
    line = first == std::string_view::npos ? std::string_view{} : line.substr(first);
    if (startsWith(line, "#EXT-X-STREAM-INF:")) {
      variantPending = true;
    } else if (startsWith(line, "#EXT-X-MEDIA:")) {
      const std::string_view attributes = line.substr(13);
      if (findAttribute(attributes, "TYPE") == "AUDIO") {
        std::string uri = findAttribute(attributes, "URI");
        if (!uri.empty()) written.push_back(std::move(uri));
      }
    } else if (!line.empty() && line.front() != '#') {
      if (variantPending) written.emplace_back(line);
      variantPending = false;
    }
    return true;
  });
  std::vector<HlsUri> children;
  for (const auto& w : written) {
    auto resolved = resolveUri(playlistUri, w);
    if (!resolved || !isSameOrigin(rootUri, *resolved)) return std::nullopt;
    children.push_back(std::move(*resolved));
    if (children.size() > kMaxChildPlaylists) return std::nullopt;
  }
  return children;
}

bool registerKeys(std::string_view text, const HlsUri& playlistUri, const HlsUri& rootUri, KeySet& keys) {
  if (!preconditionsHold(text)) return false;
  bool ok = true;
  forEachLine(text, [&](std::string_view line) {
    std::string upper(line.substr(0, 19));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!startsWith(upper, "#EXT-X-KEY:") && !startsWith(upper, "#EXT-X-SESSION-KEY:")) return true;
    const std::string_view attributes = line.substr(line.find(':') + 1);
    const std::string method = findAttribute(attributes, "METHOD");
    if (method == "NONE") return true;
    const std::string format = findAttribute(attributes, "KEYFORMAT");
    const std::string written = findAttribute(attributes, "URI");
    if (method != "AES-128" || !(format.empty() || format == "identity") || written.empty()) {
      ok = false;
      return false;
    }
    auto resolved = resolveUri(playlistUri, written);
    if (!resolved || !isSameOrigin(rootUri, *resolved) || !isKeyPath(*resolved)) {
      ok = false;
      return false;
    }
    keys.insert(resolved->absolute());
    return true;
  });
  return ok;
}

bool prefetchPlaylistTree(std::string_view text, const HlsUri& playlistUri, const HlsUri& rootUri, KeySet& keys,
                          VisitedSet& visited, int depth, const HttpGetOptions& options) {
  if (depth > kMaxTreeDepth) return false;
  if (!registerKeys(text, playlistUri, rootUri, keys)) return false;
  const auto children = collectChildPlaylists(text, playlistUri, rootUri);
  if (!children) return false;
  for (const auto& child : *children) {
    if (!visited.insert(child.absolute()).second) continue;
    if (visited.size() > kMaxTreePlaylists) return false;
    const std::string childText = fetchPlaylist(child, options);
    if (!prefetchPlaylistTree(childText, child, rootUri, keys, visited, depth + 1, options)) return false;
  }
  return true;
}

namespace {

std::optional<Iv> parseIv(std::string_view text) {
  if (text.size() < 3 || text.size() > 34 || (text.substr(0, 2) != "0x" && text.substr(0, 2) != "0X")) {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(2);
  Iv iv{};
  // Right-aligned, big-endian: the last digit is the low nibble of the last byte.
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[digits.size() - 1 - i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const uint8_t nibble = static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(c))
                                                    ? c - '0'
                                                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    iv[15 - i / 2] |= static_cast<uint8_t>(i % 2 ? nibble << 4 : nibble);
  }
  return iv;
}

}  // namespace

std::optional<RewrittenPlaylist> rewriteEncryptedInitSections(std::string_view text) {
  RewrittenPlaylist out;
  std::vector<uint64_t> derivedIvSegments;  // per record: segments before its map line, or none
  std::vector<bool> needsDerivedIv;
  uint64_t mediaSequence = 0;
  uint64_t segments = 0;
  bool keyActive = false;
  std::string keyLine;
  std::string keyUri;
  std::optional<Iv> keyIv;
  size_t insertAt = 0;
  uint64_t segmentsAtKey = 0;

  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const bool hasLf = lf != std::string_view::npos;
    const std::string_view raw = text.substr(start, hasLf ? lf - start : std::string_view::npos);
    start = hasLf ? lf + 1 : text.size();
    const std::string_view line = trim(raw);
    auto copy = [&] {
      out.text.append(raw);
      if (hasLf) out.text += '\n';
    };

    if (startsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      const std::string_view number = line.substr(22);
      uint64_t value = 0;
      std::from_chars(number.data(), number.data() + number.size(), value);
      mediaSequence = value;
      copy();
    } else if (startsWith(line, "#EXT-X-KEY:")) {
      const std::string_view attributes = line.substr(11);
      if (findAttribute(attributes, "METHOD") == "AES-128") {
        keyActive = true;
        keyLine = std::string(line);
        insertAt = out.text.size();
        segmentsAtKey = segments;
        keyUri = findAttribute(attributes, "URI");
        if (keyUri.empty()) return std::nullopt;
        keyIv.reset();
        const std::string ivText = findAttribute(attributes, "IV");
        if (!ivText.empty()) {
          keyIv = parseIv(ivText);
          if (!keyIv) return std::nullopt;
        }
      } else {
        keyActive = false;
        keyLine.clear();
        keyUri.clear();
        keyIv.reset();
      }
      copy();
    } else if (startsWith(line, "#EXT-X-MAP:") && keyActive) {
      InitSectionRecord record;
      record.uri = findAttribute(line.substr(11), "URI");
      if (record.uri.empty()) return std::nullopt;
      record.keyUri = keyUri;
      if (keyIv) record.iv = *keyIv;
      needsDerivedIv.push_back(!keyIv);
      derivedIvSegments.push_back(segments);
      out.records.push_back(std::move(record));
      const std::string mapLine = std::string(line) + "\n";
      if (segments == segmentsAtKey) {
        out.text.insert(insertAt, mapLine);
        insertAt += mapLine.size();
      } else {
        out.text += "#EXT-X-KEY:METHOD=NONE\n" + mapLine + keyLine + "\n";
      }
    } else {
      if (!line.empty() && line.front() != '#') ++segments;
      copy();
    }
  }
  if (out.records.empty()) return RewrittenPlaylist{std::string(text), {}};
  for (size_t i = 0; i < out.records.size(); ++i) {
    if (!needsDerivedIv[i]) continue;
    const uint64_t sequence = mediaSequence + derivedIvSegments[i];
    Iv iv{};
    for (int b = 0; b < 8; ++b) iv[15 - b] = static_cast<uint8_t>(sequence >> (8 * b));
    out.records[i].iv = iv;
  }
  return out;
}

std::optional<std::string> registerInitSections(std::string_view text, const HlsUri& playlistUri,
                                                const HlsUri& rootUri, InitSectionMap& sections) {
  auto rewritten = rewriteEncryptedInitSections(text);
  if (!rewritten) return std::nullopt;
  std::vector<std::pair<std::string, InitSectionEntry>> entries;
  for (const auto& record : rewritten->records) {
    if (record.uri.empty() || record.keyUri.empty()) return std::nullopt;
    auto section = resolveUri(playlistUri, record.uri);
    auto key = resolveUri(playlistUri, record.keyUri);
    if (!section || !key || !isSameOrigin(rootUri, *section) || !isSameOrigin(rootUri, *key) || !isKeyPath(*key)) {
      return std::nullopt;
    }
    entries.emplace_back(section->absolute(), InitSectionEntry{key->absolute(), record.iv});
  }
  for (auto& [uri, entry] : entries) sections[uri] = std::move(entry);
  return std::move(rewritten->text);
}

}  // namespace qm_hls

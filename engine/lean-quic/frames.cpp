#include "frames.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lean_quic {

namespace {

std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t read_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void write_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void write_text(std::vector<std::uint8_t>& out, std::string_view text) {
  write_varint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

bool flags_ok(const std::uint8_t* header) { return (read_u16(header + 2) & kReservedFlagMask) == 0; }

// Moves the cursor past n bytes when they are there.
bool skip(std::span<const std::uint8_t>& cursor, std::uint64_t n) {
  if (n > cursor.size()) return false;
  cursor = cursor.subspan(static_cast<std::size_t>(n));
  return true;
}

bool skip_sized(std::span<const std::uint8_t>& cursor) {
  auto length = read_varint(cursor);
  return length && skip(cursor, *length);
}

bool finite_f32(const std::uint8_t* p) { return (read_u32(p) & 0x7F800000u) != 0x7F800000u; }

DatagramVerdict reject(std::uint8_t code) { return DatagramVerdict{std::nullopt, code}; }

std::optional<std::uint8_t> check_media_extension(std::span<const std::uint8_t> d) {
  if (d.size() < 5) return kRejectExtension;
  const std::size_t ext = d[4];
  if (ext >= 64 || ext >= d.size() - 4) return kRejectExtension;
  std::uint32_t declared = 0;
  std::size_t pos = 0;
  const std::uint8_t* items = d.data() + 5;
  while (pos < ext) {
    if (ext - pos < 2) return kRejectExtension;
    const std::uint8_t tag = items[pos];
    const std::size_t size = items[pos + 1];
    if (size > ext - pos - 2) return kRejectExtension;
    const std::uint8_t* value = items + pos + 2;
    if (tag == 1) {
      if (size != 2) return kRejectExtension;
      declared = read_u16(value);
    } else if (tag == 2) {
      if (size != 16) return kRejectExtension;
    } else if (tag == 3) {
      if (size != 1 || value[0] >= 5) return kRejectExtension;
    }
    pos += 2 + size;
  }
  if (d.size() - 5 - ext < declared) return kRejectPayload;
  return std::nullopt;
}

bool control_shape_ok(std::uint8_t type, std::span<const std::uint8_t> d) {
  switch (type) {
    case 0:
      return d.size() == 6;
    case 1: {
      if (d.size() < 5) return false;
      const std::uint8_t sub = d[4];
      std::size_t floats = 0;
      if (sub <= 1) floats = 3;
      else if (sub <= 3) floats = 4;
      else return false;
      if (d.size() != 5 + 4 * floats) return false;
      for (std::size_t i = 0; i < floats; ++i)
        if (!finite_f32(d.data() + 5 + 4 * i)) return false;
      return true;
    }
    case 2: {
      if (d.size() < 6) return false;
      const std::size_t n = d[5];
      return n >= 1 && n <= 16 && d.size() == n + 6;
    }
    case 15:
      return d.size() == 5;
    default:
      return false;
  }
}

}  // namespace

void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(byte);
  } while (value);
}

std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t>& cursor) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i >= cursor.size()) return std::nullopt;
    const std::uint8_t byte = cursor[i];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) {
      cursor = cursor.subspan(i + 1);
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> encode_lane_hello(const LaneConfig& config) {
  const bool resume = config.resume_token && !config.resume_token->empty();
  const bool extra = config.hello_extra.has_value();
  std::vector<std::uint8_t> out(kFrameHeader, 0);
  out[1] = 1;  // family 0, type 1: sys.hello
  out.push_back(static_cast<std::uint8_t>((extra ? 1 : 0) | (resume ? 2 : 0)));
  out.push_back(0x02);
  out.push_back(0x02);
  out.push_back(config.hello_byte);
  write_text(out, config.client_label);
  write_u32(out, 0);
  out.push_back(config.auth_kind);
  write_text(out, config.credential);
  if (extra) write_text(out, *config.hello_extra);
  if (resume) {
    const std::size_t n = std::min(config.resume_token->size(), kMaxResumeToken);
    write_varint(out, n);
    out.insert(out.end(), config.resume_token->begin(), config.resume_token->begin() + static_cast<std::ptrdiff_t>(n));
    const std::size_t count = std::min(config.recv_seqs.size(), kMaxRecvSeq);
    out.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) write_u32(out, config.recv_seqs[i]);
  }
  const auto body = static_cast<std::uint32_t>(out.size() - kFrameHeader);
  std::memcpy(out.data() + 4, &body, 4);  // little-endian host
  return out;
}

SplitResult split_frame(std::vector<std::uint8_t>& buffer) {
  if (buffer.size() < kFrameHeader) return {SplitStatus::NeedMore, {}};
  if (!flags_ok(buffer.data())) return {SplitStatus::BadFlags, {}};
  const std::uint32_t body = read_u32(buffer.data() + 4);
  if (body > kMaxFrameBody) return {SplitStatus::TooLong, {}};
  const std::size_t total = kFrameHeader + body;
  if (buffer.size() < total) return {SplitStatus::NeedMore, {}};
  SplitResult result{SplitStatus::Frame, {}};
  if (buffer.size() == total) {
    result.frame.swap(buffer);
  } else {
    result.frame.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
  }
  return result;
}

bool check_outgoing_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFrameHeader || !flags_ok(frame.data())) return false;
  const std::uint32_t body = read_u32(frame.data() + 4);
  return body <= kMaxFrameBody && frame.size() == kFrameHeader + body;
}

std::optional<std::uint32_t> read_welcome_features(std::span<const std::uint8_t> frame) {
  if (!check_outgoing_frame(frame) || frame.size() < 24 || frame[0] != 0 || frame[1] != 2) return std::nullopt;
  std::span<const std::uint8_t> cursor = frame.subspan(kFrameHeader);
  if (!skip(cursor, 12) || !skip_sized(cursor)) return std::nullopt;
  if (!skip_sized(cursor) || !skip(cursor, 5)) return std::nullopt;
  auto count = read_varint(cursor);
  if (!count || *count > std::numeric_limits<std::uint64_t>::max() / 4) return std::nullopt;
  if (!skip(cursor, *count * 4) || !skip(cursor, 26)) return std::nullopt;
  if (!skip_sized(cursor) || cursor.size() < 4) return std::nullopt;
  return read_u32(cursor.data());
}

DatagramVerdict classify_datagram(std::span<const std::uint8_t> d) {
  if (d.size() < kMinDatagram) return reject(kRejectShort);
  if (d.size() > kMaxDatagram) return reject(kRejectLong);
  const std::uint8_t type = d[1];
  if (type > 15) return reject(kRejectType);
  if (d[0] & 0x80) {
    if (type != 0 && type != 1 && type != 2 && type != 15) return reject(kRejectControlType);
    if (!control_shape_ok(type, d)) return reject(kRejectControlShape);
    return {DatagramClass{DatagramKind::Control, type}, 0};
  }
  if (type > 7) return reject(kRejectMediaType);
  if (type & 1) {
    if (auto code = check_media_extension(d)) return reject(*code);
  }
  return {DatagramClass{DatagramKind::Media, type}, 0};
}

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
    bool ok = len != 0 && i + len <= b.size();
    std::uint32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(reinterpret_cast<const char*>(b.data() + i), len);
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

ConnectionErrorReport describe_connection_error(const ConnectionError& e) {
  ConnectionErrorReport report;
  switch (e.kind) {
    case ConnectionError::Kind::ApplicationClose:
      report.text = utf8_lossy(e.reason);
      report.code = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.code, 0xFFFFFFFFu));
      report.by_peer = true;
      break;
    case ConnectionError::Kind::IdleTimeout:
      report.text = "timed out";
      report.failure_kind = kFailTimeout;
      break;
    case ConnectionError::Kind::ClosedLocally:
      report.text = "closed locally";
      break;
    case ConnectionError::Kind::Other:
      report.text = e.description;
      break;
  }
  return report;
}

}  // namespace lean_quic

#pragma once
// Signed chat operations of a live room: an edit or deletion carries its author's Ed25519
// public key and a signature over a canonical JSON body, so every client can check that the
// operation comes from the author's key.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "proto_v2/messages.h"

namespace qm::proto_v2::live {

// Hexadecimal text that does not decode: "Odd hex length", or a pair that is not hexadecimal.
class HexFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Two digits per byte, either case; throws HexFormatError.
Bytes hexDecode(std::string_view hex);
// Two lowercase digits per byte.
std::string hexEncode(ByteView bytes);

// The UTF-8 bytes of the compact JSON of a value whose objects have their keys sorted (lists
// keep their order). The signed body of chat operations.
std::string canonicalChatJson(const nlohmann::json& value);

// Ed25519 check of a signature over a body: false at once for a key that is not 32 bytes or
// a signature that is not 64, and for any failure inside the check. Never throws.
bool verifyChatSignature(ByteView publicKey, ByteView body, ByteView signature) noexcept;

// The local chat signing identity: an Ed25519 key pair made from a 32-byte seed. The secret
// key is wiped when the identity goes and is never printed or logged.
class ChatIdentity {
 public:
  // Throws std::invalid_argument when the seed is not 32 bytes.
  static ChatIdentity fromSeed(ByteView seed);
  ChatIdentity(ChatIdentity&& other) noexcept;
  ChatIdentity& operator=(ChatIdentity&& other) noexcept;
  ChatIdentity(const ChatIdentity&) = delete;
  ChatIdentity& operator=(const ChatIdentity&) = delete;
  ~ChatIdentity();

  const std::array<uint8_t, 32>& publicKey() const { return publicKey_; }
  // The public key as 64 lowercase hexadecimal digits.
  std::string publicKeyHex() const { return hexEncode(publicKey_); }
  // The 64-byte Ed25519 signature of the bytes.
  std::array<uint8_t, 64> sign(ByteView message) const;

 private:
  ChatIdentity() = default;
  std::array<uint8_t, 32> publicKey_{};
  std::array<uint8_t, 64> secretKey_{};
};

// A signed chat operation as the room's chat ledger keeps it.
class ChatOp {
 public:
  ChatOpKind kind = ChatOpKind::edit;
  std::string room;
  int64_t at = 0;          // ms since the epoch
  std::string author;      // the author's public key as lowercase hexadecimal text
  Bytes signature;         // 64 bytes when well formed
  std::optional<std::string> messageId;
  std::optional<std::string> text;

  // Signs a new operation: at is the time in whole milliseconds, rounded towards the past.
  template <class Clock, class Duration>
  static ChatOp create(const ChatIdentity& identity, ChatOpKind kind, std::string room,
                       std::chrono::time_point<Clock, Duration> time, std::optional<std::string> messageId,
                       std::optional<std::string> text) {
    return create(identity, kind, std::move(room),
                  std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count(),
                  std::move(messageId), std::move(text));
  }
  static ChatOp create(const ChatIdentity& identity, ChatOpKind kind, std::string room, int64_t atMs,
                       std::optional<std::string> messageId, std::optional<std::string> text);

  // The bytes that are signed: {"a","at","k","m","r","t","v"} as canonical chat JSON, "m"
  // and "t" only when present, the kind spelled "edit", "delete" or "delete-all".
  std::string canonicalBody() const;
  // Whether the signature matches the operation's own values under the author's key. False
  // for every malformed operation; never throws.
  bool verify() const noexcept;

  // The wire record; a malformed author or signature fails only when the record is written
  // (tooLong). Throws HexFormatError when the author is not hexadecimal.
  proto_v2::ChatOp toWire() const;
  // The operation of a wire record; throws ProtoException badUtf8 for a text that is not UTF-8.
  static ChatOp fromWire(const proto_v2::ChatOp& wire);

  bool operator==(const ChatOp&) const = default;
};

// "edit", "delete" or "delete-all".
const char* chatOpKindText(ChatOpKind kind);

}  // namespace qm::proto_v2::live

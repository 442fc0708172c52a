#include "proto_v2/chat_op.h"

#include <sodium.h>

#include <stdexcept>

#include "proto_v2/json_form.h"

namespace qm::proto_v2::live {
namespace {

void ensureSodium() {
  // Safe to call from any thread and any number of times.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes hexDecode(std::string_view hex) {
  if (hex.size() % 2) throw HexFormatError("Odd hex length");
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw HexFormatError("Not a hexadecimal pair at " + std::to_string(2 * i));
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string hexEncode(ByteView bytes) { return json_form::hex(bytes); }

std::string canonicalChatJson(const nlohmann::json& value) {
  // nlohmann::json keeps every object's keys sorted, so its compact dump is canonical.
  return value.dump();
}

bool verifyChatSignature(ByteView publicKey, ByteView body, ByteView signature) noexcept {
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(signature.data(), body.data(), body.size(), publicKey.data()) == 0;
}

ChatIdentity ChatIdentity::fromSeed(ByteView seed) {
  if (seed.size() != crypto_sign_SEEDBYTES) throw std::invalid_argument("a chat identity needs a 32-byte seed");
  ensureSodium();
  ChatIdentity id;
  crypto_sign_seed_keypair(id.publicKey_.data(), id.secretKey_.data(), seed.data());
  return id;
}

ChatIdentity::ChatIdentity(ChatIdentity&& other) noexcept : publicKey_(other.publicKey_), secretKey_(other.secretKey_) {
  sodium_memzero(other.secretKey_.data(), other.secretKey_.size());
}

ChatIdentity& ChatIdentity::operator=(ChatIdentity&& other) noexcept {
  if (this != &other) {
    publicKey_ = other.publicKey_;
    secretKey_ = other.secretKey_;
    sodium_memzero(other.secretKey_.data(), other.secretKey_.size());
  }
  return *this;
}

ChatIdentity::~ChatIdentity() { sodium_memzero(secretKey_.data(), secretKey_.size()); }

std::array<uint8_t, 64> ChatIdentity::sign(ByteView message) const {
  std::array<uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secretKey_.data());
  return sig;
}

const char* chatOpKindText(ChatOpKind kind) {
  switch (kind) {
    case ChatOpKind::edit: return "edit";
    case ChatOpKind::delete_: return "delete";
    case ChatOpKind::deleteAll: return "delete-all";
  }
  return "edit";
}

ChatOp ChatOp::create(const ChatIdentity& identity, ChatOpKind kind, std::string room, int64_t atMs,
                      std::optional<std::string> messageId, std::optional<std::string> text) {
  ChatOp op;
  op.kind = kind;
  op.room = std::move(room);
  op.at = atMs;
  op.author = identity.publicKeyHex();
  op.messageId = std::move(messageId);
  op.text = std::move(text);
  const std::string body = op.canonicalBody();
  const auto sig = identity.sign({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
  op.signature.assign(sig.begin(), sig.end());
  return op;
}

std::string ChatOp::canonicalBody() const {
  nlohmann::json body = {{"v", 1}, {"k", chatOpKindText(kind)}, {"r", room}, {"at", at}, {"a", author}};
  if (messageId) body["m"] = *messageId;
  if (text) body["t"] = *text;
  return canonicalChatJson(body);
}

bool ChatOp::verify() const noexcept {
  try {
    const Bytes key = hexDecode(author);
    const std::string body = canonicalBody();
    return verifyChatSignature(key, {reinterpret_cast<const uint8_t*>(body.data()), body.size()}, signature);
  } catch (...) {
    return false;  // an author that is not hexadecimal, a text that is not UTF-8
  }
}

proto_v2::ChatOp ChatOp::toWire() const {
  proto_v2::ChatOp w;
  w.kind = kind;
  w.room = ProtoStr::of(room);
  w.at = static_cast<uint64_t>(at);
  w.authorKey = hexDecode(author);
  w.signature = signature;
  if (messageId) w.messageId = ProtoStr::of(*messageId);
  if (text) w.text = ProtoStr::of(*text);
  return w;
}

ChatOp ChatOp::fromWire(const proto_v2::ChatOp& wire) {
  ChatOp op;
  op.kind = wire.kind;
  op.room = wire.room.text();
  op.at = static_cast<int64_t>(wire.at);
  op.author = hexEncode(wire.authorKey);
  op.signature = wire.signature;
  if (wire.messageId) op.messageId = wire.messageId->text();
  if (wire.text) op.text = wire.text->text();
  return op;
}

}  // namespace qm::proto_v2::live

#pragma once

// The engine protocol's frame and payload primitives.
//
// A frame is: type id (u8), payload length L (u32 LE), then L payload bytes; nothing else.
// Payloads are fields back to back, little-endian, no alignment. The reader never reads
// past its payload and its failure is sticky, so a decoder may run a whole layout and
// check once at the end.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace daw::wire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kProtocolVersion = 22;
inline constexpr std::size_t kFrameHeaderSize = 5;
inline constexpr std::size_t kMaxStringBytes = 65535;
inline constexpr std::size_t kMaxIdentifierBytes = 128;

// True when the buffer is exactly one frame: at least 5 bytes and the length field equal to
// the bytes that follow it. Any type id parses. Outputs are untouched on failure; the payload
// points into the caller's buffer.
// How many frames parseFrame has accepted in this process (a diagnostic: every inbound frame
// is parsed once on its way from the network to its handler).
std::atomic<std::uint64_t>& frameParses();

bool parseFrame(const std::uint8_t* data, std::size_t length, std::uint8_t& type,
                const std::uint8_t*& payload, std::size_t& payloadLength);

// A new buffer holding the frame for the given payload.
Bytes buildFrame(std::uint8_t type, const std::uint8_t* payload, std::size_t payloadLength);
inline Bytes buildFrame(std::uint8_t type, const Bytes& payload) {
    return buildFrame(type, payload.data(), payload.size());
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : data_(data), size_(data ? size : 0) {}

    bool readU8(std::uint8_t& out) { return readLe(out); }
    bool readU16(std::uint16_t& out) { return readLe(out); }
    bool readU32(std::uint32_t& out) { return readLe(out); }
    bool readU64(std::uint64_t& out) { return readLe(out); }
    bool readI32(std::int32_t& out) { return readLe(out); }
    // Floats are carried by their bit pattern.
    bool readF32(float& out) { return readLe(out); }
    bool readF64(double& out) { return readLe(out); }
    // Any non-zero byte is true.
    bool readBool(bool& out) {
        std::uint8_t b = 0;
        if (!readU8(b)) return false;
        out = b != 0;
        return true;
    }
    // u16 LE length + bytes; the destination keeps its content when the read fails.
    bool readString(std::string& out);
    // u32 LE length + bytes; the destination keeps its content when the read fails.
    bool readBytes(Bytes& out);

    // Reads a list count and checks it against the list's maximum and the bytes left, so that
    // a caller never reserves more than the payload can hold.
    bool readCount(std::uint32_t maxCount, std::size_t minElementSize, std::uint32_t& count);

    bool done() const { return !failed_ && pos_ == size_; }
    bool failed() const { return failed_; }
    bool atEnd() const { return pos_ >= size_; }
    std::size_t position() const { return pos_; }
    std::size_t size() const { return size_; }
    std::size_t remaining() const { return size_ - pos_; }
    void fail() { failed_ = true; }

private:
    template <typename T>
    bool readLe(T& out) {
        if (failed_) return false;
        if (sizeof(T) > size_ - pos_) {
            failed_ = true;
            return false;
        }
        // The wire is little-endian and so is every machine the engine runs on.
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(&out, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Append-only payload writer.
class Writer {
public:
    Writer() = default;
    explicit Writer(std::size_t reserveBytes) { buf_.reserve(reserveBytes); }

    void writeU8(std::uint8_t v) { appendLe(v); }
    void writeBool(bool v) { appendLe(static_cast<std::uint8_t>(v ? 1 : 0)); }
    void writeU16(std::uint16_t v) { appendLe(v); }
    void writeU32(std::uint32_t v) { appendLe(v); }
    void writeI32(std::int32_t v) { appendLe(v); }
    void writeU64(std::uint64_t v) { appendLe(v); }
    void writeF32(float v) { appendLe(v); }
    void writeF64(double v) { appendLe(v); }
    // Texts over 65535 bytes are cut in front of the character holding byte 65535.
    void writeString(std::string_view text);
    void writeBlob(const std::uint8_t* data, std::size_t size);
    void writeBlob(const Bytes& data) { writeBlob(data.data(), data.size()); }
    // A list's element count, reduced to 32 bits like every count on the wire.
    void writeCount(std::size_t count) { writeU32(static_cast<std::uint32_t>(count)); }
    void writeRaw(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        grow(size);
        std::memcpy(buf_.data() + len_, data, size);
        len_ += size;
    }

    const Bytes& bytes() const {
        buf_.resize(len_);
        return buf_;
    }
    std::size_t size() const { return len_; }
    Bytes take() {
        buf_.resize(len_);
        len_ = 0;
        return std::move(buf_);
    }
    Bytes frame(std::uint8_t type) const { return buildFrame(type, buf_.data(), len_); }

private:
    // The buffer is sized ahead of the written length so that each value is one store; the
    // spare tail is never part of the payload.
    void grow(std::size_t n) {
        if (buf_.size() - len_ >= n) return;
        buf_.resize(std::max({len_ + n, buf_.capacity(), 2 * buf_.size()}));
    }

    template <typename T>
    void appendLe(T v) {
        static_assert(std::endian::native == std::endian::little);
        grow(sizeof(T));
        std::memcpy(buf_.data() + len_, &v, sizeof(T));
        len_ += sizeof(T);
    }

    mutable Bytes buf_;
    std::size_t len_ = 0;
};

// The string rule every encoder follows, usable without a Writer.
void writeString(Writer& writer, std::string_view text);
// How many bytes of the text the string rule keeps.
std::size_t cutStringLength(std::string_view text);

// At most 128 bytes of A-Z, a-z, 0-9, '-', '.', ':', '_'; the empty text passes.
bool isIdentifier(std::string_view text);
// At most maxBytes bytes and neither '/' nor '\'.
bool isSeparatorFree(std::string_view text, std::size_t maxBytes);
// Exactly 64 bytes of 0-9 or a-f.
bool isLowercaseDigest(std::string_view text);

}  // namespace daw::wire

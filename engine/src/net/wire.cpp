#include "net/wire.h"

namespace daw::wire {

std::atomic<std::uint64_t>& frameParses() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

bool parseFrame(const std::uint8_t* data, std::size_t length, std::uint8_t& type,
                const std::uint8_t*& payload, std::size_t& payloadLength) {
    if (data == nullptr || length < kFrameHeaderSize) return false;
    std::uint32_t declared = 0;
    std::memcpy(&declared, data + 1, sizeof(declared));
    // Compared in 64 bits: a length field larger than the buffer never wraps into a match.
    if (static_cast<std::uint64_t>(declared) != static_cast<std::uint64_t>(length - kFrameHeaderSize)) {
        return false;
    }
    frameParses().fetch_add(1, std::memory_order_relaxed);
    type = data[0];
    payload = data + kFrameHeaderSize;
    payloadLength = declared;
    return true;
}

Bytes buildFrame(std::uint8_t type, const std::uint8_t* payload, std::size_t payloadLength) {
    const auto len = static_cast<std::uint32_t>(payloadLength);
    const std::uint8_t header[kFrameHeaderSize] = {type, static_cast<std::uint8_t>(len),
                                                   static_cast<std::uint8_t>(len >> 8),
                                                   static_cast<std::uint8_t>(len >> 16),
                                                   static_cast<std::uint8_t>(len >> 24)};
    Bytes frame;
    frame.reserve(kFrameHeaderSize + payloadLength);
    frame.insert(frame.end(), header, header + kFrameHeaderSize);
    if (payloadLength != 0) frame.insert(frame.end(), payload, payload + payloadLength);
    return frame;
}

bool Reader::readString(std::string& out) {
    std::uint16_t n = 0;
    if (failed_ || remaining() < 2) {
        failed_ = true;
        return false;
    }
    readU16(n);
    if (remaining() < n) {
        failed_ = true;
        return false;
    }
    out.assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
}

bool Reader::readBytes(Bytes& out) {
    std::uint32_t n = 0;
    if (failed_ || remaining() < 4) {
        failed_ = true;
        return false;
    }
    readU32(n);
    if (remaining() < n) {
        failed_ = true;
        return false;
    }
    out.assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return true;
}

bool Reader::readCount(std::uint32_t maxCount, std::size_t minElementSize, std::uint32_t& count) {
    std::uint32_t c = 0;
    if (!readU32(c)) return false;
    if (c > maxCount || static_cast<std::uint64_t>(c) * minElementSize > remaining()) {
        failed_ = true;
        return false;
    }
    count = c;
    return true;
}

std::size_t cutStringLength(std::string_view text) {
    std::size_t n = text.size();
    if (n > kMaxStringBytes) {
        n = kMaxStringBytes;
        // The byte at n is the first one left out; step back until it starts a character.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    return n;
}

void Writer::writeString(std::string_view text) {
    const std::size_t n = cutStringLength(text);
    writeU16(static_cast<std::uint16_t>(n));
    writeRaw(reinterpret_cast<const std::uint8_t*>(text.data()), n);
}

void Writer::writeBlob(const std::uint8_t* data, std::size_t size) {
    writeU32(static_cast<std::uint32_t>(size));
    writeRaw(data, size);
}

void writeString(Writer& writer, std::string_view text) { writer.writeString(text); }

bool isIdentifier(std::string_view text) {
    if (text.size() > kMaxIdentifierBytes) return false;
    for (const char ch : text) {
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                        ch == '-' || ch == '.' || ch == ':' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

bool isSeparatorFree(std::string_view text, std::size_t maxBytes) {
    return text.size() <= maxBytes && text.find_first_of("/\\") == std::string_view::npos;
}

bool isLowercaseDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char ch : text) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

}  // namespace daw::wire

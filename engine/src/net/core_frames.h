#pragma once

// The frames every connection needs before any studio message: the protocol version
// exchange and the error answer to a frame or payload the engine refuses.

#include "net/wire.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace daw::wire {

struct ErrorRecord {
    std::uint16_t code = 0;
    std::string message;
};

// Codes and texts of the refusals the dispatcher answers with S2C_Error.
inline constexpr std::uint16_t kErrorUnhandledType = 1;
inline constexpr std::uint16_t kErrorMalformed = 2;
inline constexpr std::uint16_t kErrorVersionMismatch = 7;
inline constexpr std::string_view kTextUnhandledType = "unhandled message type";
inline constexpr std::string_view kTextBadFrame = "bad frame";
inline constexpr std::string_view kTextMalformedPayload = "malformed payload";
inline constexpr std::string_view kTextVersionMismatch = "protocol version mismatch";

// ProtocolVersionMsg (id 0) with the given version; the engine always sends 22.
Bytes encodeProtocolVersion(std::uint32_t version = kProtocolVersion);
// ProtocolVersionMsg payload: exactly one u32 LE.
bool decodeProtocolVersion(const std::uint8_t* payload, std::size_t length, std::uint32_t& version);

// S2C_Error (id 123): code u16, message string.
Bytes encodeError(const ErrorRecord& record);
Bytes encodeError(std::uint16_t code, std::string_view message);

}  // namespace daw::wire

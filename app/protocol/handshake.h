#pragma once
// Helpers of the protocol version handshake and of the engine socket address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::protocol {

// Nothing for the version this app speaks; otherwise the sentence shown to the user,
// telling which side to update.
std::optional<std::string> protocolVersionError(int64_t engineVersion);

// The engine WebSocket address with the access token as its "token" query parameter
// (replacing one already there, keeping the other parameters). An empty token leaves
// the address unchanged.
std::string withSessionToken(std::string_view address, std::string_view token);

}  // namespace qm::protocol

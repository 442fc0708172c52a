#pragma once
// Pinning a TLS connection to one server key: after the handshake, the SHA-256 digest of the
// server certificate's public key (DER SubjectPublicKeyInfo) must equal the configured 32 bytes.
// The engine's server link uses it when a server pin is configured: it then turns certificate
// chain and host-name verification off and lets the pin alone decide.

#include <functional>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace daw::net {

inline constexpr std::string_view kMalformedPinMessage =
    "the server pin is malformed (expected sha256:<43 base64url characters>)";

struct TlsPinOptions {
    bool disableHostnameValidation = false;
    // Empty: no pinning. Otherwise the 32 digest bytes; any other length never matches.
    std::string pinnedPublicKeySha256;
};

// "sha256:" + 43 base64url characters (no padding, spare bits zero) -> the 32 bytes.
bool parsePublicKeyPin(std::string_view text, std::string& digest);
// The text form of a digest (for showing a server's pin to the user).
std::string formatPublicKeyPin(std::string_view digest);
// SHA-256 of the certificate's DER SubjectPublicKeyInfo; empty when encoding or hashing fails.
std::string publicKeySha256(X509* certificate);

// Runs the client handshake of `ssl` (whose descriptor may be non-blocking) to its end and then
// the pin check. True when the connection may be used; otherwise `error` says why.
bool tlsClientHandshake(SSL* ssl, const TlsPinOptions& options, std::string& error,
                        const std::function<bool()>& cancellationRequested = {});

}  // namespace daw::net

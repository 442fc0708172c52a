#include "net/public_key_pin.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <poll.h>

namespace daw::net {
namespace {

int base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

std::string lastTlsError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "TLS handshake failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

bool parsePublicKeyPin(std::string_view text, std::string& digest) {
    constexpr std::string_view kPrefix = "sha256:";
    if (text.size() != kPrefix.size() + 43 || text.substr(0, kPrefix.size()) != kPrefix) return false;
    std::string bytes;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text.substr(kPrefix.size())) {
        const int v = base64UrlValue(c);
        if (v < 0) return false;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    if ((accumulator & ((1u << bits) - 1)) != 0) return false;  // the two spare bits must be zero
    digest = std::move(bytes);
    return digest.size() == 32;
}

std::string formatPublicKeyPin(std::string_view digest) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text = "sha256:";
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (unsigned char b : digest) {
        accumulator = (accumulator << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text.push_back(alphabet[(accumulator >> bits) & 63]);
        }
    }
    if (bits > 0) text.push_back(alphabet[(accumulator << (6 - bits)) & 63]);
    return text;
}

std::string publicKeySha256(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    std::string digest;
    if (length > 0) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int outLength = 0;
        if (EVP_Digest(der, static_cast<std::size_t>(length), out, &outLength, EVP_sha256(), nullptr) == 1)
            digest.assign(reinterpret_cast<char*>(out), outLength);
    }
    OPENSSL_free(der);
    return digest;
}

bool tlsClientHandshake(SSL* ssl, const TlsPinOptions& options, std::string& error,
                        const std::function<bool()>& cancellationRequested) {
    for (;;) {
        if (ssl == nullptr || SSL_get_SSL_CTX(ssl) == nullptr) return false;
        if (cancellationRequested && cancellationRequested()) {
            error = "Cancellation requested";
            return false;
        }
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1) break;
        const int reason = SSL_get_error(ssl, result);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            pollfd p{SSL_get_fd(ssl), static_cast<short>(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            ::poll(&p, 1, 100);  // short, so that a cancellation is seen
            continue;
        }
        error = lastTlsError();
        return false;
    }

    if (!options.pinnedPublicKeySha256.empty()) {
        X509* certificate = SSL_get1_peer_certificate(ssl);
        if (certificate == nullptr) {
            error = "pinned server presented no certificate";
            return false;
        }
        const std::string digest = publicKeySha256(certificate);
        X509_free(certificate);
        const std::string& pin = options.pinnedPublicKeySha256;
        // Every byte is compared, so the time does not tell how much of the key matched.
        unsigned char difference = digest.size() == pin.size() && !digest.empty() ? 0 : 1;
        for (std::size_t i = 0; i < digest.size() && i < pin.size(); ++i)
            difference |= static_cast<unsigned char>(digest[i] ^ pin[i]);
        if (difference != 0) {
            error = "server certificate does not match the pinned key";
            return false;
        }
        return true;
    }
    if (options.disableHostnameValidation) return true;
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) {
        error = "OpenSSL failed - peer didn't present a X509 certificate.";
        return false;
    }
    X509_free(certificate);
    return true;
}

}  // namespace daw::net

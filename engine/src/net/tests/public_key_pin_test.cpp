// The pin's text form and the pinned handshake against a local TLS server whose self-signed key
// is made by the openssl tool for each run.

#include "host/tests/test_env.h"
#include "net/public_key_pin.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using daw::net::TlsPinOptions;

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pipe != nullptr) ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '=')) out.pop_back();
    return out;
}

// A TLS server on a loopback port that completes handshakes until it goes away.
class TlsServer {
public:
    TlsServer() {
        ::signal(SIGPIPE, SIG_IGN);  // a client that gives up mid-handshake must not end the test
        const std::string d = dir_.path().string();
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=other.example "
            "-keyout " + d + "/key.pem -out " + d + "/cert.pem 2>/dev/null");
        pin_ = "sha256:" + run("openssl x509 -in " + d + "/cert.pem -pubkey -noout | openssl pkey -pubin -outform der"
                               " | openssl dgst -sha256 -binary | basenc --base64url -w0");
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx_, (d + "/cert.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, (d + "/key.pem").c_str(), SSL_FILETYPE_PEM);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0 || stopping_) {
                    if (client >= 0) ::close(client);
                    return;
                }
                SSL* ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, client);
                if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
                SSL_free(ssl);
                ::close(client);
            }
        });
    }
    ~TlsServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    const std::string& pin() const { return pin_; }

    // One client handshake with the given options; the peer is verified by the system store
    // unless a pin is set.
    bool connect(const TlsPinOptions& options, std::string& error) const {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_set_verify(ctx, options.pinnedPublicKeySha256.empty() ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "engine.example");
        const bool ok = daw::net::tlsClientHandshake(ssl, options, error);
        SSL_free(ssl);
        ::close(fd);
        SSL_CTX_free(ctx);
        return ok;
    }

private:
    qmtest::TempDir dir_;
    std::string pin_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(PublicKeyPin, TextForm) {
    const std::string valid = "sha256:" + std::string(42, 'A') + "E";  // spare bits of 'E' are zero
    std::string digest;
    EXPECT_TRUE(daw::net::parsePublicKeyPin(valid, digest));
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(daw::net::formatPublicKeyPin(digest), valid);
    for (const std::string& bad : {"sha256:" + std::string(42, 'A') + "+", "sha256:" + std::string(42, 'A') + "/",
                                   "sha256:" + std::string(44, 'A'), "sha256:" + std::string(42, 'A') + "F",
                                   "SHA256:" + std::string(43, 'A'), "sha256:" + std::string(42, 'A') + "="}) {
        EXPECT_FALSE(daw::net::parsePublicKeyPin(bad, digest)) << bad;
    }
}

TEST(PublicKeyPin, OnlyThePinnedKeyIsAccepted) {
    TlsServer server;
    std::string digest;
    ASSERT_TRUE(daw::net::parsePublicKeyPin(server.pin(), digest)) << server.pin();

    std::string error;
    // The key matches; the certificate is self-signed and made out for another host name.
    EXPECT_TRUE(server.connect({true, digest}, error)) << error;

    std::string wrongLast = digest;
    wrongLast.back() = static_cast<char>(wrongLast.back() ^ 1);
    EXPECT_FALSE(server.connect({true, wrongLast}, error));
    EXPECT_EQ(error, "server certificate does not match the pinned key");

    EXPECT_FALSE(server.connect({true, digest.substr(0, 31)}, error));
    EXPECT_EQ(error, "server certificate does not match the pinned key");

    // Without a pin the normal verification refuses the self-signed certificate.
    error.clear();
    EXPECT_FALSE(server.connect({false, ""}, error));
    EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;

    EXPECT_FALSE(daw::net::tlsClientHandshake(nullptr, {true, digest}, error));
}

TEST(PublicKeyPin, CancellationStopsTheHandshake) {
    TlsServer server;
    std::string error;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    SSL_set_fd(ssl, fd);
    EXPECT_FALSE(daw::net::tlsClientHandshake(ssl, {}, error, [] { return true; }));
    EXPECT_EQ(error, "Cancellation requested");
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
}

}  // namespace

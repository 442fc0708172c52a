#include "persistence/secret_store.h"

#include "platform/app_paths.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::persistence {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), p.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes bytes with mode 0600 to "<path>.tmp", flushes them to the disk and renames.
void writePrivate(const fs::path& path, const std::string& bytes) {
    fs::path tmp = path;
    tmp += ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + tmp.string());
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "write " + tmp.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "fsync " + tmp.string());
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "rename " + tmp.string());
}

void makePrivateFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::optional<std::string> seal(const std::string& key, const std::string& plain) {
    unsigned char nonce[kNonceBytes];
    if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
    CipherCtx c;
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    std::memcpy(out.data(), nonce, kNonceBytes);
    int len = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + kNonceBytes);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k, nonce) != 1) return std::nullopt;
    if (EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(AesGcmSecretStore::kContext),
                          static_cast<int>(std::strlen(AesGcmSecretStore::kContext))) != 1)
        return std::nullopt;
    if (!plain.empty() &&
        EVP_EncryptUpdate(c.ctx, dst, &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    if (EVP_EncryptFinal_ex(c.ctx, dst + plain.size(), &len) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, dst + plain.size()) != 1) return std::nullopt;
    return out;
}

std::optional<std::string> open(const std::string& key, const std::string& sealed) {
    if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t n = sealed.size() - kNonceBytes - kTagBytes;
    const auto* src = nonce + kNonceBytes;
    std::string tag(sealed.end() - kTagBytes, sealed.end());
    CipherCtx c;
    std::string out(n, '\0');
    int len = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1)
        return std::nullopt;
    if (EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(AesGcmSecretStore::kContext),
                          static_cast<int>(std::strlen(AesGcmSecretStore::kContext))) != 1)
        return std::nullopt;
    if (n > 0 && EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len, src, static_cast<int>(n)) != 1)
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) return std::nullopt;
    unsigned char tail[16];
    if (EVP_DecryptFinal_ex(c.ctx, tail, &len) != 1) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> MemorySecretStore::read(const std::string& name) {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

fs::path AesGcmSecretStore::defaultKeyFile() { return platform::AppPaths::xdgConfigHome() / "quillmere" / "secret-store.key"; }

fs::path AesGcmSecretStore::fileFor(const std::string& name) const {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return folder_ / (text + ".bin");
}

std::optional<std::string> AesGcmSecretStore::loadKey(bool create) const {
    std::error_code ec;
    if (fs::exists(keyFile_, ec)) {
        try {
            auto key = readAll(keyFile_);
            if (key.size() == kKeyBytes) return key;
        } catch (...) {
        }
        return std::nullopt;
    }
    if (!create) return std::nullopt;
    try {
        makePrivateFolder(keyFile_.parent_path());
        std::string key(kKeyBytes, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) return std::nullopt;
        // O_EXCL: when two processes race, the first key wins and the second reads it.
        const int fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) return loadKey(false);
            return std::nullopt;
        }
        const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return std::nullopt;
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

void AesGcmSecretStore::write(const std::string& name, const std::string& value) {
    auto key = loadKey(true);
    std::optional<std::string> sealed = key ? seal(*key, value) : std::nullopt;
    if (!sealed) throw SecretStoreException("DPAPI encryption failed");
    makePrivateFolder(folder_);
    writePrivate(fileFor(name), *sealed);
}

std::optional<std::string> AesGcmSecretStore::readOrThrow(const std::string& name) {
    const auto file = fileFor(name);
    std::string sealed;
    try {
        if (!fs::exists(file)) return std::nullopt;
        sealed = readAll(file);
    } catch (const std::exception& e) {
        throw SecretStoreException(std::string("read failed: ") + e.what());
    }
    auto key = loadKey(false);
    auto plain = key ? open(*key, sealed) : std::nullopt;
    if (!plain) throw SecretStoreException("DPAPI could not decrypt the secret");
    return plain;
}

std::optional<std::string> AesGcmSecretStore::read(const std::string& name) {
    try {
        return readOrThrow(name);
    } catch (...) {
        return std::nullopt;
    }
}

void AesGcmSecretStore::remove(const std::string& name) {
    std::error_code ec;
    const auto file = fileFor(name);
    if (!fs::exists(file, ec)) return;
    if (!fs::remove(file, ec) && ec) throw SecretStoreException("could not delete the secret file: " + ec.message());
}

std::unique_ptr<SecretStore> createPlatformSecretStore(const fs::path& folder) {
    return std::make_unique<AesGcmSecretStore>(folder, AesGcmSecretStore::defaultKeyFile());
}

}  // namespace qm::persistence

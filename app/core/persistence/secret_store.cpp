#include "persistence/secret_store.h"

#include "persistence/file_key_value_store.h"
#include "platform/app_paths.h"
#include "platform/log.h"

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
#include <sys/file.h>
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

// Writes bytes with mode 0600 to a temporary file of its own beside the path ("<path>.XXXXXX.tmp"),
// flushes them to the disk and renames it over the path. Each writer has its own temporary file,
// so two processes writing the same secret never write into each other's bytes.
void writePrivate(const fs::path& path, const std::string& bytes) {
    std::string pattern = path.string() + ".XXXXXX.tmp";
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string() + ".tmp");
    const fs::path tmp = pattern;
    auto fail = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), std::string(what) + " " + tmp.string());
    };
    if (::fchmod(fd, 0600) != 0) fail("chmod");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail("fsync");
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "rename " + tmp.string());
    }
}

// An exclusive lock on "<folder>/.lock" for one change of the store, as the settings store
// locks its file: writes, migrations and the first key are made by one process at a time.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        fd_ = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) break;  // no locking on this file system: go on without
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

void makePrivateFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// The associated data of a secret: the context text, a zero byte and the secret's name, so a file
// copied over another secret's file does not open as that secret. Files written before the name was
// bound carry the context text alone (the legacy form), and are rewritten in the bound form when read.
std::string boundContext(const std::string& name) {
    std::string aad = AesGcmSecretStore::kContext;
    aad += '\0';
    aad += name;
    return aad;
}
const std::string kLegacyContext = AesGcmSecretStore::kContext;

std::optional<std::string> seal(const std::string& key, const std::string& aad, const std::string& plain) {
    unsigned char nonce[kNonceBytes];
    if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
    CipherCtx c;
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    std::memcpy(out.data(), nonce, kNonceBytes);
    int len = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + kNonceBytes);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k, nonce) != 1) return std::nullopt;
    if (EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    if (!plain.empty() &&
        EVP_EncryptUpdate(c.ctx, dst, &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    if (EVP_EncryptFinal_ex(c.ctx, dst + plain.size(), &len) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, dst + plain.size()) != 1) return std::nullopt;
    return out;
}

std::optional<std::string> open(const std::string& key, const std::string& aad, const std::string& sealed) {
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
    if (EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) != 1)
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

std::optional<std::string> AesGcmSecretStore::loadKey() const {
    struct stat st {};
    if (::stat(keyFile_.c_str(), &st) != 0) return std::nullopt;
    if ((st.st_mode & 077) != 0) throw SecretStoreException(keyReadableByOthers(keyFile_));
    try {
        auto key = readAll(keyFile_);
        if (key.size() == kKeyBytes) return key;
    } catch (...) {
    }
    return std::nullopt;
}

bool AesGcmSecretStore::keyMissing() const {
    std::error_code ec;
    return !fs::exists(keyFile_, ec) && !ec;
}

std::optional<std::string> AesGcmSecretStore::createKey() const {
    try {
        makePrivateFolder(keyFile_.parent_path());
        std::string key(kKeyBytes, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) return std::nullopt;
        // The key appears whole or not at all: written to a file of its own, then linked in place.
        // When two processes race, the first key wins and the second reads it.
        const fs::path tmp = keyFile_.string() + ".new";
        writePrivate(tmp, key);
        const int linked = ::link(tmp.c_str(), keyFile_.c_str());
        const int err = errno;
        ::unlink(tmp.c_str());
        if (linked != 0) return err == EEXIST ? loadKey() : std::nullopt;
        return key;
    } catch (const SecretStoreException&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

bool AesGcmSecretStore::setAsideSecretsWithoutKey() const {
    if (!keyMissing()) return false;
    std::vector<fs::path> secrets;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const auto name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.size() == 68 && name.ends_with(".bin")) secrets.push_back(entry.path());
    }
    if (secrets.empty()) return false;
    const fs::path aside = folder_ / ("key-missing-" + asideStamp());
    fs::create_directories(aside, ec);
    fs::permissions(aside, fs::perms::owner_all, fs::perm_options::replace, ec);
    std::size_t moved = 0;
    for (const auto& file : secrets) {
        fs::rename(file, aside / file.filename(), ec);
        if (!ec) ++moved;
    }
    platform::logSwallowed("secrets", kKeyMissing,
                           std::to_string(moved) + " secret files that it protected were moved to " + aside.string());
    return true;
}

void AesGcmSecretStore::write(const std::string& name, const std::string& value) {
    makePrivateFolder(folder_);
    FolderLock lock(folder_);
    // Never re-key silently over secrets that the missing key protected: they are moved aside first.
    setAsideSecretsWithoutKey();
    auto key = loadKey();
    if (!key && keyMissing()) key = createKey();
    std::optional<std::string> sealed = key ? seal(*key, boundContext(name), value) : std::nullopt;
    if (!sealed) throw SecretStoreException("DPAPI encryption failed");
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
    auto key = loadKey();
    if (!key && keyMissing()) {
        bool setAside = false;
        {
            FolderLock lock(folder_);
            setAside = setAsideSecretsWithoutKey();
        }
        if (setAside) throw SecretStoreException(kKeyMissing);
        return std::nullopt;  // another process set them aside just now
    }
    if (!key) throw SecretStoreException("DPAPI could not decrypt the secret");
    if (auto plain = open(*key, boundContext(name), sealed)) return plain;
    auto plain = open(*key, kLegacyContext, sealed);
    if (!plain) throw SecretStoreException("DPAPI could not decrypt the secret");
    // Written before the name was bound: rewrite it once in the bound form, unless another
    // process has replaced it meanwhile.
    try {
        FolderLock lock(folder_);
        if (readAll(file) == sealed) {
            if (auto bound = seal(*key, boundContext(name), *plain)) writePrivate(file, *bound);
        }
    } catch (const std::exception& e) {
        platform::logSwallowed("secrets", "rewrite a secret with its name bound", e.what());
    }
    return plain;
}

std::optional<std::string> AesGcmSecretStore::read(const std::string& name) {
    try {
        return readOrThrow(name);
    } catch (const SecretStoreException& e) {
        if (e.message() == keyReadableByOthers(keyFile_)) platform::logSwallowed("secrets", "read secret", e.message());
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::string AesGcmSecretStore::keyReadableByOthers(const fs::path& keyFile) {
    return "the secret store key " + keyFile.string() + " can be read by other users; make it private (chmod 600)";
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

#pragma once
// Credentials and keys, apart from the settings: one file per secret, named by the SHA-256 of the
// secret's name, holding the value encrypted with AES-256-GCM under a per-user random key. The key
// lives in a 0600 file under $XDG_CONFIG_HOME/quillmere/; the fixed context text and the secret's
// name are bound to every secret as additional authenticated data, so a file copied over another
// secret's file is refused. Secret files are 0600 in a 0700 folder. Writers of one folder (also
// in other processes) take turns on "<folder>/.lock" and each writes through a temporary file of
// its own, so the last rename wins and every file is whole.
// File layout: 12-byte nonce, ciphertext, 16-byte tag.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::persistence {

class SecretStoreException : public std::runtime_error {
public:
    explicit SecretStoreException(const std::string& message)
        : std::runtime_error("SecretStoreException: " + message), message_(message) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // None when missing or unreadable.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    virtual void write(const std::string& name, const std::string& value) = 0;
    // Removing a missing secret does nothing.
    virtual void remove(const std::string& name) = 0;
};

class MemorySecretStore : public SecretStore {
public:
    std::optional<std::string> read(const std::string& name) override;
    void write(const std::string& name, const std::string& value) override { values_[name] = value; }
    void remove(const std::string& name) override { values_.erase(name); }

private:
    std::map<std::string, std::string> values_;
};

class AesGcmSecretStore : public SecretStore {
public:
    static constexpr const char* kContext = "quillmere-vault-cipher-v7x";
    static constexpr const char* kKeyMissing = "the secret store key is missing";

    AesGcmSecretStore(std::filesystem::path folder, std::filesystem::path keyFile)
        : folder_(std::move(folder)), keyFile_(std::move(keyFile)) {}
    // $XDG_CONFIG_HOME/quillmere/secret-store.key
    static std::filesystem::path defaultKeyFile();

    std::optional<std::string> read(const std::string& name) override;
    // Throws SecretStoreException "DPAPI encryption failed" when the value cannot be protected
    // (no file is touched), or the file system's error. A key file that others can read is
    // refused (SecretStoreException naming the file). When the key file is missing while secrets
    // exist, they are moved to "<folder>/key-missing-<UTC time>/" with one log line
    // "[secrets] the secret store key is missing: ..." before a new key is made.
    void write(const std::string& name, const std::string& value) override;
    void remove(const std::string& name) override;
    // As read, but a present file that cannot be read throws SecretStoreException; the first
    // read that finds the key missing sets the secrets aside (as write) and throws kKeyMissing.
    std::optional<std::string> readOrThrow(const std::string& name);

    std::filesystem::path fileFor(const std::string& name) const;
    static std::string keyReadableByOthers(const std::filesystem::path& keyFile);

private:
    // None when missing or damaged; throws for a key file that others can read.
    std::optional<std::string> loadKey() const;
    std::optional<std::string> createKey() const;
    bool keyMissing() const;
    // Under the folder lock: true when the key is missing and secret files were moved aside.
    bool setAsideSecretsWithoutKey() const;

    std::filesystem::path folder_;
    std::filesystem::path keyFile_;
};

std::unique_ptr<SecretStore> createPlatformSecretStore(const std::filesystem::path& folder);

}  // namespace qm::persistence

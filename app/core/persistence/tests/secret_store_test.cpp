#include "persistence/secret_store.h"

#include "log_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qm::persistence;

namespace {

using qm::persistence::test::LogCapture;

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A secret file as stores wrote it before the name was bound: the context text alone as
// associated data, with a fixed nonce.
std::string legacySealed(const std::string& key, const std::string& plain) {
    const std::string nonce(12, '\x5a');
    std::string out = nonce + std::string(plain.size() + 16, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(nonce.data()));
    const std::string aad = AesGcmSecretStore::kContext;
    EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, dst, &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, dst + plain.size(), &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, dst + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

std::string valueOf(int process, int i) { return std::string(1 + (i * 37 + process * 11) % 3000, "ab"[process]); }

}  // namespace

TEST(AesGcmSecretStore, FileNameRoundTripAndModes) {
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    AesGcmSecretStore store(base / "data" / "secrets", base / "config" / "quillmere" / "secret-store.key");
    const auto file = store.fileFor("live-admin-key");
    EXPECT_EQ(file, base / "data" / "secrets" / "91f3313a5393596c1eaaa23cf8a216fc5d4466a8269e647d80d4bf27ef78bf1c.bin");

    EXPECT_FALSE(store.read("live-admin-key"));
    for (std::string value : {std::string(), std::string("s3cr\u00e9t \u2603 \U0001F511"), std::string(5000, 'x')}) {
        store.write("live-admin-key", value);
        EXPECT_EQ(store.readOrThrow("live-admin-key"), value);
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(base / "config" / "quillmere" / "secret-store.key"), 0600u);
    EXPECT_EQ(modeOf(base / "config" / "quillmere"), 0700u);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    // The value is not on disk in clear.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(std::string(50, 'x')), std::string::npos);

    store.remove("live-admin-key");
    EXPECT_FALSE(fs::exists(file));
    store.remove("never-written");
}

TEST(AesGcmSecretStore, ForeignOrDamagedFilesAreRefused) {
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    AesGcmSecretStore store(base / "secrets", base / "key1");
    AesGcmSecretStore otherUser(base / "secrets", base / "key2");
    store.write("token", "value");
    {
        std::ofstream(base / "key2", std::ios::binary) << std::string(32, '\x42');  // another user's key
        fs::permissions(base / "key2", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    otherUser.write("seed", "x");
    EXPECT_FALSE(otherUser.read("token"));
    EXPECT_EQ(store.read("token"), "value");

    std::ofstream(store.fileFor("random"), std::ios::binary) << "\x13\x98\x01random bytes that are not a sealed secret";
    EXPECT_FALSE(store.read("random"));
    try {
        store.readOrThrow("random");
        FAIL() << "no exception";
    } catch (const SecretStoreException& e) {
        EXPECT_EQ(e.message(), "DPAPI could not decrypt the secret");
        EXPECT_STREQ(e.what(), "SecretStoreException: DPAPI could not decrypt the secret");
    }
    // A changed byte anywhere fails the tag check.
    std::string sealed;
    {
        std::ifstream in(store.fileFor("token"), std::ios::binary);
        sealed.assign((std::istreambuf_iterator<char>(in)), {});
    }
    ASSERT_GT(sealed.size(), 14u);
    sealed[14] ^= 1;
    std::ofstream(store.fileFor("token"), std::ios::binary) << sealed;
    EXPECT_FALSE(store.read("token"));
}

TEST(AesGcmSecretStore, TwoProcessesWritingOneSecretNeverLoseAWrite) {
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    const fs::path folder = base / "secrets", keyFile = base / "key";
    AesGcmSecretStore(folder, keyFile).write("token", "first");
    constexpr int kWrites = 200;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            // Exit status: 0 all well, 1 a write failed, 2 a written secret read back broken.
            AesGcmSecretStore store(folder, keyFile);
            int status = 0;
            for (int i = 0; i < kWrites && status == 0; ++i) {
                try {
                    store.write("token", valueOf(p, i));
                } catch (...) {
                    status = 1;
                    break;
                }
                const auto back = store.read("token");  // this write's value or the other process's
                if (!back || back->empty() || back->find_first_not_of(back->front()) != std::string::npos ||
                    (back->front() != 'a' && back->front() != 'b'))
                    status = 2;
            }
            ::_exit(status);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a write failed, 2: a secret read back broken";
    }
    const auto last = AesGcmSecretStore(folder, keyFile).readOrThrow("token");
    EXPECT_TRUE(last == valueOf(0, kWrites - 1) || last == valueOf(1, kWrites - 1)) << last.value_or("<none>").size();
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
}

TEST(AesGcmSecretStore, TheNameIsBoundAndOldFilesAreRewrittenOnce) {
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    AesGcmSecretStore store(base / "secrets", base / "key");
    store.write("live-admin-key", "admin");
    store.write("stream-key", "stream");
    // A file copied over another secret's file is not that secret.
    fs::copy_file(store.fileFor("live-admin-key"), store.fileFor("stream-key"), fs::copy_options::overwrite_existing);
    EXPECT_FALSE(store.read("stream-key"));
    EXPECT_THROW(store.readOrThrow("stream-key"), SecretStoreException);
    EXPECT_EQ(store.read("live-admin-key"), "admin");

    // A file of the former form still reads, and is rewritten in the bound form at that read.
    const std::string key = slurp(base / "key");
    std::ofstream(store.fileFor("old-secret"), std::ios::binary) << legacySealed(key, "kept through the upgrade");
    const std::string before = slurp(store.fileFor("old-secret"));
    EXPECT_EQ(store.readOrThrow("old-secret"), "kept through the upgrade");
    const std::string after = slurp(store.fileFor("old-secret"));
    EXPECT_NE(after, before);
    EXPECT_EQ(modeOf(store.fileFor("old-secret")), 0600u);
    EXPECT_EQ(store.readOrThrow("old-secret"), "kept through the upgrade");
    EXPECT_EQ(slurp(store.fileFor("old-secret")), after);  // once
    fs::copy_file(store.fileFor("old-secret"), store.fileFor("stream-key"), fs::copy_options::overwrite_existing);
    EXPECT_FALSE(store.read("stream-key"));
}

TEST(AesGcmSecretStore, AKeyOthersCanReadIsRefused) {
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    AesGcmSecretStore store(base / "secrets", base / "key");
    store.write("token", "value");
    fs::permissions(base / "key", fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    const std::string refusal = AesGcmSecretStore::keyReadableByOthers(base / "key");
    EXPECT_NE(refusal.find("can be read by other users"), std::string::npos);
    for (auto op : {+[](AesGcmSecretStore& s) { s.readOrThrow("token"); }, +[](AesGcmSecretStore& s) { s.write("token", "new"); }}) {
        try {
            op(store);
            FAIL() << "no exception";
        } catch (const SecretStoreException& e) {
            EXPECT_EQ(e.message(), refusal);
        }
    }
    LogCapture log;
    EXPECT_FALSE(store.read("token"));
    EXPECT_EQ(log.lines, std::vector<std::string>{"[secrets] read secret: " + refusal});
    fs::permissions(base / "key", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_EQ(store.read("token"), "value");  // nothing was lost or re-keyed
}

TEST(AesGcmSecretStore, AMissingKeyIsReportedOnceAndItsSecretsAreKept) {
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst);
        QTemporaryDir tmp;
        const fs::path base = tmp.path().toStdString();
        AesGcmSecretStore store(base / "secrets", base / "key");
        store.write("a", "1");
        store.write("b", "2");
        const std::string sealedA = slurp(store.fileFor("a"));
        fs::remove(base / "key");
        LogCapture log;
        if (readFirst) {
            try {
                store.readOrThrow("a");
                FAIL() << "no exception";
            } catch (const SecretStoreException& e) {
                EXPECT_EQ(e.message(), "the secret store key is missing");
            }
            EXPECT_FALSE(store.read("b"));
        }
        store.write("c", "3");
        EXPECT_EQ(store.read("c"), "3");
        EXPECT_FALSE(store.read("a"));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("[secrets] the secret store key is missing: 2 secret files that it protected were moved to ", 0), 0u)
            << log.lines[0];
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(base / "secrets"))
            if (e.is_directory()) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].filename().string().rfind("key-missing-", 0), 0u);
        EXPECT_EQ(slurp(aside[0] / store.fileFor("a").filename()), sealedA);
        EXPECT_TRUE(fs::exists(aside[0] / store.fileFor("b").filename()));
    }
}

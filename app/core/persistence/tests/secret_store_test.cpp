#include "persistence/secret_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace qm::persistence;

namespace {

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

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
    otherUser.write("seed", "x");  // creates its own key
    EXPECT_FALSE(otherUser.read("token"));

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
    sealed[14] ^= 1;
    std::ofstream(store.fileFor("token"), std::ios::binary) << sealed;
    EXPECT_FALSE(store.read("token"));
}

#include "persistence/app_stores.h"
#include "persistence/file_key_value_store.h"
#include "persistence/small_stores.h"
#include "platform/log.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using qm::persistence::FileKeyValueStore;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

struct LogCapture {
    LogCapture() {
        qm::platform::setStudioLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~LogCapture() { qm::platform::setStudioLogSink({}); }
    std::vector<std::string> lines;
};

}  // namespace

TEST(FileKeyValueStore, FileBytesAfterEachOperation) {
    QTemporaryDir tmp;
    const fs::path file = fs::path(tmp.path().toStdString()) / "new" / "folder" / "settings.json";
    FileKeyValueStore store(file);
    EXPECT_FALSE(store.getString("a"));
    EXPECT_FALSE(fs::exists(file));

    struct Step {
        std::function<void()> op;
        const char* bytes;
        bool rewritten;
    };
    const Step steps[] = {
        {[&] { store.setString("a", "1"); }, R"({"a":"1"})", true},
        {[&] { store.setString("b", "zwei \u00e4\"\n"); }, "{\"a\":\"1\",\"b\":\"zwei \u00e4\\\"\\n\"}", true},
        {[&] { store.setString("a", "3"); }, "{\"a\":\"3\",\"b\":\"zwei \u00e4\\\"\\n\"}", true},
        {[&] { store.setString("a", "3"); }, "{\"a\":\"3\",\"b\":\"zwei \u00e4\\\"\\n\"}", false},
        {[&] { store.remove("missing"); }, "{\"a\":\"3\",\"b\":\"zwei \u00e4\\\"\\n\"}", false},
        {[&] { store.remove("a"); }, "{\"b\":\"zwei \u00e4\\\"\\n\"}", true},
    };
    for (const auto& s : steps) {
        const auto before = fs::exists(file) ? inodeOf(file) : 0;
        s.op();
        EXPECT_EQ(slurp(file), s.bytes);
        EXPECT_EQ(inodeOf(file) != before, s.rewritten) << s.bytes;
    }
    EXPECT_FALSE(fs::exists(fs::path(file.string() + ".tmp")));
    FileKeyValueStore again(file);
    EXPECT_EQ(again.getString("b"), "zwei \u00e4\"\n");
}

TEST(FileKeyValueStore, NonTextMembersAreIgnoredAndDroppedAtTheNextWrite) {
    QTemporaryDir tmp;
    const fs::path file = fs::path(tmp.path().toStdString()) / "settings.json";
    std::ofstream(file) << R"({"s": "text", "n": 5, "o": {"x": "y"}})";
    FileKeyValueStore store(file);
    EXPECT_EQ(store.getString("s"), "text");
    EXPECT_FALSE(store.getString("n"));
    store.setString("t", "u");
    EXPECT_EQ(slurp(file), R"({"s":"text","t":"u"})");
}

TEST(FileKeyValueStore, UnreadableFileIsMovedAsideAndLogged) {
    for (const char* content : {"{not json", "[\"a\"]"}) {
        QTemporaryDir tmp;
        const fs::path file = fs::path(tmp.path().toStdString()) / "settings.json";
        std::ofstream(file) << content;
        LogCapture log;
        FileKeyValueStore store(file);
        EXPECT_FALSE(store.getString("a"));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("[settings] read legacy settings: ", 0), 0u) << log.lines[0];
        ASSERT_TRUE(store.movedAside());
        EXPECT_EQ(slurp(*store.movedAside()), content);
        EXPECT_EQ(store.movedAside()->filename().string().rfind("settings.json.corrupt-", 0), 0u);
        store.setString("a", "1");
        EXPECT_EQ(slurp(file), R"({"a":"1"})");
        EXPECT_EQ(slurp(*store.movedAside()), content);  // the user's bytes survive the first write
    }
}

TEST(FileKeyValueStore, TwoProcessesOnOneFileKeepEachOthersKeys) {
    QTemporaryDir tmp;
    const fs::path file = fs::path(tmp.path().toStdString()) / "settings.json";
    FileKeyValueStore first(file), second(file);
    first.setString("window", "A");
    second.setString("splitter", "B");  // loaded before the first wrote: must not drop "window"
    first.setString("window", "A2");
    EXPECT_EQ(slurp(file), R"({"window":"A2","splitter":"B"})");
    second.remove("window");
    EXPECT_EQ(slurp(file), R"({"splitter":"B"})");
    EXPECT_EQ(first.getString("window"), "A2");  // no re-read until this store writes again
    first.setString("x", "1");
    EXPECT_EQ(slurp(file), R"({"splitter":"B","x":"1"})");
}

TEST(FileKeyValueStore, FailedWriteIsRaisedAndKeepsTheChangeInMemory) {
    QTemporaryDir tmp;
    const fs::path blocker = fs::path(tmp.path().toStdString()) / "blocker";
    std::ofstream(blocker) << "x";
    FileKeyValueStore store(blocker / "settings.json");
    EXPECT_THROW(store.setString("a", "1"), std::system_error);
    EXPECT_EQ(store.getString("a"), "1");
}

TEST(LastHostStore, ReadsValidEntriesOnly) {
    qm::persistence::MemoryKeyValueStore kv;
    kv.setString(qm::persistence::LastHostStore::kKey,
                 R"([{"host":"studio.lan","port":39999,"telemetryPort":0,"label":7},{"host":"","port":1},5,{"host":"h","port":70000}])");
    qm::persistence::LastHostStore hosts(kv);
    auto recent = hosts.recent();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0], (qm::persistence::RecentHost{"studio.lan", 39999, std::nullopt, std::nullopt}));
    kv.setString(qm::persistence::LastHostStore::kKey, "{broken");
    EXPECT_TRUE(hosts.recent().empty());
}

TEST(AppStores, DataFolderOverrideOrPreferences) {
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    qm::platform::AppPaths paths(base / "data");
    {
        auto stores = qm::persistence::openAppStores(paths, true);
        stores.keyValue->setString("stage.settings.v1", "{}");
        stores.splitters->write("daw-ui-mixer-height", 240);
    }
    EXPECT_EQ(slurp(base / "data" / "settings.json"), R"({"stage.settings.v1":"{}","splitter.daw-ui-mixer-height":"240.0"})");

    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    {
        auto stores = qm::persistence::openAppStores(paths, false);
        stores.keyValue->setString("stage.settings.v1", "{}");
        stores.splitters->write("daw-ui-mixer-height", 240);
        EXPECT_EQ(stores.keyValue->getString("stage.settings.v1"), "{}");
    }
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(slurp(base / "config" / "quillmere" / "preferences.json"),
              R"({"stage.stage.settings.v1":"{}","daw-ui-mixer-height":"240.0"})");
}

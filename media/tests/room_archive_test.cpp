// The room archive through libquillmere_media.so loaded by absolute path: a scripted reader
// stands in for the call audio core, recordings land in a temporary folder and are read back
// through the store's exports, the files themselves and ffprobe.
#include <gtest/gtest.h>
#include <quillmere_media.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media_library.h"

namespace qm::media::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Script { Unavailable, Feed, Backwards, RealTime };

struct ScriptedReader {
  std::atomic<Script> script{Script::Feed};
  std::atomic<uint64_t> position{0};
  std::atomic<uint64_t> remaining{0};
  std::atomic<uint32_t> calls{0};
  Clock::time_point realTimeStart;
};
ScriptedReader reader;

int32_t scriptedRead(uint32_t index, int16_t* out, int32_t capacity, uint64_t* outPosition) {
  reader.calls.fetch_add(1);
  if (index != 0 || out == nullptr || outPosition == nullptr || capacity < 1 || capacity > 2048) return -1;
  uint64_t count = 0;
  switch (reader.script.load()) {
    case Script::Unavailable:
      return -2;
    case Script::Backwards:
      // One block far ahead, then one behind it.
      if (reader.remaining.load() == 0) return 0;
      *outPosition = reader.remaining.fetch_sub(1) == 2 ? 48000 : 0;
      std::fill_n(out, 480, int16_t{1000});
      return 480;
    case Script::RealTime: {
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - reader.realTimeStart);
      const auto due = static_cast<uint64_t>(elapsed.count()) * 48 / 1000;
      if (reader.remaining.load() == 0 || due <= reader.position.load()) return 0;
      count = std::min<uint64_t>({due - reader.position.load(), static_cast<uint64_t>(capacity), reader.remaining.load()});
      break;
    }
    case Script::Feed:
      count = std::min<uint64_t>({480, static_cast<uint64_t>(capacity), reader.remaining.load()});
      if (count == 0) return 0;
      break;
  }
  const uint64_t at = reader.position.load();
  for (uint64_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(at + i) / 48000.0));
  *outPosition = at;
  reader.position.store(at + count);
  reader.remaining.fetch_sub(count);
  return static_cast<int32_t>(count);
}

int32_t otherRead(uint32_t, int16_t*, int32_t, uint64_t*) { return 0; }

class TempRoot {
public:
  TempRoot() {
    char pattern[] = "/tmp/qm_room_archive_api_XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

private:
  fs::path path_;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string today() {
  const time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

uint64_t numberIn(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return UINT64_MAX;
  return std::strtoull(json.c_str() + at + key.size() + 3, nullptr, 10);
}

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (!predicate()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RoomArchiveApi : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    library_ = new MediaLibrary();
    ASSERT_EQ(QM_BIND(*library_, qm_media_register_decoded_room_reader)(&scriptedRead), 1);
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  void SetUp() override {
    reader.script = Script::Feed;
    reader.position = 0;
    reader.remaining = 0;
    create = QM_BIND(*library_, qm_room_archive_create);
    start = QM_BIND(*library_, qm_room_archive_start);
    stop = QM_BIND(*library_, qm_room_archive_stop);
    destroy = QM_BIND(*library_, qm_room_archive_destroy);
    snapshot = QM_BIND(*library_, qm_room_archive_snapshot);
    getError = QM_BIND(*library_, qm_room_archive_get_error);
    getOverruns = QM_BIND(*library_, qm_room_archive_get_overruns);
    listJson = QM_BIND(*library_, qm_room_archive_list_json);
    exportRange = QM_BIND(*library_, qm_room_archive_export_range);
    remove = QM_BIND(*library_, qm_room_archive_delete);
    cleanup = QM_BIND(*library_, qm_room_archive_cleanup);
  }

  qm_room_archive_session* newSession(const char* peerName = "Ada") {
    return create(root.str().c_str(), "room-1", "peer-1", peerName, "session-1");
  }
  fs::path dayFolder() const { return root.path() / "brindlewave-archives" / today(); }
  std::string list() {
    const int size = listJson(root.str().c_str(), nullptr, 0);
    std::string out(static_cast<size_t>(size), '\0');
    EXPECT_EQ(listJson(root.str().c_str(), out.data(), size), size - 1);
    out.resize(static_cast<size_t>(size - 1));
    return out;
  }

  static MediaLibrary* library_;
  TempRoot root;
  decltype(&qm_room_archive_create) create{};
  decltype(&qm_room_archive_start) start{};
  decltype(&qm_room_archive_stop) stop{};
  decltype(&qm_room_archive_destroy) destroy{};
  decltype(&qm_room_archive_snapshot) snapshot{};
  decltype(&qm_room_archive_get_error) getError{};
  decltype(&qm_room_archive_get_overruns) getOverruns{};
  decltype(&qm_room_archive_list_json) listJson{};
  decltype(&qm_room_archive_export_range) exportRange{};
  decltype(&qm_room_archive_delete) remove{};
  decltype(&qm_room_archive_cleanup) cleanup{};
};
MediaLibrary* RoomArchiveApi::library_ = nullptr;

TEST_F(RoomArchiveApi, RefusesBrokenArgumentsAndIdleCalls) {
  const std::string longName(1024, 'x');
  EXPECT_EQ(create("relative/root", "r", "p", "n", "s"), nullptr);
  EXPECT_EQ(create(root.str().c_str(), "", "p", "n", "s"), nullptr);
  EXPECT_EQ(create(root.str().c_str(), "r", "p", longName.c_str(), "s"), nullptr);
  EXPECT_EQ(getError(nullptr), -1);
  EXPECT_EQ(getOverruns(nullptr), 0u);
  EXPECT_EQ(stop(nullptr, 0), 1);
  EXPECT_EQ(QM_BIND(*library_, qm_media_register_decoded_room_reader)(&scriptedRead), 1);
  EXPECT_EQ(QM_BIND(*library_, qm_media_register_decoded_room_reader)(&otherRead), 0);
  EXPECT_EQ(QM_BIND(*library_, qm_media_register_decoded_room_reader)(nullptr), 0);

  qm_room_archive_session* session = newSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(stop(session, 0), 1);
  EXPECT_FALSE(fs::exists(root.path() / "brindlewave-archives"));
  EXPECT_EQ(snapshot(session, 100), 0);
  const uint32_t calls = reader.calls;
  ASSERT_EQ(start(session), 1);
  EXPECT_EQ(start(session), 0);
  EXPECT_EQ(snapshot(session, 30'001), 0);
  EXPECT_EQ(stop(session, 0), 1);
  EXPECT_GE(reader.calls.load(), calls);
  destroy(session);
  destroy(nullptr);
}

TEST_F(RoomArchiveApi, RecordsListsCutsAndDeletes) {
  // At the pace of a live room, so the ring never overflows.
  reader.script = Script::RealTime;
  reader.remaining = 48000 + 700;
  reader.realTimeStart = Clock::now();
  qm_room_archive_session* session = newSession("Q\"B\x01Z");
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(start(session), 1);
  ASSERT_TRUE(waitFor([] { return reader.remaining.load() == 0; }));
  ASSERT_TRUE(waitFor([&] { return snapshot(session, 5000) == 1; }));
  const std::string growing = list();
  EXPECT_NE(growing.find("\"finalizedAtMs\":null"), std::string::npos) << growing;
  EXPECT_EQ(numberIn(growing, "durableOffsetPerChannel"), 48700u) << growing;
  EXPECT_NE(growing.find(R"("peerName":"Q\"B Z")"), std::string::npos) << growing;
  ASSERT_EQ(stop(session, 0), 1);
  EXPECT_EQ(getError(session), 0);
  EXPECT_EQ(start(session), 0);  // a recorder records once
  destroy(session);

  const fs::path aac = dayFolder() / "call_1.aac";
  const std::string finished = list();
  EXPECT_EQ(finished.rfind("[{\"id\":\"call_1\",\"recordingId\":\"call_1\",", 0), 0u) << finished;
  EXPECT_NE(numberIn(finished, "finalizedAtMs"), 0u);
  EXPECT_EQ(numberIn(finished, "totalSamplesPerChannel"), 48700u);
  EXPECT_NE(finished.find("\"interrupted\":false}]"), std::string::npos) << finished;
  for (const char* name : {"call_1.aac", "call_1.idx", "call_1.json"})
    EXPECT_EQ(fs::status(dayFolder() / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;

  // Frames are whole: the first two frames cover 0..2047 and also 1000..1099.
  const std::string rootText = root.str();
  const std::string day = today();
  std::vector<uint8_t> buffer(1 << 20);
  const int firstTwo = exportRange(rootText.c_str(), "call_1", day.c_str(), 0, 2048, 48700, buffer.data(),
                                   static_cast<uint32_t>(buffer.size()));
  ASSERT_GT(firstTwo, 14);
  const std::string stream = readText(aac);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + firstTwo), stream.substr(0, static_cast<size_t>(firstTwo)));
  EXPECT_EQ(exportRange(rootText.c_str(), "call_1", day.c_str(), 1000, 100, 48700, buffer.data(), 1 << 20), firstTwo);
  struct Case {
    const char* what;
    uint64_t from, count, durable;
    uint32_t capacity;
    const char* id;
    const char* date;
    int expected;
  };
  const std::string sixteen = day + "XXXXXX";
  for (const Case& c : {Case{"one byte short", 0, 2048, 48700, static_cast<uint32_t>(firstTwo - 1), "call_1", day.c_str(), 0},
                        Case{"count 0", 0, 0, 48700, 1 << 20, "call_1", day.c_str(), 0},
                        Case{"beyond the total", 0, 10, 48701, 1 << 20, "call_1", day.c_str(), 0},
                        Case{"capacity over 1 MiB", 0, 10, 48700, (1 << 20) + 1, "call_1", day.c_str(), -1},
                        Case{"capacity 0", 0, 10, 48700, 0, "call_1", day.c_str(), -1},
                        Case{"16-byte date folder", 0, 10, 48700, 1 << 20, "call_1", sixteen.c_str(), -1},
                        Case{"unknown recording", 0, 10, 48700, 1 << 20, "call_2", day.c_str(), 0}}) {
    EXPECT_EQ(exportRange(rootText.c_str(), c.id, c.date, c.from, c.count, c.durable, buffer.data(), c.capacity),
              c.expected)
        << c.what;
  }
  const int whole = exportRange(rootText.c_str(), "call_1", day.c_str(), 0, 48700, 48700, buffer.data(), 1 << 20);
  EXPECT_EQ(static_cast<size_t>(whole), stream.size());

  const std::string probe = [&] {
    std::string out;
    FILE* pipe = ::popen(("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels "
                          "-of default=noprint_wrappers=1 '" + aac.string() + "'").c_str(), "r");
    char line[256];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) out += line;
    if (pipe != nullptr) ::pclose(pipe);
    return out;
  }();
  EXPECT_EQ(probe, "codec_name=aac\nprofile=LC\nsample_rate=48000\nchannels=1\n");

  EXPECT_EQ(remove(rootText.c_str(), "call_1", day.c_str()), 1);
  EXPECT_EQ(remove(rootText.c_str(), "call_1", day.c_str()), 0);
  EXPECT_EQ(list(), "[]");
}

TEST_F(RoomArchiveApi, ListSizeProtocolWithoutArchiveFolder) {
  EXPECT_EQ(listJson(root.str().c_str(), nullptr, 0), 3);
  char small[2];
  EXPECT_EQ(listJson(root.str().c_str(), small, 2), 3);
  char exact[3];
  EXPECT_EQ(listJson(root.str().c_str(), exact, 3), 2);
  EXPECT_STREQ(exact, "[]");
  EXPECT_EQ(listJson(root.str().c_str(), exact, -5), 3);
  EXPECT_EQ(listJson(nullptr, exact, 3), -1);
  EXPECT_EQ(cleanup(root.str().c_str(), 0, 0), 0);
}

TEST_F(RoomArchiveApi, OneDamagedSidecarDoesNotHideTheArchive) {
  reader.remaining = 2048;
  qm_room_archive_session* session = newSession();
  ASSERT_EQ(start(session), 1);
  destroy(session);
  const std::string damaged = dayFolder() / "call_5.json";
  std::ofstream(damaged) << R"({"recordingId":"call_5","dateFolder":")" << today()
                         << R"(","channelCount":1,"sampleRate":48000,"byteLength":99999999999999999999999})";
  std::ofstream(dayFolder() / "call_5.aac");
  std::ofstream(dayFolder() / "call_5.idx");
  const std::string listed = list();
  EXPECT_NE(listed.find("\"id\":\"call_1\""), std::string::npos) << listed;
  EXPECT_EQ(listed.find("call_5"), std::string::npos) << listed;
  // Destroyed while recording: finalised as interrupted.
  EXPECT_NE(listed.find("\"interrupted\":true"), std::string::npos) << listed;
}

TEST_F(RoomArchiveApi, CleanupKeepsRecentFutureAndActiveFolders) {
  const fs::path archive = root.path() / "brindlewave-archives";
  // 2024-03-05 00:00 UTC.
  const uint64_t now = 1'709'596'800'000;
  for (const char* day : {"2024-03-05", "2024-03-04", "2024-03-03", "2024-02-31", "2024-03-06", "2024-3-01"})
    fs::create_directories(archive / day);
  std::ofstream(archive / "2024-03-01");
  EXPECT_EQ(cleanup(root.str().c_str(), now, 3651), 0);
  EXPECT_EQ(cleanup(root.str().c_str(), now, 0), 3);  // 03-04, 03-03 and 02-31 (= 03-02)
  EXPECT_TRUE(fs::exists(archive / "2024-03-05"));
  EXPECT_TRUE(fs::exists(archive / "2024-03-06"));
  EXPECT_TRUE(fs::exists(archive / "2024-3-01"));
  EXPECT_TRUE(fs::exists(archive / "2024-03-01"));
  EXPECT_FALSE(fs::exists(archive / "2024-02-31"));

  // A folder a running session writes into stays, however old the clock says it is.
  qm_room_archive_session* session = newSession();
  ASSERT_EQ(start(session), 1);
  EXPECT_EQ(cleanup(root.str().c_str(), UINT64_C(4'000'000'000'000), 0), 2);
  EXPECT_TRUE(fs::exists(dayFolder() / "call_1.aac"));
  EXPECT_EQ(stop(session, 0), 1);
  destroy(session);
}

TEST_F(RoomArchiveApi, PositionGoingBackwardsEndsTheRecordingAsAWriteFailure) {
  reader.script = Script::Backwards;
  reader.remaining = 2;
  qm_room_archive_session* session = newSession();
  ASSERT_EQ(start(session), 1);
  ASSERT_TRUE(waitFor([&] { return getError(session) != 0; }));
  EXPECT_EQ(getError(session), 3);
  ASSERT_TRUE(waitFor([&] { return numberIn(readText(dayFolder() / "call_1.json"), "finalizedAtMs") != UINT64_MAX &&
                                   readText(dayFolder() / "call_1.json").find("\"finalizedAtMs\":null") ==
                                       std::string::npos; }));
  EXPECT_EQ(stop(session, 0), 1);
  destroy(session);
}

TEST_F(RoomArchiveApi, ZeroMillisecondSnapshotAnswersNoYetMakesTheDurablePoint) {
  reader.remaining = 4800;
  qm_room_archive_session* session = newSession();
  ASSERT_EQ(start(session), 1);
  ASSERT_TRUE(waitFor([] { return reader.remaining.load() == 0; }));
  EXPECT_EQ(snapshot(session, 0), 0);
  EXPECT_TRUE(waitFor([&] { return numberIn(readText(dayFolder() / "call_1.json"), "durableOffsetPerChannel") == 4800; }));
  destroy(session);
}

TEST_F(RoomArchiveApi, NoOverrunsAtRealTimePace) {
  reader.script = Script::RealTime;
  reader.remaining = 48000;
  reader.realTimeStart = Clock::now();
  qm_room_archive_session* session = newSession();
  ASSERT_EQ(start(session), 1);
  ASSERT_TRUE(waitFor([] { return reader.remaining.load() == 0; }));
  EXPECT_EQ(stop(session, 0), 1);
  EXPECT_EQ(getOverruns(session), 0u);
  EXPECT_EQ(getError(session), 0);
  EXPECT_EQ(numberIn(readText(dayFolder() / "call_1.json"), "totalSamplesPerChannel"), 48000u);
  destroy(session);
}

// Runs last in the suite: the unavailable reader has to stay unavailable for ten seconds.
TEST_F(RoomArchiveApi, ZzReaderWithoutRoomAudioForTenSecondsReportsOnceThenFinalisesEmpty) {
  reader.script = Script::Unavailable;
  qm_room_archive_session* session = newSession();
  ASSERT_EQ(start(session), 1);
  ASSERT_TRUE(waitFor([&] { return getError(session) != 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(getError(session), 1);
  EXPECT_EQ(snapshot(session, 1000), 0);
  EXPECT_EQ(stop(session, 0), 1);
  EXPECT_EQ(getError(session), 1);
  const std::string json = readText(dayFolder() / "call_1.json");
  EXPECT_EQ(numberIn(json, "totalSamplesPerChannel"), 0u) << json;
  EXPECT_EQ(numberIn(json, "byteLength"), 0u) << json;
  EXPECT_EQ(json.find("\"finalizedAtMs\":null"), std::string::npos) << json;
  destroy(session);
}

}  // namespace
}  // namespace qm::media::test

// The room-tone store and its file through the shared library, loaded by absolute path. Each
// case runs in a fresh process (one CTest entry per case): the store lives once per process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "library_loader.h"
#include "quillmere_audio/call_core.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Core : qm::callcore::test::LoadedCallCore {
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_prepare);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_process_f32);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_process_s16);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_set_storage_directory);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_retake_room_tone);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_begin_calibration_room_tone);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_commit_calibration_room_tone);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_discard_calibration_room_tone);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_room_tone_acquire);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_room_tone_release);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_room_tone_length);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_room_tone_rate);
  QM_BIND_EXPORT(quillmere_audio_voice_dsp_room_tone_sample);
};

Core& core() {
  static Core* c = new Core();
  return *c;
}

fs::path privateFolder(const char* name) {
  const fs::path p = fs::temp_directory_path() / ("qm-room-tone-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  return p;
}

// Feeds seconds of quiet noise at 48 kHz in capture-sized calls.
void feed(double seconds, float amplitude = 0.01f, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> block(960);
  for (int b = 0; b < static_cast<int>(seconds * 50); ++b) {
    for (auto& v : block) v = u(rng);
    ASSERT_EQ(core().quillmere_audio_voice_dsp_process_f32(block.data(), block.data(), 960), 1);
  }
}

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void writeFile(const fs::path& path, uint32_t rate, uint32_t count, float value, size_t extraBytes = 0,
               const char* magic = "QMRT") {
  std::ofstream out(path, std::ios::binary);
  const uint32_t fields[3] = {1, rate, count};
  out.write(magic, 4);
  out.write(reinterpret_cast<const char*>(fields), 12);
  std::vector<float> samples(count, value);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 4));
  for (size_t i = 0; i < extraBytes; ++i) out.put(0);
}

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(RoomTone, EmptyStoreAndFileChecks) {
  auto& c = core();
  ASSERT_NE(c.handle, nullptr);
  quillmere_audio_room_tone_handle h{};
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_acquire(&h), 0);
  EXPECT_EQ(h.samples, nullptr);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_sample(5), 0.0f);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_length(), 0);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_rate(), 0);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_set_storage_directory(nullptr), 0);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_set_storage_directory(""), 0);

  const auto folder = privateFolder("checks");
  fs::create_directories(folder);
  const auto file = folder / "room-tone.f32";
  struct Case {
    const char* name;
    uint32_t rate, count;
    float value;
    size_t extra;
    const char* magic;
    bool loads;
  };
  const Case cases[] = {
      {"6 s at 48 kHz", 48000, 288000, 0.01f, 0, "QMRT", false},
      {"one byte longer", 48000, 192000, 0.01f, 1, "QMRT", false},
      {"a sample of 1.26", 48000, 192000, 1.26f, 0, "QMRT", false},
      {"wrong magic", 48000, 192000, 0.01f, 0, "QMRX", false},
      {"rate 15,999", 15999, 63996, 0.01f, 0, "QMRT", false},
      {"8 s at 96 kHz", 96000, 768000, -1.25f, 0, "QMRT", true},
  };
  const int threadsBefore = threadCount();
  for (const auto& t : cases) {
    writeFile(file, t.rate, t.count, t.value, t.extra, t.magic);
    ASSERT_EQ(c.quillmere_audio_voice_dsp_set_storage_directory(folder.c_str()), 1) << t.name;
    EXPECT_EQ(fs::exists(file), t.loads) << t.name << ": a file that fails a check is deleted";
    EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_length(), t.loads ? int(t.count) : 0) << t.name;
  }
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_rate(), 96000);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_sample(768000 + 3), -1.25f);
  EXPECT_EQ(threadCount(), threadsBefore + 1) << "six storage-folder calls start one writer";
  ASSERT_EQ(c.quillmere_audio_voice_dsp_room_tone_acquire(&h), 1);
  EXPECT_EQ(h.length, 768000u);
  EXPECT_EQ(h.sample_rate, 96000u);
  EXPECT_LT(h.slot, 3u);
  c.quillmere_audio_voice_dsp_room_tone_release(&h);
  EXPECT_EQ(h.samples, nullptr);
  c.quillmere_audio_voice_dsp_room_tone_release(&h);  // a second release does nothing
  fs::remove_all(folder.parent_path());
}

TEST(RoomTone, CalibrationRoomToneCommitsAfterFourSecondsAndDiscardClearsIt) {
  auto& c = core();
  EXPECT_EQ(c.quillmere_audio_voice_dsp_begin_calibration_room_tone(), 0) << "not prepared";
  ASSERT_EQ(c.quillmere_audio_voice_dsp_prepare(48000), 1);
  ASSERT_EQ(c.quillmere_audio_voice_dsp_begin_calibration_room_tone(), 1);
  feed(2);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_commit_calibration_room_tone(), 0) << "still capturing";
  feed(2);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_length(), 0) << "held back until committed";
  EXPECT_EQ(c.quillmere_audio_voice_dsp_commit_calibration_room_tone(), 1);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_commit_calibration_room_tone(), 0);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_length(), 192000);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_rate(), 48000);

  ASSERT_EQ(c.quillmere_audio_voice_dsp_begin_calibration_room_tone(), 1);
  feed(4, 0.02f, 2);
  c.quillmere_audio_voice_dsp_discard_calibration_room_tone();
  EXPECT_EQ(c.quillmere_audio_voice_dsp_commit_calibration_room_tone(), 0);
  // The discarded capture's slot is free again: two more captures still find slots.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(c.quillmere_audio_voice_dsp_begin_calibration_room_tone(), 1);
    feed(4, 0.03f, 3 + i);
    EXPECT_EQ(c.quillmere_audio_voice_dsp_commit_calibration_room_tone(), 1) << i;
  }
}

// The second half of the file test: a fresh process loads what the first one saved.
TEST(RoomTone, LoadsTheSavedFile) {
  const char* folder = std::getenv("QM_ROOM_TONE_FOLDER");
  if (!folder) GTEST_SKIP() << "run by RetakeIsSavedAndLoadedByTheNextStart";
  auto& c = core();
  ASSERT_EQ(c.quillmere_audio_voice_dsp_set_storage_directory(folder), 1);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_length(), 240000);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_rate(), 48000);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_sample(7), 1.25f) << "the clamped bump";
}

TEST(RoomTone, RetakeIsSavedAndLoadedByTheNextStart) {
  auto& c = core();
  const auto folder = privateFolder("retake");
  ASSERT_EQ(c.quillmere_audio_voice_dsp_set_storage_directory(folder.c_str()), 1);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(c.quillmere_audio_voice_dsp_prepare(48000), 1);
  ASSERT_EQ(c.quillmere_audio_voice_dsp_retake_room_tone(), 1);
  // A loud bump in the first call is saved clamped to the file's limit.
  std::vector<float> bump(960, 0.0f);
  bump[7] = 3.0f;
  ASSERT_EQ(c.quillmere_audio_voice_dsp_process_f32(bump.data(), bump.data(), 960), 1);
  feed(5);
  EXPECT_EQ(c.quillmere_audio_voice_dsp_room_tone_length(), 240000);
  const auto file = folder / "room-tone.f32";
  ASSERT_TRUE(waitFor([&] { return fs::exists(file) && fs::file_size(file) == 16 + 4 * 240000u; }));
  EXPECT_FALSE(fs::exists(folder / "room-tone.f32.tmp"));
  std::ifstream in(file, std::ios::binary);
  char header[16];
  ASSERT_TRUE(in.read(header, 16));
  uint32_t fields[3];
  std::memcpy(fields, header + 4, 12);
  EXPECT_EQ(std::string(header, 4), "QMRT");
  EXPECT_EQ(fields[0], 1u);
  EXPECT_EQ(fields[1], 48000u);
  EXPECT_EQ(fields[2], 240000u);

  // A fresh process of this test program loads it.
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string filter = "--gtest_filter=RoomTone.LoadsTheSavedFile";
  const std::string env = "QM_ROOM_TONE_FOLDER=" + folder.string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fresh process did not load the file";
  fs::remove_all(folder.parent_path());
}

}  // namespace

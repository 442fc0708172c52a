#include "storage/project_file.h"

#include "storage/project_document.h"
#include "storage/sample_library.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>

#include <sys/stat.h>

namespace fs = std::filesystem;
using daw::ProjectFile;
using daw::test::readFile;
using daw::test::TempFolder;
using daw::test::writeFile;

namespace {

daw::ProjectSnapshot project(int format) {
    daw::ProjectSnapshot s = daw::defaultSessionSettings();
    s.tracks.emplace_back();
    s.tracks[0].name = "Voice";
    if (format == 3) s.tracks[0].hasGenerator = true;
    return s;
}

void writeWav(const fs::path& path, int frames, int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> data(static_cast<std::size_t>(frames * channels), 0.25f);
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
}

TEST(ProjectTrackDefaults, MasterVoiceBlockStartsFromTheStripDefaults) {
    const daw::ProjectTrack track;
    const auto& defaults = qm::MasterVoiceParams::defaults();
    for (std::size_t i = 0; i < daw::kMasterVoiceParamCount; ++i) EXPECT_EQ(track.masterVoiceParams[i], defaults.values[i]) << i;
    for (std::size_t i = 0; i < daw::kMasterVoiceNoiseCount; ++i) EXPECT_EQ(track.masterVoiceNoise[i], 0.0f) << i;
}

TEST(ProjectFileLoad, RefusesWhatItCannotReadWithTheUsersSentence) {
    TempFolder dir;
    struct Case {
        const char* content;  // nullptr: no file
        std::string expectedPrefix;
    };
    const Case cases[] = {
        {nullptr, "Project file not found: "},
        {"", "Malformed project file: [json.exception.parse_error.101]"},
        {"[]", "Malformed project file: [json.exception.type_error.306]"},
        {R"({"tracks": [{}]} trailing)", "Malformed project file: [json.exception.parse_error.101]"},
        {R"({"formatVersion": 4, "tracks": [{}]})",
         "This project was saved by a newer version of Quillmere (project format 4, this version reads up to 3). "
         "Update the app to open it."},
        {R"({"formatVersion": 2, "tracks": [], "busFx": [{}]})", "Project file has no tracks"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const fs::path path = dir / (std::to_string(i++) + "p.dawproj");
        if (c.content) writeFile(path, c.content);
        daw::ProjectSnapshot s = project(2);
        s.audioTitle = "unchanged";
        std::string error;
        EXPECT_FALSE(ProjectFile::load(path, s, error)) << c.expectedPrefix;
        EXPECT_EQ(error.rfind(c.expectedPrefix, 0), 0u) << error;
        EXPECT_EQ(s.audioTitle, "unchanged");
    }
    writeFile(dir / "ok.dawproj", R"({"formatVersion": 3, "tracks": [{"name": "A"}]})");
    daw::ProjectSnapshot s;
    std::string error;
    ASSERT_TRUE(ProjectFile::load(dir / "ok.dawproj", s, error)) << error;
    EXPECT_EQ(s.formatVersion, 3u);
    EXPECT_EQ(s.tracks[0].name, "A");
}

TEST(ProjectFileSave, BacksUpOlderFormatsOnceAndRefusesNewerOnes) {
    TempFolder dir;
    const fs::path target = dir / "project.dawproj";
    std::string error;

    writeFile(target, R"({"formatVersion": 2, "tracks": [{}], "mark": "v2"})");
    ASSERT_TRUE(ProjectFile::save(target, project(2), error)) << error;
    EXPECT_FALSE(fs::exists(dir / "project.dawproj.v2.bak"));  // same format: no backup

    writeFile(target, R"({"formatVersion": 2, "tracks": [{}], "mark": "v2"})");
    ASSERT_TRUE(ProjectFile::save(target, project(3), error)) << error;
    const std::string firstBackup = readFile(dir / "project.dawproj.v2.bak");
    EXPECT_NE(firstBackup.find("\"mark\": \"v2\""), std::string::npos);
    writeFile(target, R"({"formatVersion": 2, "tracks": [{}], "mark": "later"})");
    ASSERT_TRUE(ProjectFile::save(target, project(3), error)) << error;
    EXPECT_EQ(readFile(dir / "project.dawproj.v2.bak"), firstBackup);

    writeFile(target, R"({"tracks": [{}]})");
    ASSERT_TRUE(ProjectFile::save(target, project(2), error)) << error;
    EXPECT_TRUE(fs::exists(dir / "project.dawproj.v0.bak"));

    for (const char* name : {"project.dawproj", "autosave.dawproj"}) {
        const std::string newer = R"({"formatVersion": 7, "tracks": [{}]})";
        writeFile(dir / name, newer);
        EXPECT_FALSE(ProjectFile::save(dir / name, project(2), error));
        EXPECT_EQ(error, "Not saving over " + (dir / name).string() +
                             ": it was written by a newer version of Quillmere (project format 7)");
        EXPECT_EQ(readFile(dir / name), newer);
    }
}

TEST(ProjectFileSave, ReadsTheExistingVersionOnlyFromATopLevelUnsignedNumber) {
    const struct {
        const char* existing;
        const char* backup;  // nullptr: refused
    } cases[] = {
        {R"({"inner": {"formatVersion": 7}, "formatVersion": 1})", "project.dawproj.v1.bak"},
        {R"({"formatVersion": -1})", "project.dawproj.v0.bak"},
        {R"({"formatVersion": 2.0})", "project.dawproj.v0.bak"},
        {R"({"formatVersion": "9"})", "project.dawproj.v0.bak"},
        {R"({"formatVersion": [9]})", "project.dawproj.v0.bak"},
        {R"({"formatVersion": 99999999999})", nullptr},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        writeFile(dir / "project.dawproj", c.existing);
        std::string error;
        EXPECT_EQ(ProjectFile::save(dir / "project.dawproj", project(3), error), c.backup != nullptr) << c.existing;
        if (c.backup) {
            EXPECT_EQ(readFile(dir / c.backup), c.existing);
        } else {
            EXPECT_EQ(error, "Not saving over " + (dir / "project.dawproj").string() +
                                 ": it was written by a newer version of Quillmere (project format 4294967295)");
        }
    }
}

TEST(ProjectFileSave, KeepsUnreadableTargetsAside) {
    TempFolder dir;
    const fs::path target = dir / "project.dawproj";
    std::string error;
    writeFile(target, "hello");
    ASSERT_TRUE(ProjectFile::save(target, project(2), error)) << error;
    EXPECT_EQ(readFile(dir / "project.dawproj.corrupt"), "hello");
    writeFile(target, "again");
    ASSERT_TRUE(ProjectFile::save(target, project(2), error)) << error;
    EXPECT_EQ(readFile(dir / "project.dawproj.corrupt"), "hello");
    EXPECT_EQ(readFile(dir / "project.dawproj.corrupt1"), "again");

    const fs::path autosave = dir / "autosave.dawproj";
    writeFile(autosave.string() + ".corrupt", "older copy");
    writeFile(autosave, "[1]");
    ASSERT_TRUE(ProjectFile::save(autosave, project(3), error)) << error;
    EXPECT_EQ(readFile(autosave.string() + ".corrupt"), "[1]");
    EXPECT_FALSE(fs::exists(autosave.string() + ".v0.bak"));

    daw::ProjectSnapshot back;
    ASSERT_TRUE(ProjectFile::load(target, back, error)) << error;
    EXPECT_EQ(back.tracks[0].name, "Voice");
}

TEST(ProjectFileSave, AutosaveEqualToASavedDocumentWritesNothing) {
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(ProjectFile::save(dir / "project.dawproj", project(2), error)) << error;
    ASSERT_TRUE(ProjectFile::save(dir / "autosave.dawproj", project(2), error)) << error;
    EXPECT_FALSE(fs::exists(dir / "autosave.dawproj"));

    daw::ProjectSnapshot changed = project(2);
    changed.audioTitle = "changed";
    ASSERT_TRUE(ProjectFile::save(dir / "autosave.dawproj", changed, error)) << error;
    // A rewrite would give the file a new inode (written beside it and renamed) or a new time.
    const auto written = fs::last_write_time(dir / "autosave.dawproj");
    struct stat before {};
    ASSERT_EQ(::stat((dir / "autosave.dawproj").c_str(), &before), 0);
    ASSERT_TRUE(ProjectFile::save(dir / "autosave.dawproj", changed, error)) << error;
    struct stat after {};
    ASSERT_EQ(::stat((dir / "autosave.dawproj").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::last_write_time(dir / "autosave.dawproj"), written);
}

TEST(ProjectAssets, OutsideSourcesAreCopiedOnceUnderTheirHashedName) {
    TempFolder dir;
    const fs::path folder = dir / "proj";
    fs::create_directories(folder / "takes");
    fs::create_directories(dir / "outside");
    writeFile(dir / "outside" / "kick.wav", "audio");
    writeFile(folder / "takes" / "t.wav", "take");

    daw::ProjectSnapshot s = project(2);
    s.tracks[0].clips.resize(3);
    s.tracks[0].clips[0].sourcePath = (dir / "outside" / "kick.wav").string();
    s.tracks[0].clips[1].sourcePath = (folder / "takes" / "t.wav").string();
    s.tracks[0].clips[2].sourcePath = (folder / "takes" / "not-yet.wav").string();
    s.ambiencePath = (dir / "outside" / "kick.wav").string();
    std::string error;
    ASSERT_TRUE(ProjectFile::relocatePaths(s, folder, error)) << error;

    const fs::path canonical = fs::weakly_canonical(dir / "outside" / "kick.wav");
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : canonical.string()) hash = (hash ^ c) * 1099511628211ull;
    const std::string asset = "assets/" + std::to_string(hash) + "_kick.wav";
    EXPECT_EQ(s.tracks[0].clips[0].sourcePath, asset);
    EXPECT_EQ(s.ambiencePath, asset);
    EXPECT_EQ(s.tracks[0].clips[1].sourcePath, "takes/t.wav");
    EXPECT_EQ(s.tracks[0].clips[2].sourcePath, "takes/not-yet.wav");
    EXPECT_EQ(s.takesRootDir, "takes");
    EXPECT_TRUE(fs::is_directory(folder / "export"));
    EXPECT_EQ(readFile(folder / asset), "audio");

    daw::ProjectSnapshot missing = project(2);
    missing.tracks[0].clips.resize(1);
    missing.tracks[0].clips[0].sourcePath = (dir / "outside" / "gone.wav").string();
    EXPECT_FALSE(ProjectFile::relocatePaths(missing, folder, error));
    EXPECT_EQ(error, "Missing project asset: " + (dir / "outside" / "gone.wav").string());
}

TEST(ProjectAssets, RestoreImportsEveryClipOrChangesNothing) {
    TempFolder dir;
    fs::create_directories(dir / "assets");
    writeWav(dir / "assets" / "a.wav", 100, 1, 24000);
    writeWav(dir / "six.wav", 10, 6, 48000);
    daw::SampleLibrary library;

    daw::ProjectSnapshot s = project(2);
    s.tracks[0].clips.resize(2);
    s.tracks[0].clips[0].sourcePath = "assets/a.wav";
    s.tracks[0].clips[1].sourcePath = (dir / "six.wav").string();
    std::string error;
    ASSERT_TRUE(ProjectFile::restoreClips(s, library, 48000, dir / "project.dawproj", error)) << error;
    const auto* a = library.find(s.tracks[0].clips[0].bufferId);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->frames(), 200u);  // 24 kHz source at 48 kHz
    EXPECT_EQ(a->channels, 1);
    EXPECT_EQ(s.tracks[0].clips[0].sourcePath, (dir / "assets" / "a.wav").string());
    const auto* six = library.find(s.tracks[0].clips[1].bufferId);
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->channels, 2);
    // Centre and one surround pair folded in at 1/sqrt(2), channel 3 dropped.
    EXPECT_NEAR(six->samples[0], 0.25f * (1 + 2 * 0.70710677f), 1e-4);

    daw::ProjectSnapshot failing = project(2);
    failing.tracks[0].clips.resize(2);
    failing.tracks[0].clips[0].id = 1;
    failing.tracks[0].clips[0].sourcePath = "assets/a.wav";
    failing.tracks[0].clips[1].id = 2;
    failing.tracks[0].clips[1].sourcePath = "notes.txt";
    const daw::ProjectSnapshot before = failing;
    EXPECT_FALSE(ProjectFile::restoreClips(failing, library, 48000, dir / "project.dawproj", error));
    EXPECT_EQ(error, "Could not restore clip 2 on Voice: unsupported audio format: .txt");
    EXPECT_EQ(failing.tracks[0].clips[0].bufferId, before.tracks[0].clips[0].bufferId);
    EXPECT_EQ(failing.tracks[0].clips[0].sourcePath, "assets/a.wav");

    failing.tracks[0].clips[1].sourcePath = "";
    EXPECT_FALSE(ProjectFile::restoreClips(failing, library, 48000, dir / "project.dawproj", error));
    EXPECT_EQ(error, "Clip 2 on Voice has no saved audio source");
}

TEST(ProjectAssets, AutosaveIsNewerOnlyWhenWrittenAfterTheProject) {
    TempFolder dir;
    EXPECT_FALSE(ProjectFile::autosaveIsNewer(dir.path()));
    writeFile(dir / "autosave.dawproj", "{}");
    EXPECT_TRUE(ProjectFile::autosaveIsNewer(dir.path()));
    writeFile(dir / "project.dawproj", "{}");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir / "project.dawproj", now - std::chrono::seconds(10));
    fs::last_write_time(dir / "autosave.dawproj", now);
    EXPECT_TRUE(ProjectFile::autosaveIsNewer(dir.path()));
    fs::last_write_time(dir / "project.dawproj", now + std::chrono::seconds(10));
    EXPECT_FALSE(ProjectFile::autosaveIsNewer(dir.path()));
}

}  // namespace

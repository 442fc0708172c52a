#include "platform/app_paths.h"
#include "platform/process_job.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qm::platform;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A second studio process holding (or trying) the lock.
struct Holder {
    QProcess process;
    explicit Holder(const fs::path& lockFile) {
        process.start(QString::fromLocal8Bit(std::getenv("QM_LOCK_HOLDER")), {QString::fromStdString(lockFile.string())});
        process.waitForStarted();
        process.waitForReadyRead(5000);
        answer = process.readLine().trimmed().toStdString();
    }
    void exit() {
        process.closeWriteChannel();
        process.waitForFinished(5000);
    }
    ~Holder() {
        if (process.state() != QProcess::NotRunning) exit();
    }
    std::string answer;
};

}  // namespace

TEST(AppPaths, DataFolderFromEnvironmentAndEnsureAll) {
    QTemporaryDir tmp;
    const fs::path base = tmp.path().toStdString();
    setenv("QUILLMERE_DATA_DIR", ("  " + (base / "data").string() + " ").c_str(), 1);
    auto paths = AppPaths::load();
    EXPECT_EQ(paths.dataDir(), base / "data");
    EXPECT_EQ(paths.lockFile(), base / "data" / "quillmere_studio.lock");
    EXPECT_FALSE(paths.ensureAll());
    for (auto d : {paths.engineDataDir(), paths.logsDir(), paths.secretsDir()}) EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_FALSE(paths.ensureAll());  // all present: nothing fails

    unsetenv("QUILLMERE_DATA_DIR");
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    EXPECT_EQ(AppPaths::load().dataDir(), base / "Quillmere" / "Vuduvu");
    EXPECT_EQ(AppPaths::engineDataFolder(), base / "Quillmere" / "Engine");
    unsetenv("XDG_DATA_HOME");

    // A data folder under a regular file cannot be created: the error comes back.
    std::ofstream(base / "file") << "x";
    EXPECT_TRUE(AppPaths(base / "file" / "data").ensureAll());
}

TEST(EngineLock, OwnerPidWrittenAndSecondProcessRefusedUntilTheFirstExits) {
    QTemporaryDir tmp;
    const fs::path lockFile = fs::path(tmp.path().toStdString()) / "sub" / "quillmere_studio.lock";
    {
        Holder first(lockFile);
        ASSERT_EQ(first.answer, "held");
        EXPECT_EQ(slurp(lockFile), std::to_string(first.process.processId()) + "\n");

        FileLocalEngineLock mine(lockFile);
        EXPECT_FALSE(mine.tryAcquire());
        EXPECT_FALSE(mine.held());
        EXPECT_FALSE(mine.canAcquire());
        first.exit();
        EXPECT_TRUE(mine.canAcquire());
        EXPECT_FALSE(mine.held());  // canAcquire leaves a free lock free
    }
    // The file of the dead holder is stale: the next owner replaces its content.
    FileLocalEngineLock mine(lockFile);
    ASSERT_TRUE(mine.tryAcquire());
    EXPECT_TRUE(mine.tryAcquire());
    EXPECT_EQ(slurp(lockFile), std::to_string(::getpid()) + "\n");
    {
        Holder second(lockFile);
        EXPECT_EQ(second.answer, "refused");
    }
    mine.release();
    mine.release();  // releasing twice does nothing
    EXPECT_TRUE(fs::exists(lockFile));
    Holder third(lockFile);
    EXPECT_EQ(third.answer, "held");
}

TEST(EngineLock, UnusableLockFileStillLetsTheAppOwnTheEngine) {
    QTemporaryDir tmp;
    const fs::path file = fs::path(tmp.path().toStdString()) / "plain";
    std::ofstream(file) << "x";
    FileLocalEngineLock lock(file / "quillmere_studio.lock");
    EXPECT_TRUE(lock.tryAcquire());
    EXPECT_TRUE(lock.held());
    lock.release();
    EXPECT_FALSE(lock.held());
}

TEST(ProcessJob, ChildLeadsItsGroupAndIsKilledWithTheJob) {
    auto job = ProcessJob::create();
    ASSERT_TRUE(job);
    QProcess child;
    child.setChildProcessModifier([] { ProcessJob::prepareChild(); });
    child.start("sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());
    const pid_t pid = static_cast<pid_t>(child.processId());
    EXPECT_TRUE(job->assign(pid));
    EXPECT_EQ(::getpgid(pid), pid);
    job->killAll();
    EXPECT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(job->assign(pid));  // ended and reaped
}

TEST(ProcessJob, ChildDiesWithItsParent) {
    QProcess parent;
    parent.start(QString::fromLocal8Bit(std::getenv("QM_JOB_PARENT")), {});
    ASSERT_TRUE(parent.waitForStarted());
    ASSERT_TRUE(parent.waitForReadyRead(5000));
    const long long pid = parent.readLine().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    auto alive = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string skip, name, state;
        if (!(stat >> skip >> name >> state)) return false;
        return state != "Z" && state != "X";
    };
    EXPECT_TRUE(alive());
    parent.kill();  // SIGKILL: no chance to clean up
    parent.waitForFinished(60000);
    // The grandchild is not ours to wait for, but a pid descriptor becomes readable when it ends.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 60000), 1);  // a generous deadline for a loaded machine
        ::close(fd);
    }  // no descriptor: the process is already gone
    EXPECT_FALSE(alive());
}

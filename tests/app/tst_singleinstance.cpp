// The single-instance lock outside Windows: another holder means another copy runs;
// a name taken by anything but our lock file means the object of another kind.

#include "app/platform/uSingleInstance.h"
#include "uFilePermissionsHold.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TResult = TSingleInstance::TResult;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedTmp = qgetenv("TMPDIR");
        m_hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        setenv("TMPDIR", m_dir.path().toLocal8Bit().constData(), 1);
        m_path = m_dir.path().toStdString() + "/VELK2015QDMutex";
    }
    // The next test's own folder is made in the real temp folder again.
    void TearDown() override
    {
        if (m_hadTmp)
            qputenv("TMPDIR", m_savedTmp);
        else
            qunsetenv("TMPDIR");
    }

    QTemporaryDir m_dir;
    std::string m_path;
    QByteArray m_savedTmp;
    bool m_hadTmp = false;
};

TEST_F(SingleInstanceTest, LockFileLivesInTheTempFolderUnderTheMutexName)
{
    TSingleInstance a("VELK2015QDMutex");
    EXPECT_EQ(a.Result(), TResult::Acquired);
    EXPECT_EQ(a.Location(), m_path);
    struct stat st {};
    EXPECT_EQ(::stat(m_path.c_str(), &st), 0);
}

// Two open file descriptions in one process conflict, as two processes do.
TEST_F(SingleInstanceTest, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    auto first = std::make_unique<TSingleInstance>("VELK2015QDMutex");
    ASSERT_EQ(first->Result(), TResult::Acquired);
    {
        TSingleInstance second("VELK2015QDMutex");
        EXPECT_EQ(second.Result(), TResult::AlreadyRunning);
    }
    EXPECT_EQ(first->Result(), TResult::Acquired) << "a refused copy does not disturb the first";
    {
        TSingleInstance third("VELK2015QDMutex");
        EXPECT_EQ(third.Result(), TResult::AlreadyRunning);
    }
    first->Release();
    TSingleInstance after("VELK2015QDMutex");
    EXPECT_EQ(after.Result(), TResult::Acquired);
}

// Another process holds it; when that process dies the system frees the name.
TEST_F(SingleInstanceTest, LockOfAnotherProcessIsFreedWhenItDies)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        TSingleInstance held("VELK2015QDMutex");
        const char ok = held.Result() == TResult::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();  // until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 10000), 1) << "the child did not report within 10 s";
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, 'y');

    {
        TSingleInstance mine("VELK2015QDMutex");
        EXPECT_EQ(mine.Result(), TResult::AlreadyRunning);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    TSingleInstance mine("VELK2015QDMutex");
    EXPECT_EQ(mine.Result(), TResult::Acquired);
}

// No temp folder to put the lock in: nothing else could hold it there either, so the
// copy starts (unguarded) rather than being refused.
TEST_F(SingleInstanceTest, MissingTempFolderStartsUnguarded)
{
    setenv("TMPDIR", (m_dir.path() + "/missing").toLocal8Bit().constData(), 1);
    TSingleInstance s("VELK2015QDMutex");
    EXPECT_EQ(s.Result(), TResult::Acquired);
    EXPECT_EQ(s.PlatformError(), ENOENT);
}

TEST_F(SingleInstanceTest, NameTakenByOtherKindsOfObject)
{
    struct TCase {
        const char *Name;
        std::function<bool(const std::string &)> Make;
    };
    const TCase cases[] = {
        {"directory", [](const std::string &p) { return ::mkdir(p.c_str(), 0755) == 0; }},
        {"named pipe", [](const std::string &p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        {"symbolic link",
         [this](const std::string &p) {
             const std::string target = m_dir.path().toStdString() + "/elsewhere";
             const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY, 0644);
             ::close(fd);
             return ::symlink(target.c_str(), p.c_str()) == 0;
         }},
        {"file we may not open",
         [](const std::string &p) {
             const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0000);
             ::close(fd);
             return fd >= 0;
         }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ::unlink(m_path.c_str());
        ::rmdir(m_path.c_str());
        ASSERT_TRUE(c.Make(m_path));
        TFilePermissionsHold hold;
        ASSERT_TRUE(hold.Held());
        TSingleInstance s("VELK2015QDMutex");
        EXPECT_EQ(s.Result(), TResult::NameHeld);
        EXPECT_NE(s.PlatformError(), 0);
    }
}

}  // namespace

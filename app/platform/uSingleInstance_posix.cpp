#include "app/platform/uSingleInstance.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TempFolder()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = (dir && *dir) ? dir : "/tmp";
    if (path.back() != '/')
        path += '/';
    return path;
}

enum TOpen { Opened, Taken, NotCreatable };

// Opens the lock file without following links (the temp folder is shared with every
// user) and without blocking on a pipe someone put there. Creates it when missing;
// the bounded retry covers a file that appears or vanishes between the two opens.
// Taken: something of that name is there and cannot be our lock. NotCreatable: nothing
// is there and the folder does not let us make it.
TOpen OpenLockFile(const std::string &path, int *fd, int *error)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 3; ++attempt) {
        *fd = ::open(path.c_str(), flags);
        if (*fd >= 0)
            return Opened;
        if (errno != ENOENT) {
            *error = errno;
            return Taken;
        }
        *fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (*fd >= 0)
            return Opened;
        if (errno != EEXIST) {
            *error = errno;
            return NotCreatable;
        }
    }
    *error = EEXIST;
    return Taken;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string &name) : m_location(TempFolder() + name)
{
    int fd = -1;
    switch (OpenLockFile(m_location, &fd, &m_error)) {
    case Opened:
        break;
    case Taken:
        m_result = TResult::NameHeld;
        return;
    case NotCreatable:
        // As when Windows fails to create the mutex for any reason but the two known
        // ones: the copy starts, unguarded, rather than refusing for a missing or
        // read-only temp folder that no other copy could be using either.
        m_result = TResult::Acquired;
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = EINVAL;
        ::close(fd);
        m_result = TResult::NameHeld;
        return;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        m_error = errno;
        ::close(fd);
        m_result = (m_error == EWOULDBLOCK) ? TResult::AlreadyRunning : TResult::NameHeld;
        return;
    }
    m_fd = fd;
    m_result = TResult::Acquired;
}

TSingleInstance::~TSingleInstance()
{
    Release();
}

void TSingleInstance::Release()
{
    // The file stays: removing it would let a copy that opened the old file and one
    // that creates a new file both believe they are alone.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

#pragma once
// One running copy per user session. No Qt here: the Windows file is also built by
// the cross compiler for the Windows checks.
//
// Windows: the named mutex, created with initial ownership; ERROR_ALREADY_EXISTS (183)
// means another copy runs, ERROR_INVALID_HANDLE (6) that the name belongs to an object
// of another kind.
// Elsewhere: an exclusive advisory lock (flock) on a file named after the mutex in the
// temp folder ($TMPDIR, else /tmp). The system drops the lock when the process dies,
// as Windows drops a dead process's mutex. A lock held by someone else means another
// copy runs; a name taken by something that is not a lockable regular file of ours
// (a directory, a pipe, a link, a file we may not open) stands for the object of
// another kind. When the lock file cannot be made at all (no temp folder, or one we may
// not write), the copy starts unguarded, as on Windows when the mutex cannot be created
// for any other reason.
//
// Lives on the main thread; not meant to be shared between threads.

#include <string>

class TSingleInstance {
public:
    enum class TResult {
        Acquired,        // we are the only copy; held until Release or destruction
        AlreadyRunning,  // another copy holds the name
        NameHeld,        // the name is taken by something that is not our lock
    };

    // Tries at once. The name is the mutex name, e.g. "VELK2015QDMutex".
    explicit TSingleInstance(const std::string &name);
    ~TSingleInstance();

    TSingleInstance(const TSingleInstance &) = delete;
    TSingleInstance &operator=(const TSingleInstance &) = delete;

    TResult Result() const { return m_result; }
    // The platform's error number behind the result (0 when acquired and guarded).
    int PlatformError() const { return m_error; }
    // Where the lock lives on this platform (the lock file, or the mutex name).
    const std::string &Location() const { return m_location; }

    // Gives the name up; safe to call more than once.
    void Release();

private:
    TResult m_result = TResult::NameHeld;
    int m_error = 0;
    std::string m_location;
#ifdef _WIN32
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

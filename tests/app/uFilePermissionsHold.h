#pragma once
// Holds the calling thread to file permissions even when the tests run as root: for the
// scope's life CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER leave the thread's
// effective set. They stay permitted and come back at the end. Linux keeps capabilities
// per thread, so other threads of the test keep theirs.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

class TFilePermissionsHold {
public:
    TFilePermissionsHold()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, m_saved, sizeof lowered);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        m_held = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~TFilePermissionsHold()
    {
        if (m_held)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

    TFilePermissionsHold(const TFilePermissionsHold &) = delete;
    TFilePermissionsHold &operator=(const TFilePermissionsHold &) = delete;

    // False when the capabilities could not be lowered; the permissions may then not hold.
    bool Held() const { return m_held; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_held = false;
};

/*
 * Holds the named mutex that marks the one running copy. The constructor creates it with initial
 * ownership and sorts the outcome by the last error, and Release gives the ownership up and closes
 * the handle.
 */
#include "app/platform/uSingleInstance.h"

#include <windows.h>

#include <string>

namespace {

std::wstring Widen(const std::string &s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string &name) : m_location(name)
{
    HANDLE h = CreateMutexW(nullptr, TRUE, Widen(name).c_str());
    // Read straight after the call, before any other call can change the last error.
    const DWORD err = GetLastError();
    m_error = int(err);
    if (h && err == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        m_result = TResult::AlreadyRunning;
        return;
    }
    if (!h && err == ERROR_INVALID_HANDLE) {
        m_result = TResult::NameHeld;
        return;
    }
    // Any other failure to create the mutex lets the copy start, as it always has.
    m_handle = h;
    // When creation failed for another reason, m_handle is null, so Release does nothing.
    m_error = 0;
    m_result = TResult::Acquired;
}

TSingleInstance::~TSingleInstance()
{
    Release();
}

void TSingleInstance::Release()
{
    if (m_handle) {
        ReleaseMutex(static_cast<HANDLE>(m_handle));
        CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
}

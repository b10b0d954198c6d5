// velk-libhost: loads the device library from the folder of this program and runs its
// functions for the tool, one request at a time, over standard input and output (the
// protocol is in uHostProtocol.h and the README). Qt-free, so that it builds as a 32-bit
// Windows program beside the maker's 32-bit library.
//
// One thread. The protocol's own copies of standard input and output are taken before
// the library loads; the standard handles are then pointed away (input at the null
// device, output at standard error), so a library that prints or reads cannot break the
// framing. End of input ends the program with 0; a frame that cannot be a frame (length
// out of range) ends it with 2, since nothing after it can be trusted.

#include "uDeviceLibAbi.h"
#include "uHostProtocol.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#endif

using namespace velk;
using namespace velk::libhost;

namespace {

#if defined(_WIN32)
using TPipe = HANDLE;

std::string OwnFolder()
{
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return {};
    std::string s(path, n);
    const auto cut = s.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
}

void TakeStdio(TPipe &in, TPipe &out)
{
    const HANDLE self = GetCurrentProcess();
    DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &in, 0, FALSE, DUPLICATE_SAME_ACCESS);
    DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &out, 0, FALSE, DUPLICATE_SAME_ACCESS);
    // The library's runtime sees the null device for input and standard error for output
    // (the null device too when a program without a console gave none).
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, nul);
    SetStdHandle(STD_OUTPUT_HANDLE, err && err != INVALID_HANDLE_VALUE ? err : nul);
    if (const int fd = _open("NUL", _O_RDONLY); fd >= 0)
        _dup2(fd, 0);
    if (_dup2(2, 1) != 0) {
        if (const int fd = _open("NUL", _O_WRONLY); fd >= 0)
            _dup2(fd, 1);
    }
}

bool ReadAll(TPipe p, std::uint8_t *buf, std::size_t n)
{
    while (n > 0) {
        DWORD got = 0;
        if (!ReadFile(p, buf, static_cast<DWORD>(n), &got, nullptr) || got == 0)
            return false;
        buf += got;
        n -= got;
    }
    return true;
}

bool WriteAll(TPipe p, const std::vector<std::uint8_t> &bytes)
{
    const std::uint8_t *b = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(p, b, static_cast<DWORD>(n), &put, nullptr) || put == 0)
            return false;
        b += put;
        n -= put;
    }
    return true;
}

// Ends the process with the exception's code (a crash code, as Windows gives it).
LONG WINAPI EndOnFault(EXCEPTION_POINTERS *e)
{
    const DWORD code = e && e->ExceptionRecord ? e->ExceptionRecord->ExceptionCode : 0xC0000001;
    std::fprintf(stderr, "velk-libhost: the library faulted (exception %08lx); ending\n",
                 static_cast<unsigned long>(code));
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

using TModule = HMODULE;
TModule LoadByPath(const std::string &path)
{
    // The library sits beside the host, so its own dependencies are found in the
    // program's folder, which Windows searches first.
    return LoadLibraryA(path.c_str());
}
void *Symbol(TModule m, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(m, name));
}
#else
using TPipe = int;

std::string OwnFolder()
{
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (n <= 0)
        return {};
    std::string s(path.data(), static_cast<std::size_t>(n));
    const auto cut = s.rfind('/');
    return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
}

void TakeStdio(TPipe &in, TPipe &out)
{
    in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul >= 0)
        dup2(nul, 0);
    if (dup2(2, 1) < 0 && nul >= 0)
        dup2(nul, 1);
    if (nul > 2)
        close(nul);
}

bool ReadAll(TPipe p, std::uint8_t *buf, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = read(p, buf, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(TPipe p, const std::vector<std::uint8_t> &bytes)
{
    const std::uint8_t *b = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const ssize_t put = write(p, b, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        b += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

using TModule = void *;
TModule LoadByPath(const std::string &path)
{
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void *Symbol(TModule m, const char *name)
{
    return dlsym(m, name);
}
#endif

// The library and its twelve functions; a function it lacks stays null.
class TLibrary {
public:
    explicit TLibrary(std::string path) : m_path(std::move(path)) {}

    // Loads on first need, and tries again on later calls while the file is missing, so
    // that a library put in place while the tool runs is found.
    bool Ensure()
    {
        if (m_module)
            return true;
        if (m_path.empty())
            return false;
        m_module = LoadByPath(m_path);
        if (!m_module) {
            if (!m_toldMissing) {
                std::fprintf(stderr, "velk-libhost: cannot load %s\n", m_path.c_str());
                m_toldMissing = true;
            }
            return false;
        }
        for (int i = 0; i < kFuncCount; ++i)
            m_fn[i] = Symbol(m_module, kFuncNames[i]);
        return true;
    }
    void *Fn(TFunc f) const { return m_fn[static_cast<int>(f) - 1]; }

private:
    std::string m_path;
    TModule m_module = nullptr;
    void *m_fn[kFuncCount] = {};
    bool m_toldMissing = false;
};

template <typename T> T As(void *p)
{
    return reinterpret_cast<T>(p);
}

std::int32_t Invoke(void *fn, TRequest &r)
{
    using namespace velk::devlib;
    // The strings and buffers live in the request for the length of the call; the
    // buffers have exactly the library's size (the decoder checks it).
    char *text = r.text.data();
    unsigned char *buf = r.buffer.empty() ? nullptr : r.buffer.data();
    const std::uint32_t machine = r.machine, link = r.link, interval = r.interval, mode = r.mode,
                        weekday = r.weekday, tcpPort = r.tcpPort;
    switch (r.func) {
    case TFunc::GetComPort: return As<TGetComPort>(fn)(r.comPort);
    case TFunc::CloseAllCom: return As<TCloseAllCom>(fn)();
    case TFunc::SetTcpIpBindIp: return As<TSetTcpIpBindIp>(fn)(text);
    case TFunc::SetTcpIPPort: return As<TSetTcpIPPort>(fn)(tcpPort);
    case TFunc::OpenTcpIPPort: return As<TOpenTcpIPPort>(fn)();
    case TFunc::CloseTcpIpPort: return As<TCloseTcpIpPort>(fn)();
    case TFunc::SetTcpIpSendIp: return As<TSetTcpIpSendIp>(fn)(buf);
    case TFunc::ClearAllTcpIp: return As<TClearAllTcpIp>(fn)();
    case TFunc::TestConn: return As<TTestConn>(fn)(machine, link, interval, mode, r.fifth, text);
    case TFunc::DownProgram:
        return As<TDownProgram>(fn)(machine, link, interval, mode, r.kind, buf,
                                    static_cast<std::int32_t>(r.length), text);
    case TFunc::DownFont:
        return As<TDownFont>(fn)(machine, link, interval, buf, static_cast<std::int32_t>(r.length));
    case TFunc::CheckPosTime: return As<TCheckPosTime>(fn)(machine, text, link, weekday, interval);
    }
    return -1;
}

}  // namespace

int main()
{
#if defined(_WIN32)
    // A library that fails to load or faults must not raise a dialog nobody sees, nor
    // wait for a debugger: the tool sees the failed load or the ended process instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnFault);
#endif
    TPipe in{}, out{};
    TakeStdio(in, out);

    const std::string folder = OwnFolder();
    TLibrary lib(folder.empty() ? std::string() : folder + devlib::kLibraryFileName);

    std::vector<std::uint8_t> payload(kMaxPayload);
    for (;;) {
        std::uint8_t head[4];
        if (!ReadAll(in, head, sizeof head))
            return 0;
        const std::uint32_t n = FrameLength(head);
        if (n == 0) {
            std::fprintf(stderr, "velk-libhost: frame length out of range; ending\n");
            return 2;
        }
        if (!ReadAll(in, payload.data(), n))
            return 0;

        TResponse resp;
        auto req = DecodeRequest(payload.data(), n, &resp.id);
        if (!req) {
            resp.status = TStatus::BadRequest;
            resp.result = -1;
        } else if (!lib.Ensure()) {
            resp.status = TStatus::LibraryMissing;
            resp.result = -1;
        } else if (void *fn = lib.Fn(req->func); !fn) {
            resp.status = TStatus::ExportMissing;
            resp.result = -1;
        } else {
            resp.result = Invoke(fn, *req);
        }
        if (!WriteAll(out, EncodeResponse(resp)))
            return 0;
    }
}

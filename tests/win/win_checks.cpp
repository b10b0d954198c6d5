// Windows-only pieces, checked as a plain Windows program (cross-built, run under wine):
// the named mutex, the adapter list, the version resource, and the datagram send (to the
// loopback address only) and packet pacing of the UDP channel.
//   win_checks.exe <expected own version> <path of an exe without version resource>

#include "app/platform/uFileVersion.h"
#include "app/platform/uSingleInstance.h"
#include "app/uLGetAdapterInfo.h"
#include "link/platform/uPacer.h"
#include "link/platform/uUdpSocket.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_failures = 0;

// Prints one result line per check and counts failures; main turns a non-zero count into exit code
// 1.
void Check(bool ok, const std::string &what)
{
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++g_failures;
}

// Uses a fixed mutex name, so the checks expect no other process on the host to hold it while they
// run.
void CheckMutex()
{
    const std::string name = "VELK2015QDMutex";
    {
        // The inner scope matters: first and second are destroyed at its closing brace, which
        // releases the name for the third acquisition below.
        TSingleInstance first(name);
        Check(first.Result() == TSingleInstance::TResult::Acquired, "first CreateMutexW acquires");
        // A second object in the same process with the same name must see the existing mutex and
        // report the platform error code the check expects.
        TSingleInstance second(name);
        Check(second.Result() == TSingleInstance::TResult::AlreadyRunning &&
                  second.PlatformError() == 183,
              "second CreateMutexW of the same name reports 183 (got " +
                  std::to_string(second.PlatformError()) + ")");
    }
    TSingleInstance again(name);
    Check(again.Result() == TSingleInstance::TResult::Acquired, "the name is free once released");
    again.Release();

    // A name held by an object of another kind.
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, L"VelkNameHeldByAnEvent");
    Check(ev != nullptr, "event created");
    // A named event already owns this name, so the mutex cannot be created under it; a different
    // result and error code than the already-running case are expected.
    TSingleInstance held("VelkNameHeldByAnEvent");
    Check(held.Result() == TSingleInstance::TResult::NameHeld && held.PlatformError() == 6,
          "a name held by an event reports 6 (got " + std::to_string(held.PlatformError()) + ")");
    CloseHandle(ev);
}

void CheckAdapters()
{
    // Both outcomes pass: a non-empty list whose records are all well formed, or an EAdapterError
    // carrying a non-zero code and a message.
    try {
        const std::vector<TAdapterInfo> list = GetAdapterList();
        Check(!list.empty(), "adapter list has " + std::to_string(list.size()) + " record(s)");
        int expected = 1;
        for (const TAdapterInfo &a : list) {
            std::printf("      %d | %s | %s | %s | %s | %s | %s\n", a.Index, a.Description.c_str(),
                        a.IpAddress.c_str(), a.Gateway.c_str(), a.MacAddress.c_str(),
                        a.DhcpEnabled ? "dhcp" : "static", a.DhcpServer.c_str());
            // Indexes must run 1, 2, 3... in list order; expected advances once per record.
            Check(a.Index == expected++, "Index counts from 1");
            Check(!a.Description.empty() && a.Description.size() <= 131, "Description given");
            Check(a.IpAddress.find('.') != std::string::npos, "IpAddress dotted");
            Check(a.Gateway.find('.') != std::string::npos, "Gateway dotted");
            // Seventeen characters is six two-digit hex pairs joined by five dashes, with a dash
            // at position 2.
            Check(a.MacAddress.size() == 17 && a.MacAddress[2] == '-', "MacAddress as 00-1A-...");
        }
    } catch (const EAdapterError &e) {
        // A host without a card reports the platform's error; that is a valid outcome.
        Check(e.Code() != 0 && *e.what(), "adapter list refused with code " +
                                              std::to_string(e.Code()) + ": " + e.what());
    }
}

void CheckVersion(const char *expectedOwn, const char *withoutResource)
{
    // The expected text comes from the command line, so the build passes the version it stamped
    // into this executable.
    const std::string own = RunningFileVersionText();
    Check(own == expectedOwn, "own version resource reads " + own + " (want " + expectedOwn + ")");
    const std::string none = FileVersionText(withoutResource);
    Check(none == "unknown", "an exe without version resource reads " + none);
    // A path that does not exist must give the same "unknown" text as a file without a version
    // resource.
    Check(FileVersionText("Z:\\no\\such\\file.exe") == "unknown", "a missing file reads unknown");
}

}  // namespace

// The write thread sends on the socket's own descriptor; here a socket sends to itself
// on 127.0.0.1 and reads back the same bytes.
void CheckDatagram()
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        Check(false, "WSAStartup");
        return;
    }
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen port back into
    // local, so the frame can be sent to this same socket.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof local;
    const bool bound = s != INVALID_SOCKET
                       && bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0
                       && getsockname(s, reinterpret_cast<sockaddr *>(&local), &len) == 0;
    Check(bound, "a UDP socket binds to 127.0.0.1");
    if (bound) {
        // The platform helpers take the descriptor as an integer, so the SOCKET handle is widened
        // to intptr_t.
        const std::intptr_t fd = std::intptr_t(s);
        std::string error;
        Check(velk::platform::EnableBroadcast(fd, &error), "broadcast permission is granted " + error);
        Check(velk::platform::EnlargeReceiveBuffer(fd, 1 << 20) > 0, "the receive buffer can be enlarged");
        const std::uint8_t frame[] = {0xAA, 0x06, 0x00, 0xFC, 0x00, 0x00, 0x11, 0x0D};
        const bool sent = velk::platform::SendDatagram(fd, 0x7F000001u, ntohs(local.sin_port), frame,
                                                       sizeof frame, &error);
        Check(sent, "a datagram is sent on the descriptor " + error);
        DWORD timeoutMs = 3000;
        // The three-second receive timeout keeps recv from blocking forever if the datagram never
        // arrives; the check then fails on the returned length.
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeoutMs), sizeof timeoutMs);
        char buf[64];
        const int got = recv(s, buf, sizeof buf, 0);
        Check(got == int(sizeof frame) && std::memcmp(buf, frame, sizeof frame) == 0,
              "the same 8 bytes arrive");
        // INVALID_SOCKET stands for a closed descriptor; the send must fail and leave a non-empty
        // reason in error.
        const bool refused = !velk::platform::SendDatagram(std::intptr_t(INVALID_SOCKET), 0x7F000001u, 9,
                                                           frame, sizeof frame, &error);
        Check(refused && !error.empty(), "a send on a closed descriptor fails with a reason");
    }
    if (s != INVALID_SOCKET)
        closesocket(s);
    WSACleanup();
}

// Image packets are paced against absolute deadlines; the sleep must not end early.
void CheckPacer()
{
    TPacer pacer;
    const auto t0 = TPacer::TClock::now();
    // The deadline is absolute, t0 plus 20 ms, so the time spent in SleepPrecise is measured
    // against it rather than against a fresh now().
    const auto due = pacer.Next(t0, std::chrono::milliseconds(20));
    velk::platform::SleepPrecise(due);
    Check(TPacer::TClock::now() >= due, "the pacer sleeps until its deadline");
    // Asked again after sleeping, the pacer must not hand out a deadline closer than one full
    // delay past the previous one.
    Check(pacer.Next(TPacer::TClock::now(), std::chrono::milliseconds(20)) >= due + std::chrono::milliseconds(20),
          "the next deadline is at least one delay later");
}

int main(int argc, char **argv)
{
    // Exit code 2 marks a usage error, apart from 1 for failed checks.
    if (argc != 3) {
        std::printf("usage: win_checks <expected version> <exe without version resource>\n");
        return 2;
    }
    CheckMutex();
    CheckAdapters();
    CheckVersion(argv[1], argv[2]);
    CheckDatagram();
    CheckPacer();
    std::printf("%s (%d failure(s))\n", g_failures ? "FAILED" : "PASSED", g_failures);
    // Every check runs even after a failure, and the process fails if any one of them did.
    return g_failures ? 1 : 0;
}

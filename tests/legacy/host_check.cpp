// Runs velk-libhost against the recording library and checks what the library saw and
// what came back. Qt-free and POSIX: on Linux it starts the native host; in
// scripts/win-tests.sh it starts the 32-bit Windows host under wine.
//
//   host_check calls <record file> <command...>     every function, arguments and results
//   host_check noexport <record file> <command...>  the library lacks DownFont
//   host_check missing <command...>                  no library beside the host
//   host_check crash <command...>                    the stand-in library faults in a call:
//                                                    the host ends by itself, no answer
//
// The record file is emptied first and handed to the library as VELK_REC_FILE. Every
// wait is bounded (30 s per answer: a first wine start is slow).

#include "uHostProtocol.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace velk::libhost;

namespace {

// Counts every Fail call; main turns a nonzero count into exit code 1, so one run reports all
// mismatches instead of stopping at the first.
int g_failures = 0;

// Reports go to stderr, which leaves stdout for the single pass line that main prints.
void Fail(const std::string &what)
{
    std::fprintf(stderr, "host_check: FAIL %s\n", what.c_str());
    ++g_failures;
}

// Runs the host as a child process whose stdin and stdout are pipes: requests are written to m_to
// and answers are read from m_from. Construction starts the host, and destruction closes both
// pipes and reaps it.
class THost {
public:
    explicit THost(char **argv)
    {
        // in carries requests into the child and out carries its answers back. If either pipe
        // cannot be made, the run ends with exit code 3 before anything is forked.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            std::exit(3);
        m_pid = fork();
        if (m_pid == 0) {
            // The child makes the pipe ends its stdin and stdout and closes all four originals.
            // The only copies of in[1] and out[0] are then the parent's, so closing m_to is enough
            // to give the host end of input.
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            // execvp searches PATH for argv[0]. argv is main's own argv past the mode arguments,
            // so it stays null-terminated. Exit code 127 on failure ends the child as failing
            // instead of letting it run the check's code.
            execvp(argv[0], argv);
            std::perror("host_check: exec");
            _exit(127);
        }
        // The parent drops the child's ends for the same reason: a read on m_from returns 0 only
        // once no writer besides the host remains.
        close(in[0]);
        close(out[1]);
        m_to = in[1];
        m_from = out[0];
    }

    // Whether the host ended by itself within ms, and not with exit code 0.
    bool EndedFailing(int ms)
    {
        // Polls every 50 ms without blocking, so ms = 20000 allows up to 401 checks. A reaped
        // child is remembered so that the destructor does not wait for it again. Death by a signal
        // counts as failing, like a nonzero exit.
        for (int waited = 0; waited <= ms; waited += 50) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_reaped = true;
                return !(WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    ~THost()
    {
        // Closing m_to gives the host end of input before the wait below.
        close(m_to);
        close(m_from);
        if (m_reaped)
            return;
        // Waits up to 200 × 50 ms = 10 s for the host to end, then kills and reaps it, so no run
        // leaves a child behind.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }

    bool Send(const std::vector<std::uint8_t> &frame)
    {
        // Uses a single write, and a partial write counts as failure. Because main ignores
        // SIGPIPE, writing to a host that has ended returns an error here instead of ending
        // host_check.
        return write(m_to, frame.data(), frame.size()) == ssize_t(frame.size());
    }

    bool Receive(TResponse &resp)
    {
        // Every answer has the same size: a 4-byte length followed by kResponsePayload bytes. Each
        // read waits at most 30 s. A timeout, end of file, read error, wrong length field or
        // payload that does not decode gives false.
        std::uint8_t buf[4 + kResponsePayload];
        std::size_t got = 0;
        while (got < sizeof buf) {
            pollfd p{m_from, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                return false;
            const ssize_t n = read(m_from, buf + got, sizeof buf - got);
            if (n <= 0)
                return false;
            got += std::size_t(n);
        }
        if (FrameLength(buf) != kResponsePayload)
            return false;
        auto r = DecodeResponse(buf + 4, kResponsePayload);
        if (!r)
            return false;
        resp = *r;
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_to = -1, m_from = -1, m_status = 0;
    bool m_reaped = false;
};

// Request ids for ExpectCall, so the first call gets 101; the hand-built frames use ids 0x21 to
// 0x25 instead.
std::uint32_t g_id = 100;

// An answer passes only if id, status and result all match; any difference is reported with the
// values actually received.
void Expect(THost &host, const std::vector<std::uint8_t> &frame, std::uint32_t id, TStatus status,
            std::int32_t result, const std::string &what)
{
    TResponse resp;
    if (!host.Send(frame) || !host.Receive(resp)) {
        Fail(what + ": no answer");
        return;
    }
    if (resp.id != id || resp.status != status || resp.result != result)
        Fail(what + ": answered id " + std::to_string(resp.id) + " status " +
             std::to_string(int(resp.status)) + " result " + std::to_string(resp.result));
}

void ExpectCall(THost &host, TRequest r, TStatus status, std::int32_t result)
{
    // Each call gets a fresh id, so an answer that carries a stale id fails the id check.
    r.id = ++g_id;
    Expect(host, EncodeRequest(r), r.id, status, result, FuncName(r.func));
}

TRequest Req(TFunc f)
{
    // The buffer is sized by BufferSize(f) and zero-filled, so a step sets only the bytes it cares
    // about.
    TRequest r;
    r.func = f;
    r.buffer.assign(BufferSize(f), 0);
    return r;
}

std::vector<std::uint8_t> Raw(std::initializer_list<std::uint8_t> b)
{
    return b;
}

// Calls each function once, in the order of kExpectedRecord's lines, with arguments whose record
// lines that list spells out. The results expected are the ones the recording library returns.
void Calls(THost &host)
{
    TRequest r = Req(TFunc::GetComPort);
    r.comPort = 7;
    ExpectCall(host, r, TStatus::Done, -7);
    ExpectCall(host, Req(TFunc::CloseAllCom), TStatus::Done, 2);
    r = Req(TFunc::SetTcpIpBindIp);
    r.text = "192.168.2.5";
    ExpectCall(host, r, TStatus::Done, 3);
    r = Req(TFunc::SetTcpIPPort);
    r.tcpPort = 60000;
    ExpectCall(host, r, TStatus::Done, 4);
    ExpectCall(host, Req(TFunc::OpenTcpIPPort), TStatus::Done, 5);
    ExpectCall(host, Req(TFunc::CloseTcpIpPort), TStatus::Done, 6);
    r = Req(TFunc::SetTcpIpSendIp);
    const char rec[] = "\x2c\x01\x00\x00"
                       "192.168.2.100"
                       "\0\0"
                       "192.168.2.5"
                       "\0\0\0\0"
                       "\x01";
    // 35 counts every byte of the literal except its closing zero: 4 + 13 + 2 + 11 + 4 + 1. Each
    // address field is 15 bytes (13 + 2 and 11 + 4).
    r.buffer.assign(rec, rec + 35);
    ExpectCall(host, r, TStatus::Done, 7);
    ExpectCall(host, Req(TFunc::ClearAllTcpIp), TStatus::Done, 8);
    r = Req(TFunc::TestConn);
    r.machine = 0xFFFF;
    r.link = 126;
    r.interval = 3000;
    r.mode = 0xFFFF;
    r.fifth = 1;
    r.text = "10.0.0.7";
    ExpectCall(host, r, TStatus::Done, 9);
    r = Req(TFunc::DownProgram);
    r.machine = 5;
    r.link = 3;
    r.interval = 200;
    r.mode = 1;
    r.kind = 0x11;
    r.length = 32;
    for (int i = 0; i < 32; ++i)
        r.buffer[i] = std::uint8_t(i + 1);
    r.text = "3";
    ExpectCall(host, r, TStatus::Done, 0x12345678);
    r.kind = 0x22;
    r.length = 2;
    // The closing call replaces the whole 181-byte buffer; only its first two bytes are non-zero,
    // and length says 2.
    r.buffer.assign(181, 0);
    r.buffer[0] = 0xAB;
    r.buffer[1] = 0xCD;
    ExpectCall(host, r, TStatus::Done, 0x12345678);
    r = Req(TFunc::DownFont);
    r.machine = 9;
    r.link = 126;
    r.interval = 500;
    r.length = 64;
    for (int i = 0; i < 64; ++i)
        r.buffer[i] = 0xFF;
    ExpectCall(host, r, TStatus::Done, -1);
    r = Req(TFunc::CheckPosTime);
    r.machine = 9;
    r.text = "2026-12-13 04:50:00";
    r.link = 126;
    r.weekday = 6;
    r.interval = 500;
    ExpectCall(host, r, TStatus::Done, 12);

    // Refused without a call: an unknown function, arguments cut short, a byte too many.
    Expect(host, Raw({5, 0, 0, 0, 0x21, 0, 0, 0, 13}), 0x21, TStatus::BadRequest, -1, "function 13");
    // Raw frames start with a little-endian payload length, then the 4-byte id, then the function
    // number and its arguments. In the frame above, 5 is four id bytes plus one function byte.
    // Here GetComPort's four argument bytes are cut to two, giving a payload of 7.
    Expect(host, Raw({7, 0, 0, 0, 0x22, 0, 0, 0, 1, 7, 0}), 0x22, TStatus::BadRequest, -1,
           "GetComPort cut short");
    // Function 2 takes no arguments, so a 6-byte payload carries one byte too many. The frame
    // after it passes 0x80 0 0 0 and expects -128, and its record line is 00000080.
    Expect(host, Raw({6, 0, 0, 0, 0x23, 0, 0, 0, 2, 0}), 0x23, TStatus::BadRequest, -1,
           "CloseAllCom with a byte too many");
    // The host goes on after a refusal.
    Expect(host, Raw({9, 0, 0, 0, 0x24, 0, 0, 0, 1, 0x80, 0, 0, 0}), 0x24, TStatus::Done, -128,
           "GetComPort 128 after the refusals");
}

// Two hex digits per byte, as in the record's buffer dumps: Zeros(149) stands for 149 zero bytes.
std::string Zeros(int bytes)
{
    return std::string(std::size_t(bytes) * 2, '0');
}

// One line per library call, in the order Calls makes them. Numbers appear as 8 hex digits (60000
// as 0000ea60), texts in quotes, and buffers as hex dumps of their full size: 32 + 149 = 181 bytes
// for DownProgram and 64 + 65 = 129 for DownFont.
const std::vector<std::string> kExpectedRecord = {
    "GetComPort 00000007",
    "CloseAllCom",
    "SetTcpIpBindIp \"192.168.2.5\"",
    "SetTcpIPPort 0000ea60",
    "OpenTcpIPPort",
    "CloseTcpIpPort",
    "SetTcpIpSendIp 2c010000"
    "3139322e3136382e322e313030"
    "0000"
    "3139322e3136382e322e35"
    "00000000"
    "01",
    "ClearAllTcpIp",
    "TestConn 0000ffff 0000007e 00000bb8 0000ffff 00000001 \"10.0.0.7\"",
    "DownProgram 00000005 00000003 000000c8 00000001 00000011 "
    "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20" +
        Zeros(149) + " 00000020 \"3\"",
    "DownProgram 00000005 00000003 000000c8 00000001 00000022 abcd" + Zeros(179) + " 00000002 \"3\"",
    "DownFont 00000009 0000007e 000001f4 " + std::string(128, 'f') + Zeros(65) + " 00000040",
    "CheckPosTime 00000009 \"2026-12-13 04:50:00\" 0000007e 00000006 000001f4",
    "GetComPort 00000080",
};

// Compares up to the longer of the two lists and writes "(none)" for a side that has run out, so
// each extra or missing line is reported with its number. A record that cannot be opened reads as
// no lines.
void CheckRecord(const char *path, const std::vector<std::string> &expected)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
        const std::string got = i < lines.size() ? lines[i] : "(none)";
        const std::string want = i < expected.size() ? expected[i] : "(none)";
        if (got != want)
            Fail("record line " + std::to_string(i + 1) + ":\n  got  " + got + "\n  want " + want);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Without this, a write to a host that has already ended would kill host_check with SIGPIPE
    // instead of letting Send report failure.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: host_check calls|noexport <record file> <command...> | missing|crash <command...>\n");
        return 2;
    }
    const std::string mode = argv[1];
    // With no library beside the host, every function number from 1 to kFuncCount must come back
    // as LibraryMissing with result -1.
    if (mode == "missing") {
        THost host(argv + 2);
        for (int f = 1; f <= kFuncCount; ++f)
            ExpectCall(host, Req(TFunc(f)), TStatus::LibraryMissing, -1);
    } else if (mode == "crash") {
        // Set before THost forks so that the child inherits it. The check passes only if the send
        // works, no answer arrives, and the host then ends failing within 20 s.
        setenv("VELK_STANDIN", "crash GetComPort", 1);
        THost host(argv + 2);
        TRequest r = Req(TFunc::GetComPort);
        r.comPort = 1;
        r.id = 1;
        TResponse resp;
        if (!host.Send(EncodeRequest(r)))
            Fail("the request could not be sent");
        else if (host.Receive(resp))
            Fail("a faulting call was answered");
        if (!host.EndedFailing(20000))
            Fail("the host did not end by itself after the fault");
    } else if (mode == "calls" || mode == "noexport") {
        if (argc < 4)
            return 2;
        const char *record = argv[2];
        // Creates or empties the record file, so no lines left from an earlier run are compared.
        std::fclose(std::fopen(record, "w"));
        // Set before the host starts so that the child, and the library it loads, inherit the
        // path.
        setenv("VELK_REC_FILE", record, 1);
        {
            THost host(argv + 3);
            if (mode == "calls") {
                Calls(host);
                // A length no frame has: nothing after it can be trusted, the host ends.
                TResponse resp;
                // The length bytes 0x00 0x00 0x01 0x00, read little-endian, give 65536. The send
                // must succeed and no answer may arrive; after that the host has to end failing.
                if (!host.Send(Raw({0x00, 0x00, 0x01, 0x00, 0x25, 0, 0, 0, 2})) || host.Receive(resp))
                    Fail("a frame of 65536 bytes was taken");
                if (!host.EndedFailing(20000))
                    Fail("the host went on after a frame length out of range");
            } else {
                // The library lacks DownFont, so that call is refused with ExportMissing. Only the
                // CloseAllCom that follows reaches the record.
                ExpectCall(host, Req(TFunc::DownFont), TStatus::ExportMissing, -1);
                ExpectCall(host, Req(TFunc::CloseAllCom), TStatus::Done, 2);
            }
        }
        if (mode == "calls")
            CheckRecord(record, kExpectedRecord);
        else
            CheckRecord(record, {"CloseAllCom"});
    } else {
        std::fprintf(stderr, "host_check: unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (g_failures == 0)
        std::printf("host_check %s: passed\n", mode.c_str());
    // Exit codes are 0 when every check passed, 1 when some check failed, 2 for usage errors and 3
    // when the pipes could not be made.
    return g_failures == 0 ? 0 : 1;
}

// The library host's frames and the binding record against hand-written bytes.

#include "legacy/host/uHostProtocol.h"
#include "legacy/uDeviceLib.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <vector>

using namespace velk::libhost;

namespace {

// Hex digits to bytes; anything else separates.
std::vector<std::uint8_t> H(const std::string &hex)
{
    // QByteArray::fromHex skips every non-hex character, so the spaces that group fields in the
    // case strings vanish: "09 00  01" yields the three bytes 09 00 01.
    const QByteArray b = QByteArray::fromHex(QByteArray::fromStdString(hex));
    return {b.begin(), b.end()};
}
// Builds padding for fixed-size buffers in the case strings. Each zero brings its own leading
// space, so "AB" + Zeros(3) reads "AB 00 00 00".
std::string Zeros(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " 00";
    return s;
}
std::vector<std::uint8_t> Payload(const std::vector<std::uint8_t> &frame)
{
    // Drops the four-byte length prefix. The caller checks first that the frame holds at least
    // four bytes, because begin() + 4 needs them.
    return {frame.begin() + 4, frame.end()};
}
std::string Show(const std::vector<std::uint8_t> &b)
{
    // Both sides of each comparison go through this. The hand-written uppercase hex and the
    // encoder's output are therefore compared as the same lowercase spaced text, and a failure
    // prints readable bytes.
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())).toHex(' ').toStdString();
}

TRequest Req(std::uint32_t id, TFunc f)
{
    TRequest r;
    r.id = id;
    r.func = f;
    // The buffer gets the size BufferSize gives for the function and is zero-filled. Cases set
    // only the bytes they care about, and the rest go out as zeros at full size.
    r.buffer.assign(BufferSize(f), 0);
    return r;
}

struct TFrameCase {
    const char *name;
    TRequest request;
    std::string hex;
};

// The cases show the layout: a four-byte little-endian count of the bytes after it, the four-byte
// little-endian id, one function byte, then the arguments. GetComPort 3 gives 09 = 4 + 4 + 1.
std::vector<TFrameCase> FrameCases()
{
    std::vector<TFrameCase> cases;
    // Each case reassigns r from Req, so no field carries over from the previous case, and
    // push_back stores a copy.
    TRequest r = Req(1, TFunc::GetComPort);
    r.comPort = 3;
    cases.push_back({"GetComPort 3", r, "09 00 00 00  01 00 00 00  01  03 00 00 00"});
    r = Req(2, TFunc::GetComPort);
    r.comPort = -1;
    // A negative port goes out as its 32-bit two's complement, FF FF FF FF for -1.
    cases.push_back({"GetComPort -1", r, "09 00 00 00  02 00 00 00  01  FF FF FF FF"});
    cases.push_back({"CloseAllCom", Req(0x01020304, TFunc::CloseAllCom), "05 00 00 00  04 03 02 01  02"});
    r = Req(5, TFunc::SetTcpIpBindIp);
    r.text = "10.0.0.1";
    // A text is a two-byte little-endian count followed by its bytes with no terminator: 08 00,
    // then the eight characters.
    cases.push_back({"SetTcpIpBindIp", r, "0F 00 00 00  05 00 00 00  03  08 00 31 30 2E 30 2E 30 2E 31"});
    r = Req(6, TFunc::SetTcpIPPort);
    r.tcpPort = 60000;
    // 60000 is 0xEA60 and is written as the two little-endian bytes 60 EA, so the port field is 16
    // bits wide.
    cases.push_back({"SetTcpIPPort 60000", r, "07 00 00 00  06 00 00 00  04  60 EA"});
    cases.push_back({"OpenTcpIPPort", Req(7, TFunc::OpenTcpIPPort), "05 00 00 00  07 00 00 00  05"});
    cases.push_back({"CloseTcpIpPort", Req(7, TFunc::CloseTcpIpPort), "05 00 00 00  07 00 00 00  06"});
    cases.push_back({"ClearAllTcpIp", Req(7, TFunc::ClearAllTcpIp), "05 00 00 00  07 00 00 00  08"});
    r = Req(8, TFunc::SetTcpIpSendIp);
    // Every byte of the 35-byte record differs, so a shift or a lost byte shows. The count 0x28 =
    // 40 is 4 + 1 + 35, with no length field for the record.
    for (int i = 0; i < 35; ++i)
        r.buffer[i] = std::uint8_t(0xA0 + i);
    cases.push_back({"SetTcpIpSendIp", r,
                     "28 00 00 00  08 00 00 00  07  A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"
                     " B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF C0 C1 C2"});
    r = Req(9, TFunc::TestConn);
    // 0xFFFF fills each of the 16-bit machine, link, interval and mode fields. fifth takes four
    // bytes and the text comes last: 0x14 = 20 = 4 + 1 + 8 + 4 + 3.
    r.machine = 0xFFFF;
    r.link = 126;
    r.interval = 3000;
    r.mode = 0xFFFF;
    r.fifth = 1;
    r.text = "3";
    cases.push_back(
        {"TestConn", r, "14 00 00 00  09 00 00 00  09  FF FF  7E 00  B8 0B  FF FF  01 00 00 00  01 00 33"});
    r = Req(10, TFunc::DownProgram);
    r.machine = 5;
    r.link = 126;
    r.interval = 200;
    r.mode = 1;
    r.kind = 0x22;
    // length says 2, yet the whole 181-byte buffer is sent (AB CD and 179 zeros) with the address
    // text after it: 0xD4 = 212 = 5 + 8 + 4 + 4 + 181 + 10.
    r.length = 2;
    r.buffer[0] = 0xAB;
    r.buffer[1] = 0xCD;
    r.text = "10.0.0.7";
    cases.push_back({"DownProgram closing", r,
                     "D4 00 00 00  0A 00 00 00  0A  05 00  7E 00  C8 00  01 00  22 00 00 00  02 00 00 00"
                     "  AB CD" +
                         Zeros(179) + "  08 00 31 30 2E 30 2E 30 2E 37"});
    r = Req(11, TFunc::DownFont);
    r.machine = 9;
    r.link = 1;
    r.interval = 500;
    // With length 0 the buffer still goes out whole: 3 set bytes plus 126 zeros make 129. DownFont
    // has no mode field, so 0x90 = 144 = 5 + 6 + 4 + 129.
    r.length = 0;
    r.buffer[0] = 1;
    r.buffer[1] = 2;
    r.buffer[2] = 3;
    cases.push_back(
        {"DownFont length 0", r,
         "90 00 00 00  0B 00 00 00  0B  09 00  01 00  F4 01  00 00 00 00  01 02 03" + Zeros(126)});
    r = Req(12, TFunc::CheckPosTime);
    r.machine = 9;
    r.text = "2026-01-05 08:09:10";
    r.link = 126;
    r.weekday = 0;
    r.interval = 500;
    // The text sits between machine and link, following the library's argument order. 13 00 is its
    // 19-byte count, and 0x22 = 34 = 5 + 2 + 21 + 6.
    cases.push_back({"CheckPosTime", r,
                     "22 00 00 00  0C 00 00 00  0C  09 00  13 00 32 30 32 36 2D 30 31 2D 30 35 20 30 38 3A"
                     " 30 39 3A 31 30  7E 00  00 00  F4 01"});
    return cases;
}

}  // namespace

TEST(HostProtocol, RequestsEncodeAndDecodeAsWrittenByHand)
{
    for (const TFrameCase &c : FrameCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> want = H(c.hex);
        const std::vector<std::uint8_t> got = EncodeRequest(c.request);
        EXPECT_EQ(Show(got), Show(want));
        ASSERT_GE(want.size(), 4u);
        // FrameLength reads only the four-byte prefix and returns the payload size, here the hand
        // frame's size less four.
        EXPECT_EQ(FrameLength(want.data()), want.size() - 4);
        const std::vector<std::uint8_t> payload = Payload(want);
        // DecodeRequest takes the payload without its prefix. Equality with the case's request,
        // including the zero-filled buffer from Req, closes the round trip.
        const auto decoded = DecodeRequest(payload.data(), payload.size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == c.request);
    }
}

TEST(HostProtocol, MalformedRequestsAreRefusedButKeepTheirId)
{
    // Every payload starts with id 5 and a function byte; codes 0 and 13 are refused. The two
    // payloads too short to hold an id report id 0.
    struct TCase {
        const char *name;
        std::string payload;
        std::uint32_t id;
    } cases[] = {
        {"empty", "", 0},
        {"id cut short", "05 00 00", 0},
        {"id only", "05 00 00 00", 5},
        {"function 0", "05 00 00 00 00", 5},
        {"function 13", "05 00 00 00 0D", 5},
        {"GetComPort cut short", "05 00 00 00 01 03 00", 5},
        {"CloseAllCom with a byte too many", "05 00 00 00 02 00", 5},
        {"text count past the end", "05 00 00 00 03 09 00 31 30 2E 30", 5},
        {"text holding a zero byte", "05 00 00 00 03 03 00 31 00 32", 5},
        {"record one byte short", "05 00 00 00 07" + Zeros(34), 5},
        {"font buffer one byte short", "05 00 00 00 0B 09 00 01 00 F4 01 00 00 00 00" + Zeros(128), 5},
        {"DownProgram without its address",
         "05 00 00 00 0A 05 00 7E 00 C8 00 01 00 11 00 00 00 20 00 00 00" + Zeros(181), 5},
    };
    // The count 00 01 is 256, and all 256 bytes follow. The decoder still refuses it although
    // nothing is cut short, so a text holds at most 255 bytes.
    std::string longText = "05 00 00 00 03 00 01";
    for (int i = 0; i < 256; ++i)
        longText += " 31";
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = H(c.payload);
        // Starting from 99 shows that the decoder writes the id even when it refuses, and writes 0
        // when fewer than four id bytes are present.
        std::uint32_t id = 99;
        EXPECT_FALSE(DecodeRequest(bytes.data(), bytes.size(), &id).has_value());
        EXPECT_EQ(id, c.id);
    }
    const auto bytes = H(longText);
    EXPECT_FALSE(DecodeRequest(bytes.data(), bytes.size()).has_value()) << "a text of 256 bytes";
}

TEST(HostProtocol, RequestsThatCannotBeSentAreNotEncoded)
{
    TRequest shortRecord = Req(1, TFunc::SetTcpIpSendIp);
    shortRecord.buffer.resize(34);
    // A function without a buffer refuses even one byte in it, just as SetTcpIpSendIp refuses 34
    // of its 35 bytes.
    TRequest bufferOnAFunctionWithout = Req(1, TFunc::CloseAllCom);
    bufferOnAFunctionWithout.buffer.resize(1);
    TRequest longText = Req(1, TFunc::SetTcpIpBindIp);
    longText.text.assign(256, '1');
    TRequest zeroInText = Req(1, TFunc::TestConn);
    // The literal is split so that \0 and the following 2 are not read together as the octal
    // escape \02. The length 3 keeps the embedded zero inside the string.
    zeroInText.text = std::string("1\0"
                                  "2",
                                  3);
    for (const TRequest &r : {shortRecord, bufferOnAFunctionWithout, longText, zeroInText})
        EXPECT_TRUE(EncodeRequest(r).empty()) << FuncName(r.func);
    TRequest longest = Req(1, TFunc::SetTcpIpBindIp);
    longest.text.assign(255, '1');
    // 255 bytes is the longest text that encodes: 4 prefix + 4 id + 1 function + 2 count + 255.
    EXPECT_EQ(EncodeRequest(longest).size(), 4u + 5 + 2 + 255);
}

TEST(HostProtocol, ResponsesAsWrittenByHand)
{
    // A response carries the id, one status byte and a little-endian signed result (-2 as FE FF FF
    // FF), behind a count of 9.
    EXPECT_EQ(Show(EncodeResponse({7, TStatus::Done, -2})),
              Show(H("09 00 00 00  07 00 00 00  00  FE FF FF FF")));
    EXPECT_EQ(Show(EncodeResponse({0x0A0B0C0D, TStatus::LibraryMissing, -1})),
              Show(H("09 00 00 00  0D 0C 0B 0A  01  FF FF FF FF")));

    // Status bytes 0 to 3 decode as Done, LibraryMissing, ExportMissing and BadRequest, and 4 is
    // refused. Any payload other than exactly nine bytes is refused too, as the 8- and 10-byte
    // cases show; 00 00 00 80 is INT32_MIN.
    struct TCase {
        std::string payload;
        bool ok;
        std::uint32_t id;
        TStatus status;
        std::int32_t result;
    } cases[] = {
        {"2A 00 00 00 02 78 56 34 12", true, 42, TStatus::ExportMissing, 0x12345678},
        {"2A 00 00 00 03 FF FF FF FF", true, 42, TStatus::BadRequest, -1},
        {"2A 00 00 00 00 00 00 00 80", true, 42, TStatus::Done, INT32_MIN},
        {"2A 00 00 00 04 00 00 00 00", false, 0, TStatus::Done, 0},
        {"2A 00 00 00 00 00 00 00", false, 0, TStatus::Done, 0},
        {"2A 00 00 00 00 00 00 00 00 00", false, 0, TStatus::Done, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.payload);
        const auto bytes = H(c.payload);
        const auto r = DecodeResponse(bytes.data(), bytes.size());
        ASSERT_EQ(r.has_value(), c.ok);
        if (!r)
            continue;
        EXPECT_EQ(r->id, c.id);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->result, c.result);
    }
}

TEST(HostProtocol, FrameLengthsOutOfRangeAreNoFrame)
{
    // The prefix is read little-endian. 5 and 1024 (00 04 00 00) come back as they are, while 0,
    // 4, 1025 and a set high byte give 0, meaning no frame.
    struct {
        const char *head;
        std::uint32_t length;
    } cases[] = {
        {"00 00 00 00", 0},    {"04 00 00 00", 0}, {"05 00 00 00", 5},
        {"00 04 00 00", 1024}, {"01 04 00 00", 0}, {"09 00 00 01", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FrameLength(H(c.head).data()), c.length) << c.head;
}

TEST(BindRecord, LaidOutAsWrittenByHand)
{
    using velk::legacy::MakeBindRecord;
    // A bind record is 35 bytes: the machine as four little-endian bytes, the device address and
    // the local address in 15 zero-padded bytes each, then one type byte. A 15-character address
    // fills its field with no terminator, a longer text keeps its first 15 bytes, and an empty one
    // is all zeros.
    struct TCase {
        const char *name;
        std::int32_t machine;
        QByteArray posIp, localIp;
        std::uint8_t type;
        std::string hex;
    } cases[] = {
        {"short addresses", 300, "192.168.2.100", "192.168.2.5", 1,
         "2C 01 00 00  31 39 32 2E 31 36 38 2E 32 2E 31 30 30 00 00  31 39 32 2E 31 36 38 2E 32 2E 35 00 00 "
         "00 00  01"},
        {"addresses at full length, no terminator", -2, "192.168.200.201", "172.016.254.254", 0,
         "FE FF FF FF  31 39 32 2E 31 36 38 2E 32 30 30 2E 32 30 31  31 37 32 2E 30 31 36 2E 32 35 34 2E 32 "
         "35 34  00"},
        {"longer texts cut at 15 bytes", 0x01020304, "1234567890ABCDEFG", "", 1,
         "04 03 02 01  31 32 33 34 35 36 37 38 39 30 41 42 43 44 45" + Zeros(15) + "  01"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto rec = MakeBindRecord(c.machine, c.posIp, c.localIp, c.type);
        // rec is copied into a vector so that Show can print it beside the hand-written bytes.
        EXPECT_EQ(Show({rec.begin(), rec.end()}), Show(H(c.hex)));
    }
}

#include "base/uPubFunc.h"

#include "base/uErrors.h"

#include <optional>

namespace {

const char HexDigits[] = "0123456789ABCDEF";

// ASCII only: QChar::isDigit would also accept digits of other scripts, which no
// terminal or settings file ever holds and which must not read as numbers.
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

bool IsDecDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Control characters count as blanks, as they do in the address texts the tool
// inherited from the settings dialog and the legacy list.
bool IsBlank(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= ' ';
}

// A NUL ends the text wherever it sits.
qsizetype TextEnd(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text.size() : nul;
}

// Reads [+|-](decimal | $hex) with nothing else around it. Values that do not fit
// 32 bits do not read.
std::optional<qint64> ReadInteger(const QString &part)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < part.size() && (part[i] == u'+' || part[i] == u'-')) {
        negative = part[i] == u'-';
        ++i;
    }
    const bool hex = i < part.size() && part[i] == u'$';
    if (hex)
        ++i;
    if (i >= part.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < part.size(); ++i) {
        const int digit = hex ? HexValue(part[i]) : (IsDecDigit(part[i]) ? part[i].unicode() - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    return negative ? -value : value;
}

// The part reading of address texts: parts end at '.', at blanks, and a text in double
// quotes is one part (a doubled quote inside stands for one quote). A '.' as the very
// last character adds an empty part.
QStringList SplitAddressParts(const QString &text)
{
    QStringList parts;
    const qsizetype end = TextEnd(text);
    qsizetype p = 0;
    while (p < end && IsBlank(text[p]))
        ++p;
    while (p < end) {
        QString part;
        if (text[p] == u'"') {
            ++p;
            while (p < end) {
                if (text[p] == u'"') {
                    if (p + 1 < end && text[p + 1] == u'"') {
                        part += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                part += text[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < end && text[p].unicode() > ' ' && text[p] != u'.')
                ++p;
            part = text.mid(start, p - start);
        }
        parts.append(part);
        while (p < end && IsBlank(text[p]))
            ++p;
        if (p < end && text[p] == u'.') {
            if (p + 1 == end)
                parts.append(QString());
            do {
                ++p;
            } while (p < end && IsBlank(text[p]));
        }
    }
    return parts;
}

QString TrimBlanks(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text[b].unicode() <= ' ')
        ++b;
    while (e > b && text[e - 1].unicode() <= ' ')
        --e;
    return text.mid(b, e - b);
}

std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const QString &text)
{
    const QString trimmed = TrimBlanks(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QStringList parts = SplitAddressParts(trimmed);
    if (parts.size() != 4)
        return std::nullopt;
    std::array<std::uint8_t, 4> bytes{};
    for (int i = 0; i < 4; ++i) {
        const auto value = ReadInteger(parts[i]);
        if (!value || *value < 0 || *value > 255)
            return std::nullopt;
        bytes[i] = std::uint8_t(*value);
    }
    return bytes;
}

QString HexPair(std::uint8_t b)
{
    QString s(2, Qt::Uninitialized);
    s[0] = QLatin1Char(HexDigits[b >> 4]);
    s[1] = QLatin1Char(HexDigits[b & 0x0F]);
    return s;
}

}  // namespace

QString BytesToHex(std::span<const std::uint8_t> bytes)
{
    QString out;
    out.reserve(qsizetype(bytes.size() * 2));
    for (std::uint8_t b : bytes)
        out += HexPair(b);
    return out;
}

TSNBytes SNTextToBytes(const QString &text)
{
    const QString padded = (text.size() % 2 != 0) ? QStringLiteral("0") + text : text;
    TSNBytes out{};
    for (int i = 0; i < 6; ++i) {
        const qsizetype at = 2 * i;
        if (at + 1 >= padded.size())
            throw EConvertError(QStringLiteral("SN text '%1' is too short: six hexadecimal digit pairs are needed")
                                    .arg(text));
        const int hi = HexValue(padded[at]);
        const int lo = HexValue(padded[at + 1]);
        if (hi < 0 || lo < 0)
            throw EConvertError(QStringLiteral("'%1' is not a hexadecimal byte in SN text '%2'")
                                    .arg(padded.mid(at, 2), text));
        out[i] = std::uint8_t(hi * 16 + lo);
    }
    return out;
}

TSNBytes SNTextToBytesPairwise(const QString &text)
{
    TSNBytes out{};
    for (int i = 0; i < 6; ++i) {
        // A pair cut short by the end of the text reads as the digit that is there.
        const QString pair = text.mid(2 * i, 2);
        if (pair.isEmpty())
            continue;
        int value = 0;
        bool ok = true;
        for (QChar c : pair) {
            const int d = HexValue(c);
            if (d < 0) {
                ok = false;
                break;
            }
            value = value * 16 + d;
        }
        out[i] = ok ? std::uint8_t(value) : 0;
    }
    return out;
}

QString SNBytesToText(std::span<const std::uint8_t, 6> bytes)
{
    return BytesToHex(bytes);
}

std::array<std::uint8_t, 4> IPTextToBytes(const QString &text)
{
    return ParseIPv4(text).value_or(std::array<std::uint8_t, 4>{});
}

QString IPBytesToText(std::span<const std::uint8_t, 4> bytes)
{
    return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

bool IsValidIP(const QString &text)
{
    return ParseIPv4(text).has_value();
}

bool IsIPText(const QString &text)
{
    if (text.size() < 7 || text.size() > 15)
        return false;
    int digits = 0;
    int group = 0;
    int dots = 0;
    for (QChar c : text) {
        if (IsDecDigit(c)) {
            if (++digits > 3)
                return false;
            group = group * 10 + (c.unicode() - '0');
        } else if (c == u'.') {
            if (digits == 0 || group > 255 || ++dots > 3)
                return false;
            digits = 0;
            group = 0;
        } else {
            return false;
        }
    }
    return true;
}

std::uint32_t GetIPRank(const QString &text)
{
    const QStringList parts = text.split(u'.');
    std::uint32_t rank = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t value = 0;
        if (i < parts.size()) {
            const QString &part = parts[i];
            bool number = !part.isEmpty();
            std::uint32_t v = 0;
            for (QChar c : part) {
                if (!IsDecDigit(c)) {
                    number = false;
                    break;
                }
                v = v * 10 + std::uint32_t(c.unicode() - '0');
            }
            value = number ? v : 0;
        }
        rank = rank * 256u + value;  // wraps modulo 2^32 like the address itself
    }
    return rank;
}

QStringList SplitText(const QString &text, const QString &separator)
{
    QStringList parts;
    // An empty separator never occurs in a text; searching for it would never advance.
    if (separator.isEmpty()) {
        parts.append(text);
        return parts;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        parts.append(text.mid(from, at - from));
        from = at + separator.size();
    }
    parts.append(text.mid(from));
    return parts;
}

QString MacToText(std::span<const std::uint8_t> bytes)
{
    QStringList pairs;
    for (std::uint8_t b : bytes)
        pairs.append(HexPair(b));
    return pairs.join(u'-');
}

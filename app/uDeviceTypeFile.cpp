#include "app/uDeviceTypeFile.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

namespace {

// The list is a few dozen lines; anything far larger is not a device-type file, and
// reading all of it would only hold up the dialog.
constexpr qint64 MaxFileSize = 1024 * 1024;

const char *const SectionName = "SET";

// Text decoded in full, or not at all: a decoder that met a byte it cannot map reports it
// here instead of slipping in replacement characters.
bool DecodeStrict(const QByteArray &bytes, QStringConverter::Encoding encoding, QString *text)
{
    QStringDecoder dec(encoding, QStringDecoder::Flag::Stateless);
    *text = dec.decode(bytes);
    return !dec.hasError();
}

bool DecodeGbk(const QByteArray &bytes, QString *text)
{
    QStringDecoder dec("GBK", QStringDecoder::Flag::Stateless);
    *text = dec.decode(bytes);
    return dec.isValid() && !dec.hasError();
}

QStringList SplitLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return lines;
}

// The file's lines as text. A line that cannot be read is a null string, so that the
// lines around it keep their numbers.
QStringList DecodeLines(const QByteArray &content, QStringList &faults)
{
    QString text;
    if (const auto bom = QStringConverter::encodingForData(content)) {
        // Skips the mark itself; a file saved as Unicode by an editor still reads.
        DecodeStrict(content, *bom, &text);
        faults << QStringLiteral("文件不是GBK编码（带%1字节顺序标记）")
                      .arg(QString::fromLatin1(QStringConverter::nameForEncoding(*bom)));
        return SplitLines(text);
    }
    if (DecodeGbk(content, &text))
        return SplitLines(text);
    if (DecodeStrict(content, QStringConverter::Utf8, &text)) {
        faults << QStringLiteral("文件不是GBK编码（按UTF-8读出）");
        return SplitLines(text);
    }

    faults << QStringLiteral("文件不是GBK编码");
    // GBK never uses a line feed inside a character, so the bytes split safely first.
    QStringList lines;
    const QList<QByteArray> raw = content.split('\n');
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QByteArray bytes = raw[i];
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        QString line;
        if (DecodeGbk(bytes, &line)) {
            lines << line;
        } else {
            lines << QString();
            faults << QStringLiteral("第%1行无法读出，已跳过").arg(i + 1);
        }
    }
    return lines;
}

// Quotes around a value are not part of it, as the system's own profile reader has it.
QString Unquote(const QString &value)
{
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
        return value.mid(1, value.size() - 2);
    return value;
}

}  // namespace

std::optional<std::uint32_t> DeviceTypeCodeValue(const QString &code)
{
    // Digits only: no "0x", no sign, no blanks, just as the code has always been read.
    if (code.isEmpty() || code.size() > 8)
        return std::nullopt;
    std::uint32_t v = 0;
    for (QChar c : code) {
        const char16_t u = c.unicode();
        std::uint32_t d = 0;
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            d = u - u'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

TDeviceTypeList ParseDeviceTypes(const QByteArray &content)
{
    TDeviceTypeList out;
    if (content.trimmed().isEmpty()) {
        out.Faults << QStringLiteral("文件为空");
        return out;
    }

    const QStringList lines = DecodeLines(content, out.Faults);
    bool inSection = false;
    bool sawSection = false;
    QSet<QString> seenKeys;  // upper case: the profile reader matches keys without case
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = int(i) + 1;
        if (lines[i].isNull())
            continue;
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            const QString name = (close > 0 ? line.mid(1, close - 1) : line.mid(1)).trimmed();
            inSection = name.compare(QLatin1String(SectionName), Qt::CaseInsensitive) == 0;
            if (inSection && sawSection)
                out.Faults << QStringLiteral("第%1行[SET]节重复").arg(lineNo);
            sawSection = sawSection || inSection;
            continue;
        }
        if (!inSection)
            continue;

        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            out.Faults << QStringLiteral("第%1行缺少“=”").arg(lineNo);
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = Unquote(line.mid(eq + 1).trimmed());
        if (key.isEmpty()) {
            out.Faults << QStringLiteral("第%1行缺少代码").arg(lineNo);
            continue;
        }
        // The first of two equal keys is the one the profile reader would give.
        if (seenKeys.contains(key.toUpper())) {
            out.Faults << QStringLiteral("第%1行代码%2重复").arg(lineNo).arg(key);
            continue;
        }
        seenKeys.insert(key.toUpper());
        const auto code = DeviceTypeCodeValue(key);
        if (!code || *code > 0xFF)
            out.Faults << QStringLiteral("第%1行代码%2不是一字节的十六进制数").arg(lineNo).arg(key);
        if (value.isEmpty())
            continue;
        out.Types.append({key, value});
    }
    if (!sawSection)
        out.Faults << QStringLiteral("没有[SET]节");
    return out;
}

TDeviceTypeList ReadDeviceTypeFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.exists())
        return {{}, {QStringLiteral("文件不存在")}};
    if (!f.open(QIODevice::ReadOnly))
        return {{}, {QStringLiteral("无法打开：%1").arg(f.errorString())}};
    const QByteArray content = f.read(MaxFileSize + 1);
    if (f.error() != QFileDevice::NoError)
        return {{}, {QStringLiteral("无法读取：%1").arg(f.errorString())}};
    if (content.size() > MaxFileSize) {
        TDeviceTypeList out = ParseDeviceTypes(content.left(MaxFileSize));
        out.Faults.prepend(QStringLiteral("文件超过1MB，只读了开头部分"));
        return out;
    }
    return ParseDeviceTypes(content);
}

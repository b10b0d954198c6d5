/*
 * Keeps each option as an atomic int, driven by a table with one row per key giving its INI key,
 * default, and range or accepted texts. Load runs under the write lock from the constructor and
 * Reload, and passes each stored value through Parse. Every value Parse could not take as it
 * stands goes into a single log line. SetValue puts the value in memory first, then writes the
 * key's number or text to the file and reports a failed write. The accessors only read the
 * atomics.
 */
#include "app/uOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

// One option. A key with texts holds the index of its text; the others hold a number
// kept within [Min, Max].
struct TKeyRow {
    const char *Key;
    int Default;
    // Rows with texts leave Min and Max at 0 and never use them.
    int Min;
    int Max;
    // The stored value is the index of the text, so "Channel" is 1.
    std::vector<const char *> Texts;
};

// In the order of TOptions::TKeyIndex.
const TKeyRow Rows[] = {
    {"Link/UdpPacing", int(TUdpPacing::PerTerminal), 0, 0, {"PerTerminal", "Channel"}},
    {"Log/FrameLinesPerSecond", 200, 1, 100000, {}},
    {"Discovery/MaxTerminals", 65536, 16, 1000000, {}},
    {"Discovery/SettleSeconds", 3, 0, 60, {}},
};

QString Quoted(const QString &text)
{
    // Wraps the text in Chinese quotation marks for complaints.
    return QStringLiteral("“%1”").arg(text);
}

// The value the row takes from the text read; a complaint when the text was not used
// as it stands.
int Parse(const TKeyRow &row, const QVariant &stored, QString &complaint)
{
    const QString key = QString::fromLatin1(row.Key);
    // A value with a comma reads as a list: not a value of any key here.
    const QString text = stored.typeId() == QMetaType::QString ? stored.toString().trimmed() : QString();
    const QString shown = stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(QLatin1Char(','))
                                                                     : text;
    if (!row.Texts.empty()) {
        for (std::size_t i = 0; i < row.Texts.size(); ++i)
            if (text.compare(QLatin1String(row.Texts[i]), Qt::CaseInsensitive) == 0)
                return int(i);
        complaint = QStringLiteral("%1 的值%2无效，已用默认值%3")
                        .arg(key, Quoted(shown), Quoted(QLatin1String(row.Texts[std::size_t(row.Default)])));
        return row.Default;
    }
    bool ok = false;
    // Base 10 only: "0x10" or "12abc" fails and takes the default.
    const qlonglong number = text.toLongLong(&ok, 10);
    if (!ok) {
        complaint = QStringLiteral("%1 的值%2无效，已用默认值 %3").arg(key, Quoted(shown)).arg(row.Default);
        return row.Default;
    }
    // Example: MaxTerminals "5" is kept as 16 with a complaint. A number too large for qlonglong
    // fails toLongLong above and is reported as invalid instead.
    const int kept = int(std::clamp<qlonglong>(number, row.Min, row.Max));
    if (kept != number)
        complaint = QStringLiteral("%1 的值 %2 超出 %3–%4，已用 %5")
                        .arg(key, text)
                        .arg(row.Min)
                        .arg(row.Max)
                        .arg(kept);
    return kept;
}

}  // namespace

TOptions::TOptions(QString fileName, TLogFn log) : m_fileName(std::move(fileName)), m_log(std::move(log))
{
    // Ties the table's length to KeyCount, so adding a key without its row does not compile.
    static_assert(std::size(Rows) == KeyCount, "a row for every key");
    std::lock_guard g(m_writeLock);
    Load();
}

void TOptions::Reload()
{
    std::lock_guard g(m_writeLock);
    Load();
}

void TOptions::Load()
{
    const QString shortName = QFileInfo(m_fileName).fileName();
    QStringList complaints;
    // Without a file QSettings reads nothing and, as nothing is set, writes nothing.
    const QSettings file(m_fileName, QSettings::IniFormat);
    // The complaint is added, but the loop still runs over every key.
    if (file.status() != QSettings::NoError)
        complaints << QStringLiteral("文件无法读出或格式有误");
    for (int k = 0; k < KeyCount; ++k) {
        const TKeyRow &row = Rows[k];
        int value = row.Default;
        const QString key = QString::fromLatin1(row.Key);
        // A missing key takes its default with no complaint, and keys outside the table are never
        // read.
        if (file.contains(key)) {
            QString complaint;
            value = Parse(row, file.value(key), complaint);
            if (!complaint.isEmpty())
                complaints << complaint;
        }
        // Relaxed stores: readers may see some keys already reloaded and others not.
        m_values[std::size_t(k)].store(value, std::memory_order_relaxed);
    }
    // At most one log line per load, with complaints joined by a Chinese semicolon.
    if (!complaints.isEmpty() && m_log)
        m_log(QStringLiteral("选项文件%1：%2。").arg(shortName, complaints.join(QStringLiteral("；"))));
}

bool TOptions::SetValue(TKeyIndex key, int value)
{
    const TKeyRow &row = Rows[key];
    std::lock_guard g(m_writeLock);
    // Stored before the write, so the value holds for this run even if the file fails.
    m_values[std::size_t(key)].store(value, std::memory_order_relaxed);
    QSettings file(m_fileName, QSettings::IniFormat);
    if (row.Texts.empty())
        file.setValue(QString::fromLatin1(row.Key), value);
    else
        file.setValue(QString::fromLatin1(row.Key), QString::fromLatin1(row.Texts[std::size_t(value)]));
    // sync writes at once, so status reflects this write.
    file.sync();
    if (file.status() == QSettings::NoError)
        return true;
    if (m_log)
        m_log(QStringLiteral("选项文件%1无法写入，%2 只在本次运行有效。")
                  .arg(QFileInfo(m_fileName).fileName(), QString::fromLatin1(row.Key)));
    return false;
}

TUdpPacing TOptions::UdpPacing() const
{
    // Safe to cast back because Parse and SetUdpPacing only ever store 0 or 1 for this key.
    return TUdpPacing(Value(UdpPacingKey));
}

bool TOptions::SetUdpPacing(TUdpPacing pacing)
{
    return SetValue(UdpPacingKey, int(pacing));
}

int TOptions::FrameLinesPerSecond() const
{
    return Value(FrameLinesKey);
}

int TOptions::MaxTerminals() const
{
    return Value(MaxTerminalsKey);
}

int TOptions::SettleSeconds() const
{
    return Value(SettleSecondsKey);
}

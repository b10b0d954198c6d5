/*
 * Builds the test environment from its parts. The constructor checks the temporary folder, loads
 * settings from a file that does not exist there, and opens the day log in its Log subfolder. The
 * link context holds pointers to members and the ops context's pace getter captures this, so
 * neither may outlive the environment. LogTexts flushes the log and parses its files; CountLog and
 * CountLogStartingWith count over what it returns.
 */
#include "support/uCoreEnv.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

namespace velktest {

TCoreEnv::TCoreEnv()
{
    EXPECT_TRUE(m_dir.isValid());
    // A missing file gives the defaults.
    m_config.LoadFromFile(m_dir.path() + QStringLiteral("/Config.pts"));
    m_log = std::make_unique<TLog>(LogDir());
}

TCoreEnv::~TCoreEnv() = default;

TLogSink TCoreEnv::LogSink()
{
    // The sink captures the raw TLog pointer, not this. Any exception from WriteLog is swallowed,
    // so a failing log write cannot break the code under test.
    return [log = m_log.get()](const QString &text) {
        try {
            log->WriteLog(text, 1);
        } catch (...) {
        }
    };
}

TLinkContext TCoreEnv::LinkContext()
{
    return TLinkContext{&m_linkSettings, LogSink(), &m_transitionalMode, ComFolder()};
}

TOpsContext TCoreEnv::OpsContext()
{
    return TOpsContext{m_config, m_machines, LogSink(), [this] { return m_pacePerTerminal.load(); }, ComFolder()};
}

QString TCoreEnv::ComFolder()
{
    // Read afresh on every call, and LinkContext and OpsContext call it when they are built, so
    // set VELK_COM_DIR before asking for a context.
    return qEnvironmentVariable("VELK_COM_DIR");
}

QStringList TCoreEnv::LogTexts() const
{
    // The log writes on a thread of its own: what was handed over is read once written.
    m_log->Flush();
    QStringList texts;
    const QDir dir(LogDir());
    // QDir::Name sorts by file name, so the files are read in name order.
    for (const QString &name : dir.entryList({QStringLiteral("Local_*.LOG")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QStringDecoder gbk("GBK");
        const QString all = gbk(f.readAll());
        // SkipEmptyParts drops the empty piece after the final CRLF.
        for (const QString &line : all.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            // For "01|12:00:00 | hello", cut points at " | " and mid(cut + 3) gives "hello"; a
            // line without " | " is kept whole.
            const int cut = line.indexOf(QStringLiteral(" | "));
            texts << (cut >= 0 ? line.mid(cut + 3) : line);
        }
    }
    return texts;
}

int TCoreEnv::CountLog(const QString &text) const
{
    int n = 0;
    for (const QString &line : LogTexts())
        n += line == text ? 1 : 0;
    return n;
}

int TCoreEnv::CountLogStartingWith(const QString &prefix) const
{
    int n = 0;
    for (const QString &line : LogTexts())
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

QString TCoreEnv::WriteFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    // EXPECT_TRUE rather than ASSERT, so on an open failure the test goes on and the path is still
    // returned.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

}  // namespace velktest

#pragma once
// What a link or operation test stands on, built the way a front end builds it: a
// settings record with the defaults (a missing file loads them), a day log in a temporary
// folder, a terminal registry and the transitional-mode flag, and the contexts that hand
// them to channels and operations. Nothing global is installed.

#include "app/uConfigFile.h"
#include "app/uLogUtils.h"
#include "link/uLinkContext.h"
#include "model/uObjUtils.h"
#include "ops/uConfigLinkSettings.h"
#include "ops/uOpsContext.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace velktest {

class TCoreEnv {
public:
    TCoreEnv();
    ~TCoreEnv();

    TConfigFile &Config() { return m_config; }
    // The links' view of Config(); the pacing option per terminal unless set here.
    TConfigLinkSettings &LinkSettings() { return m_linkSettings; }
    std::atomic<bool> &PacePerTerminal() { return m_pacePerTerminal; }
    TMachines &Machines() { return m_machines; }
    TLog &Log() { return *m_log; }
    std::atomic<bool> &TransitionalMode() { return m_transitionalMode; }
    QString Dir() const { return m_dir.path(); }
    QString LogDir() const { return m_dir.path() + QStringLiteral("/Log/"); }

    // What a channel is given: these settings, this log, this flag.
    TLinkContext LinkContext();
    // What the operations are given.
    TOpsContext OpsContext();
    // The day-log sink alone.
    TLogSink LogSink();
    // Where the contexts say serial ports are found: VELK_COM_DIR as it is at the moment
    // of asking, read as the tool's start-up reads it (TComDir::Export sets it).
    static QString ComFolder();

    // Every line of every day file, without the "01|time | " prefix.
    QStringList LogTexts() const;
    int CountLog(const QString &text) const;
    int CountLogStartingWith(const QString &prefix) const;

    // Writes bytes to a file in the folder and returns its path.
    QString WriteFile(const QString &name, const QByteArray &bytes) const;

private:
    QTemporaryDir m_dir;
    TConfigFile m_config;
    std::atomic<bool> m_pacePerTerminal{true};
    TConfigLinkSettings m_linkSettings{m_config, [this] { return m_pacePerTerminal.load(); }};
    std::unique_ptr<TLog> m_log;
    TMachines m_machines;
    std::atomic<bool> m_transitionalMode{false};
};

}  // namespace velktest

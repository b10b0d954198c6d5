#pragma once
// The process-wide global object: the settings record, the log and the terminal registry
// that start-up makes and hands to the front end it builds.
//
// Threads: AppGlobal and its members are created on the main thread before any link
// thread runs, and released on it after the front end (and with it every link thread)
// is gone; link threads read Config (locked inside) and write Log (locked inside).

#include "app/uConfigUtils.h"
#include "ops/uOpsContext.h"

#include <QString>
#include <QStringList>

class TConfigFile;
class TLog;
class TMachines;
class TOptions;

class TAppGlobal {
public:
    // Creates Config (all zero), then Log on logPath. Throws EAppError when the log
    // directory cannot be created; nothing is left behind then.
    explicit TAppGlobal(const QString &logPath = TConfigUtils::GetLogPath());
    ~TAppGlobal();  // releases Options, Machines, Config, Log in that order

    TAppGlobal(const TAppGlobal &) = delete;
    TAppGlobal &operator=(const TAppGlobal &) = delete;

    // The load's outcome does not stop start-up; a file that could not be used is
    // told in StartupNotices().
    bool LoadConfig(const QString &fileName = TConfigUtils::GetConfigFileName());
    // The tool's own options beyond the settings record (Options); a file that is
    // missing gives the defaults and is not created.
    bool InitParams(const QString &optionsFileName = TConfigUtils::GetOptionsFileName());
    bool InitMachines();
    bool InitInterface();

    // What the technician should hear of this start, in the tool's words, for the
    // window's on-screen log: a settings file that could not be used (the tool runs
    // with all-zero settings, so neither link switch works) and a log folder that takes
    // no file. Empty when all is well. Log faults met later reach Log's notice hook.
    QStringList StartupNotices() const;

    // A sink into Log under the category, for any thread; a line that cannot be written
    // is lost and the work goes on.
    TLogSink LogSink(int category) const;
    // What the operations are handed: Config, Machines, the link traffic's sink
    // (category 1), the UDP pacing option and ComFolder. Machines must have been made (InitMachines).
    TOpsContext OpsContext() const;

    TMachines *Machines = nullptr;
    TConfigFile *Config = nullptr;
    TLog *Log = nullptr;
    TOptions *Options = nullptr;
    // The folder where serial links find COM<n>, read once at start-up; empty for the
    // system's own device names.
    QString ComFolder;

private:
    QStringList m_configNotices;
};

// Set by TAppFactory's constructor (or a test fixture), cleared by its destructor.
extern TAppGlobal *AppGlobal;

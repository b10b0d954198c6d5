#pragma once
// The process-wide global object and the fixed file locations beside the executable.
// AppGlobal and its members are created on the main thread before any link thread runs;
// link threads read Config (locked inside) and hand lines to Log (locked inside).

#include <QString>
#include <QStringList>

class TConfigFile;
class TLog;
class TMachines;

class TAppUtils {
public:
    // Directory of the running executable, ending in '/'.
    static QString GetAppPath();
};

class TConfigUtils : public TAppUtils {
public:
    static QString GetConfigFileName();      // <app>/Config/Config.pts
    static QString GetDeviceTypeFileName();  // <app>/Config/DeviceType.dat
    static QString GetOptionsFileName();     // <app>/Config/Options.ini
    static QString GetLogPath();             // <app>/Log/
};

class TAppGlobal {
public:
    // Creates Config (all zero), then Log on logPath. Throws EAppError when the log
    // directory cannot be created; nothing is left behind then.
    explicit TAppGlobal(const QString &logPath = TConfigUtils::GetLogPath());
    ~TAppGlobal();  // releases Machines, Config, Log in that order

    TAppGlobal(const TAppGlobal &) = delete;
    TAppGlobal &operator=(const TAppGlobal &) = delete;

    // The load's outcome does not stop start-up; a file that could not be used is
    // told in StartupNotices().
    bool LoadConfig(const QString &fileName = TConfigUtils::GetConfigFileName());
    bool InitParams();
    bool InitMachines();
    bool InitInterface();

    // What the technician should hear of this start, in the tool's words, for the
    // window's on-screen log: a settings file that could not be used (the tool runs
    // with all-zero settings, so neither link switch works) and a log folder that takes
    // no file. Empty when all is well. Log faults met later reach Log's notice hook.
    QStringList StartupNotices() const;

    TMachines *Machines = nullptr;
    TConfigFile *Config = nullptr;
    TLog *Log = nullptr;

private:
    QStringList m_configNotices;
};

// Set by TAppFactory's constructor (or a test fixture), cleared by its destructor.
extern TAppGlobal *AppGlobal;

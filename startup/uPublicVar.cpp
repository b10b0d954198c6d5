#include "startup/uPublicVar.h"

#include "app/uConfigFile.h"
#include "app/uLogUtils.h"
#include "app/uOptions.h"
#include "model/uObjUtils.h"

#include <QFileInfo>

#include <exception>
#include <memory>

TAppGlobal *AppGlobal = nullptr;

TAppGlobal::TAppGlobal(const QString &logPath)
{
    auto config = std::make_unique<TConfigFile>();
    Log = new TLog(logPath);  // throws when the log folder cannot be made
    Config = config.release();
}

TAppGlobal::~TAppGlobal()
{
    delete Options;
    Options = nullptr;
    delete Machines;
    Machines = nullptr;
    delete Config;
    Config = nullptr;
    delete Log;
    Log = nullptr;
}

bool TAppGlobal::LoadConfig(const QString &fileName)
{
    try {
        // The outcome does not stop start-up: a missing or odd-sized file leaves a
        // record (defaults or zeros) that the tool runs with. Zeros are told, since
        // they leave both link switches hidden with no other sign of why.
        Config->LoadFromFile(fileName);
        m_configNotices.clear();
        const QString name = QFileInfo(fileName).fileName();
        switch (Config->LoadOutcome()) {
        case TConfigFile::TLoadOutcome::WrongSize:
            m_configNotices << QStringLiteral("设置文件%1长度为%2字节（应为%3字节），已使用全零设置，"
                                              "串口与UDP开关不可用。")
                                   .arg(name)
                                   .arg(Config->LoadedFileSize())
                                   .arg(TConfigFile::RecordSize);
            break;
        case TConfigFile::TLoadOutcome::Unreadable:
            m_configNotices << QStringLiteral("设置文件%1无法打开，已使用全零设置，串口与UDP开关不可用。")
                                   .arg(name);
            break;
        case TConfigFile::TLoadOutcome::NotLoaded:
        case TConfigFile::TLoadOutcome::Loaded:
        case TConfigFile::TLoadOutcome::Created:
        case TConfigFile::TLoadOutcome::NotCreated:
            // Defaults or the file's own values: the links work.
            break;
        }
        return true;
    } catch (const std::exception &e) {
        Log->WriteLog(QStringLiteral("系统正在启动: 初始化参数配置出现异常 - %1")
                          .arg(QString::fromUtf8(e.what())),
                      2);
        return false;
    }
}

QStringList TAppGlobal::StartupNotices() const
{
    return m_configNotices + Log->Notices();
}

bool TAppGlobal::InitParams(const QString &optionsFileName)
{
    delete Options;
    Options = new TOptions(optionsFileName, LogSink(2));
    return true;
}

bool TAppGlobal::InitMachines()
{
    Machines = new TMachines;
    return true;
}

bool TAppGlobal::InitInterface()
{
    return true;
}

TLogSink TAppGlobal::LogSink(int category) const
{
    return [log = Log, category](const QString &text) {
        try {
            log->WriteLog(text, category);
        } catch (...) {
            // A line that cannot be written is lost; the work goes on.
        }
    };
}

TOpsContext TAppGlobal::OpsContext() const
{
    TOpsContext context{*Config, *Machines, LogSink(1)};
    if (const TOptions *options = Options) {
        context.UdpPacingPerTerminal = [options] { return options->UdpPacing() == TUdpPacing::PerTerminal; };
        context.FrameLinesPerSecond = options->FrameLinesPerSecond();
        context.MaxTerminals = options->MaxTerminals();
    }
    context.ComFolder = ComFolder;
    return context;
}

#include "app/uPublicVar.h"

#include "app/uConfigFile.h"
#include "app/uLogUtils.h"
#include "model/uObjUtils.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <exception>
#include <memory>

TAppGlobal *AppGlobal = nullptr;

QString TAppUtils::GetAppPath()
{
    QString dir;
    if (QCoreApplication::instance()) {
        dir = QCoreApplication::applicationDirPath();
    } else {
        // Tests and tools without an application object still find their files.
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        dir = QFileInfo(dir).absolutePath();
    }
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString TConfigUtils::GetConfigFileName()
{
    return GetAppPath() + QStringLiteral("Config/Config.pts");
}

QString TConfigUtils::GetDeviceTypeFileName()
{
    return GetAppPath() + QStringLiteral("Config/DeviceType.dat");
}

QString TConfigUtils::GetOptionsFileName()
{
    return GetAppPath() + QStringLiteral("Config/Options.ini");
}

QString TConfigUtils::GetLogPath()
{
    return GetAppPath() + QStringLiteral("Log/");
}

TAppGlobal::TAppGlobal(const QString &logPath)
{
    auto config = std::make_unique<TConfigFile>();
    Log = new TLog(logPath);  // throws when the log folder cannot be made
    Config = config.release();
}

TAppGlobal::~TAppGlobal()
{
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

bool TAppGlobal::InitParams()
{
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

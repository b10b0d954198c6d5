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
        // The outcome is not examined: a missing or odd-sized file leaves a record
        // (defaults or zeros) that the tool runs with.
        Config->LoadFromFile(fileName);
        return true;
    } catch (const std::exception &e) {
        Log->WriteLog(QStringLiteral("系统正在启动: 初始化参数配置出现异常 - %1")
                          .arg(QString::fromUtf8(e.what())),
                      2);
        return false;
    }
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

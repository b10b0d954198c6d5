/*
 * Builds the fixed file names from the executable's directory, which comes from the application
 * object when there is one and otherwise from the /proc/self/exe link.
 */
#include "app/uConfigUtils.h"

#include <QCoreApplication>
#include <QFileInfo>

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
    // Every name here relies on GetAppPath's trailing '/'.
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

/*
 * Turns a COM number into the device path the platform opens.
 */
#include "link/uSerialPortName.h"

#include <QDir>
#include <QtGlobal>

QString SerialPortName(int comNo, const QString &comFolder)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(comFolder);
    return QStringLiteral("COM%1").arg(comNo);
#else
    if (!comFolder.isEmpty())
        return QDir(comFolder).filePath(QStringLiteral("COM%1").arg(comNo));
    // COM1 becomes /dev/ttyS0, COM3 /dev/ttyS2.
    return QStringLiteral("/dev/ttyS%1").arg(comNo - 1);
#endif
}

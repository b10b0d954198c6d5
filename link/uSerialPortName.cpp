#include "link/uSerialPortName.h"

#include <QDir>
#include <QtGlobal>

QString SerialPortName(int comNo)
{
#if defined(Q_OS_WIN)
    return QStringLiteral("COM%1").arg(comNo);
#else
    const QString dir = qEnvironmentVariable("VELK_COM_DIR");
    if (!dir.isEmpty())
        return QDir(dir).filePath(QStringLiteral("COM%1").arg(comNo));
    return QStringLiteral("/dev/ttyS%1").arg(comNo - 1);
#endif
}

#include "support/uTestSupport.h"

#include <QHostAddress>
#include <QTest>
#include <QUdpSocket>

namespace velktest {

bool WaitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

std::vector<std::uint8_t> HexVec(const char *text)
{
    const QByteArray b = Hex(text);
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

QString ToHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

std::uint16_t FreeUdpPort()
{
    QUdpSocket s;
    if (!s.bind(QHostAddress::LocalHost, 0))
        return 0;
    return s.localPort();
}

}  // namespace velktest

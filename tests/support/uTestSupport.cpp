/*
 * Test helpers: two ways to wait for a condition while events run, hex conversion for byte
 * literals and failure messages, and a UDP port that was free when asked.
 */
#include "support/uTestSupport.h"

#include <QHostAddress>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <QUdpSocket>

namespace velktest {

bool WaitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

bool RunUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        // Each pass runs the loop for at most 5 ms, less near the deadline: with 3 ms left the
        // timer fires after 3 ms, so the wait overshoots timeoutMs by one check at most.
        QTimer::singleShot(std::min<qint64>(left, 5), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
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

/*
 * Stamps each on-screen log line with the local date and time to the millisecond, and holds the
 * text shown in every busy window.
 */
#include "ops/uOpFrame.h"

#include <QDateTime>

const char *const BusyText = "正在执行操作，请稍候...";

void TOpFrame::AddLog(const QString &message) const
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    m_view.AddLogLine(QStringLiteral("%1 | %2").arg(time, message));
}

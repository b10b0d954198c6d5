#pragma once
// The window's own context in a test: the settings and device-type files in the test's
// temporary folder, one made-up network card on 127.0.0.1, the settings dialog's log
// lines kept.

#include "ui/ufrmMain.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>
#include <vector>

namespace uitest {

inline std::vector<TAdapterInfo> LoopbackCard()
{
    TAdapterInfo card;
    card.Index = 1;
    card.Description = "以太网";
    card.IpAddress = "127.0.0.1";
    return {card};
}

// Makes <dir>/Config with a device-type list of two kinds and returns the context that
// points at it.
inline TMainFormContext MakeFormContext(const QString &dir, std::shared_ptr<QStringList> log = {})
{
    QDir(dir).mkpath(QStringLiteral("Config"));
    TMainFormContext form;
    form.ConfigFileName = dir + QStringLiteral("/Config/Config.pts");
    form.DeviceTypeFileName = dir + QStringLiteral("/Config/DeviceType.dat");
    QFile types(form.DeviceTypeFileName);
    if (types.open(QIODevice::WriteOnly | QIODevice::Truncate))
        types.write("[SET]\r\n11=\xCF\xFB\xB7\xD1\xBB\xFA\r\n12=\xBF\xBC\xC7\xDA\xBB\xFA\r\n");  // 消费机, 考勤机 in GBK
    form.GetAdapters = LoopbackCard;
    form.Log = [log](const QString &line) {
        if (log)
            *log << line;
    };
    return form;
}

}  // namespace uitest

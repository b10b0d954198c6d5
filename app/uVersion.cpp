#include "app/uVersion.h"

#include "app/platform/uFileVersion.h"

const QString &AppVersion()
{
    static const QString version = QString::fromStdString(RunningFileVersionText());
    return version;
}

namespace {
// Computed while the process loads, before the entry runs, so that no thread but the
// main one ever computes it.
[[maybe_unused]] const QString &LoadTimeVersion = AppVersion();
}  // namespace

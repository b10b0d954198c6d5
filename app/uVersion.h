#pragma once
#include <QString>

// The four-part file version of the running executable ("2.4.0.13"), "unknown" when it
// carries none, "0.0.0.0" when it cannot be read. Computed once.
const QString &AppVersion();

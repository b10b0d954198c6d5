#pragma once
// The device behind a COM number.
//
// Windows: "COM<n>". Elsewhere: "<comFolder>/COM<n>" when comFolder is given (a folder
// of links COM1, COM2 ... to real or pseudo terminals; start-up reads it from the
// environment variable VELK_COM_DIR, and the tests put pseudo-terminals there), else
// "/dev/ttyS<n-1>" (COM1 is the first on-board port, as on the PCs the tool comes from).

#include <QString>

QString SerialPortName(int comNo, const QString &comFolder);

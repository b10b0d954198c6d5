#pragma once
// The device behind a COM number.
//
// Windows: "COM<n>". Elsewhere: "$VELK_COM_DIR/COM<n>" when the environment variable
// VELK_COM_DIR names a folder (a folder of links COM1, COM2 ... to real or pseudo
// terminals; the tests put pseudo-terminals there), else "/dev/ttyS<n-1>" (COM1 is the
// first on-board port, as on the PCs the tool comes from).

#include <QString>

QString SerialPortName(int comNo);

#pragma once
// The device-type list Config/DeviceType.dat: the section [SET] of a sections-and-keys
// text file in GBK, each key a hexadecimal device-type code, each value the text the
// settings dialog offers. Pure apart from reading the file; callable from any thread.
//
// QSettings is no help here: it sorts keys and reads UTF-8 only, while the list is shown
// in the order of the file and technicians edit it with GBK editors.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct TDeviceType {
    QString Code;  // the key as written ("0a" stays "0a")
    QString Text;
};

struct TDeviceTypeList {
    QList<TDeviceType> Types;  // file order; entries with an empty text are left out
    // What was wrong with the file, one phrase each, in Chinese; empty for a sound file.
    QStringList Faults;
};

// Reads the content of a device-type file. Whatever can be read is listed: a damaged line
// is skipped and named in Faults, never the whole file.
TDeviceTypeList ParseDeviceTypes(const QByteArray &content);

// The number a code stands for: 1 to 8 hexadecimal digits and nothing else.
std::optional<std::uint32_t> DeviceTypeCodeValue(const QString &code);

// Reads the file; a missing or unreadable file gives an empty list and one fault.
TDeviceTypeList ReadDeviceTypeFile(const QString &fileName);

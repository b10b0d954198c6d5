#pragma once
// The fixed file locations beside the executable. Class-level operations only; they
// compose names and create nothing.

#include <QString>

class TAppUtils {
public:
    // Directory of the running executable, ending in '/'.
    static QString GetAppPath();
};

class TConfigUtils : public TAppUtils {
public:
    static QString GetConfigFileName();      // <app>/Config/Config.pts
    static QString GetDeviceTypeFileName();  // <app>/Config/DeviceType.dat
    static QString GetOptionsFileName();     // <app>/Config/Options.ini
    static QString GetLogPath();             // <app>/Log/
};

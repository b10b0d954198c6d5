#include "ui/ufrmMain.h"

Tfrm_Main::Tfrm_Main(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("VELK 终端配置工具"));
    resize(1055, 565);
}

#include "ui/uFonts.h"

#include <QStringList>

namespace {

QFont Font(const QStringList &families, int pixels)
{
    QFont f;
    f.setFamilies(families);
    f.setPixelSize(pixels);
    return f;
}

}  // namespace

QFont FormFont()
{
    // DejaVu Sans is the nearest of the faces Linux installs; Chinese comes from the
    // faces behind it, as Windows takes it from 宋体 behind Tahoma.
    return Font({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("SimSun"),
                 QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")},
                11);
}

QFont ListFont()
{
    return Font({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                 QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC"),
                 QStringLiteral("Source Han Serif SC"), QStringLiteral("WenQuanYi Micro Hei"),
                 QStringLiteral("Noto Sans CJK SC")},
                13);
}

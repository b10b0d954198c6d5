// The version text: the stamp's rules, and an executable that carries no stamp.

#include "app/platform/uFileVersion.h"
#include "app/uVersion.h"

#include <gtest/gtest.h>

namespace {

TEST(StampedVersion, FourNumbersOrTheFallbacks)
{
    struct TCase {
        const char *Stamp;
        const char *Text;
    };
    const TCase cases[] = {
        {nullptr, "unknown"},
        {"2.4.0.13", "2.4.0.13"},
        {"1.0.0.1", "1.0.0.1"},
        {"65535.0.0.65535", "65535.0.0.65535"},
        {"007.1.2.3", "7.1.2.3"},
        {"", "0.0.0.0"},
        {"1.0.0", "0.0.0.0"},
        {"1.0.0.1.5", "0.0.0.0"},
        {"1.0.0.", "0.0.0.0"},
        {"1..0.1", "0.0.0.0"},
        {"65536.0.0.1", "0.0.0.0"},
        {"1.0.0.1 ", "0.0.0.0"},
        {"-1.0.0.1", "0.0.0.0"},
        {"a.b.c.d", "0.0.0.0"},
        {"1.0.0.1beta", "0.0.0.0"},
        {"99999999999999999999.0.0.1", "0.0.0.0"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(StampedVersionText(c.Stamp), c.Text) << (c.Stamp ? c.Stamp : "(none)");
}

// This test program links the core without the tool's stamp.
TEST(AppVersion, WithoutStampIsUnknown)
{
    EXPECT_EQ(AppVersion(), QStringLiteral("unknown"));
    EXPECT_EQ(&AppVersion(), &AppVersion()) << "computed once";
}

}  // namespace

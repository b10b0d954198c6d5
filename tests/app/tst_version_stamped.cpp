// An executable that carries the stamp reads it through the weak reference.

#include "app/uVersion.h"

#include <gtest/gtest.h>

extern "C" const char VelkFileVersion[] = "3.14.15.92";

TEST(AppVersion, StampedExecutableReadsItsFourNumbers)
{
    EXPECT_EQ(AppVersion(), QStringLiteral("3.14.15.92"));
}

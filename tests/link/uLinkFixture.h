#pragma once
// What every link test stands on: a QCoreApplication (tests' main), the core environment
// (default settings, a day log, a terminal registry) and hand-written frame helpers.

#include "support/uCoreEnv.h"
#include "support/uFrameRef.h"
#include "support/uTestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// The link tests' environment: settings with the defaults, a day log, a terminal registry.
using TLinkEnv = velktest::TCoreEnv;

namespace linktest {
using velktest::Crc8Bitwise;
using velktest::Frame;
using velktest::Hex;
using velktest::Sum8;
}  // namespace linktest

#pragma once
// The toolbar's pictures, painted at start-up: one 48 x 48 glyph per icon number of the
// action table (0-15). UI thread only.

#include <QIcon>

QIcon ToolIcon(int number);

#pragma once
// The fonts of the reference layout, and the nearest installed faces where they are
// missing (Tahoma and 宋体 come with Windows, not with Linux). UI thread only.

#include <QFont>

// Tahoma, 11 pixels: the main window's default font.
QFont FormFont();
// 宋体 (SimSun), 13 pixels: the device lists. Without it, another Song face, then a
// plain Chinese face, so that the list never falls back to one without Chinese.
QFont ListFont();

#pragma once

// Keys typed into a program that runs on Qt's VNC platform (QT_QPA_PLATFORM=vnc:port=N), so a
// test or benchmark drives the real window, its login included, with no display.

#include <QString>

#include <chrono>

// Types text, then Return, once the program listens on port; false when it never does within
// deadline or does not speak RFB.
bool TypeOverVnc(int port, const QString &text,
                 std::chrono::milliseconds deadline = std::chrono::seconds(60));

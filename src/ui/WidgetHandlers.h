#pragma once

#include <QString>

// Qt forms of the replaceable handlers of common/TavFunction.h: message box, copy progress
// and folder picker. The program installs them once at start-up; tests install their own.
void InstallWidgetHandlers();

// The message box itself: caption, text and Windows flags in, Windows button id out.
int ShowQtMessageBox(const QString &caption, const QString &text, unsigned short flags);

#pragma once

#include "common/TavFunction.h"

#include <QString>

// Qt forms of the replaceable handlers of common/TavFunction.h: message box, copy progress
// and folder picker. The program installs them once at start-up; tests install their own.
void InstallWidgetHandlers();

// The message box itself: a notice with the information icon and OK, or a question with the
// question icon and Yes/No.
TAnswer ShowQtMessageBox(const QString &caption, const QString &text, TMessageKind kind);

#pragma once

#include <QLoggingCategory>
#include <QString>

// One category per module, so that one module's diagnostics can be silenced or picked out
// (QT_LOGGING_RULES="slatehub.device.warning=false"). Warnings show by default.
Q_DECLARE_LOGGING_CATEGORY(lcCommon)
Q_DECLARE_LOGGING_CATEGORY(lcDevice)
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcJobs)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcCli)

// One English diagnostic line in the given category, written as a warning; control
// characters other than line breaks are written as escapes (ShownSafelyByLine).
void LogWarning(const QLoggingCategory &category, const QString &text);

#include "common/Log.h"

#include "common/TavFunction.h"

Q_LOGGING_CATEGORY(lcCommon, "slatehub.common", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDevice, "slatehub.device", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStore, "slatehub.store", QtWarningMsg)
Q_LOGGING_CATEGORY(lcJobs, "slatehub.jobs", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUi, "slatehub.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCli, "slatehub.cli", QtWarningMsg)

// File names, tablets' answers and tools' words go into these lines: their control characters
// are escaped, so none reaches a terminal.
void LogWarning(const QLoggingCategory &category, const QString &text) {
    QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC)
            .warning(category)
            .noquote()
        << ShownSafelyByLine(text);
}

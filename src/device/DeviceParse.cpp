#include "device/DeviceParse.h"

#include <algorithm>

#include "common/TavFunction.h"

#include <QRegularExpression>

namespace {

// Length of the line end at i (CR LF counts as one), 0 when there is none.
qsizetype LineEndAt(const QString &text, qsizetype i) {
    if (text.at(i) == u'\r')
        return (i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
    return text.at(i) == u'\n' ? 1 : 0;
}

qsizetype FirstLineEnd(const QString &text, qsizetype from = 0) {
    for (qsizetype i = from; i < text.size(); ++i)
        if (text.at(i) == u'\r' || text.at(i) == u'\n')
            return i;
    return text.size();
}

bool IsDaemonLine(const QString &line) {
    // Printed by the client while it (re)starts its server, before the command's answer.
    return line.startsWith(QLatin1String("* daemon ")) ||
           line.startsWith(QLatin1String("adb server version ")) ||
           line.startsWith(QLatin1String("adb server is out of date"));
}

QString FirstLineWith(const QStringList &lines, const QString &needle) {
    for (const QString &line : lines)
        if (line.contains(needle))
            return line.trimmed();
    return QString();
}

} // namespace

QString PositionText(int position) {
    return position == 0 ? QStringLiteral("\u2013") : QString::number(position);
}

QString PortListText(const QList<int> &ports) {
    QStringList texts;
    for (int port : ports)
        texts.append(QString::number(port));
    return texts.join(QStringLiteral(", "));
}

QStringList OutputLines(const QString &output) {
    QString text = output;
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return SplitLines(text, QString());
}

QString StripDaemonLines(const QString &output) {
    qsizetype start = 0;
    while (start < output.size()) {
        const qsizetype end = FirstLineEnd(output, start);
        if (!IsDaemonLine(output.mid(start, end - start)))
            break;
        start = end < output.size() ? end + LineEndAt(output, end) : end;
    }
    return output.mid(start);
}

QString FirstLine(const QString &output) {
    return output.left(FirstLineEnd(output));
}

QStringList SplitDetailAnswers(const QString &output) {
    constexpr int Answers = 5;
    QStringList answers;
    QString current;
    // Cut at LF only and trim each line, so LF, CR LF and CR CR LF tablets read alike.
    for (const QStringView line : QStringView(output).split(u'\n')) {
        if (line.trimmed() == DetailSeparator) {
            answers.append(current);
            current.clear();
            if (answers.size() == Answers)
                return answers;
            continue;
        }
        current += line;
        current += u'\n';
    }
    return QStringList();
}

QMap<QString, QString> ParseProperties(const QString &output) {
    QMap<QString, QString> properties;
    // A value may hold "]" and "[" (a model name is the maker's to choose), never a line end.
    for (const QString &line : OutputLines(output)) {
        const QString trimmed = line.trimmed();
        const qsizetype middle = trimmed.indexOf(QLatin1String("]: ["));
        if (!trimmed.startsWith(u'[') || middle < 2 || !trimmed.endsWith(u']'))
            continue;
        properties.insert(trimmed.mid(1, middle - 1),
                          trimmed.mid(middle + 4, trimmed.size() - middle - 5));
    }
    return properties;
}

bool OffersExecOut(const QString &release) {
    qsizetype digits = 0;
    while (digits < release.size() && release.at(digits).isDigit() &&
           release.at(digits).unicode() < 128)
        ++digits;
    bool ok = false;
    const int major = release.left(digits).toInt(&ok);
    return !ok || major >= 5;
}

bool IsPng(const QByteArray &bytes) {
    return bytes.startsWith("\x89PNG\r\n\x1a\n");
}

QString ParseBattery(const QString &output) {
    QString text = output;
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    static const QString key = QStringLiteral("level:");
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return QString();
    const qsizetype from = at + key.size();
    return text.mid(from, FirstLineEnd(text, from) - from).trimmed();
}

QString ParseStorage(const QString &output) {
    QString size;
    QString used;
    for (const QString &raw : OutputLines(output)) {
        QString line = raw.trimmed();
        if (line.isEmpty() || !line.contains(QLatin1String("/storage/")))
            continue;
        qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank < 0)
            continue;
        line = line.mid(blank + 1).trimmed();
        blank = line.indexOf(QLatin1Char(' '));
        if (blank < 0)
            continue;
        size = line.left(blank);
        line = line.mid(blank + 1).trimmed();
        blank = line.indexOf(QLatin1Char(' '));
        if (blank < 0)
            continue;
        used = line.left(blank);
        break;
    }
    return QStringLiteral("%1 / %2").arg(used, size);
}

QList<TAppInfo> ParseAppList(const QString &output) {
    QList<TAppInfo> apps;
    for (const QString &line : OutputLines(output)) {
        if (!line.contains(QLatin1String("package")) || !line.contains(QLatin1Char(':')))
            continue;
        TAppInfo app;
        app.PackageName = line.mid(line.indexOf(QLatin1Char(':')) + 1);
        apps.append(app);
    }
    return apps;
}

namespace {

// The fields "adb devices -l" adds after the state, each one token "key:value".
bool IsListingField(const QString &token) {
    static const QStringList keys = {QStringLiteral("usb:"), QStringLiteral("product:"),
                                     QStringLiteral("model:"), QStringLiteral("device:"),
                                     QStringLiteral("transport_id:")};
    return std::any_of(keys.begin(), keys.end(),
                       [&](const QString &key) { return token.startsWith(key); });
}

} // namespace

QList<TListedDevice> ParseDeviceStates(const QString &output, bool *ok) {
    const QStringList lines = OutputLines(StripDaemonLines(output));
    // Without its header the text is no listing (a failed server start prints many lines),
    // and reading it as an empty one would drop every registered tablet.
    const qsizetype header = lines.indexOf(QStringLiteral("List of devices attached"));
    if (ok)
        *ok = header >= 0;
    static const QString noSerial = QStringLiteral("(no serial number)");
    QList<TListedDevice> devices;
    for (qsizetype i = header < 0 ? lines.size() : header + 1; i < lines.size(); ++i) {
        QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("* ")))
            continue;
        TListedDevice device;
        // adb prints an empty serial as a phrase with blanks of its own.
        if (line.startsWith(noSerial)) {
            line = line.mid(noSerial.size()).trimmed();
        } else {
            const qsizetype blank = line.indexOf(QLatin1Char(' '));
            if (blank < 0)
                continue;
            device.Serial = line.left(blank);
            line = line.mid(blank + 1).trimmed();
        }
        // The state runs up to the first field and may hold blanks: "no permissions (user in
        // plugdev group; are your udev rules wrong?); see [http://...]".
        const QStringList tokens = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QStringList state;
        for (const QString &token : tokens) {
            if (!IsListingField(token)) {
                if (device.TransportId.isEmpty() && device.UsbPath.isEmpty() &&
                    device.Model.isEmpty() && device.Product.isEmpty())
                    state.append(token);
                continue;
            }
            const qsizetype colon = token.indexOf(QLatin1Char(':'));
            const QString key = token.left(colon);
            const QString value = token.mid(colon + 1);
            if (key == QLatin1String("usb"))
                device.UsbPath = value;
            else if (key == QLatin1String("product"))
                device.Product = value;
            else if (key == QLatin1String("model"))
                device.Model = value;
            else if (key == QLatin1String("device"))
                device.DeviceName = value;
            else
                device.TransportId = value;
        }
        if (state.isEmpty())
            continue;
        const QString words = state.join(QLatin1Char(' '));
        const qsizetype paren = words.indexOf(QLatin1String(" ("));
        device.State = (paren > 0 ? words.left(paren) : words).toLower();
        if (paren > 0)
            device.Hint = words.mid(paren + 1);
        devices.append(device);
    }
    return devices;
}

std::optional<QList<TListedDevice>> ParseDeviceListing(const QString &output) {
    bool listing = false;
    QList<TListedDevice> devices = ParseDeviceStates(output, &listing);
    if (!listing || OutputLines(StripDaemonLines(output)).size() < 2)
        return std::nullopt;
    return devices;
}

QString AdbErrorLine(const QString &output) {
    for (const QString &raw : OutputLines(output)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("error:")) ||
            line.startsWith(QLatin1String("adb: error:")))
            return line;
    }
    return QString();
}

bool JudgePackageAnswer(const QString &output, QString *reason) {
    const QStringList lines = OutputLines(output);
    // A line of its own: the host path that adb echoes ("<path>: 1 file pushed") may itself
    // hold the word.
    bool success = false;
    for (const QString &line : lines)
        if (line.trimmed() == QLatin1String("Success"))
            success = true;
    const QString failure = FirstLineWith(lines, QStringLiteral("Failure ["));
    const QString error = AdbErrorLine(output);
    if (success && failure.isEmpty() && error.isEmpty())
        return true;
    if (reason) {
        *reason = !failure.isEmpty() ? failure : !error.isEmpty() ? error : output.trimmed();
    }
    return false;
}

bool JudgePushAnswer(const QString &output, QString *reason) {
    const QStringList lines = OutputLines(output);
    QString failure = AdbErrorLine(output);
    if (failure.isEmpty())
        failure = FirstLineWith(lines, QStringLiteral("failed to copy"));
    // "<src>: 1 file pushed, 0 skipped." (Debian's 29.0.6), "<src>: 1 file pushed. 12.3 MB/s
    // (...)" or "N files pushed" for a folder.
    const bool pushed = !FirstLineWith(lines, QStringLiteral(" pushed")).isEmpty();
    if (pushed && failure.isEmpty())
        return true;
    if (reason)
        *reason = failure.isEmpty() ? output.trimmed() : failure;
    return false;
}

bool JudgeMkDirAnswer(const QString &output, QString *reason) {
    if (output.trimmed().isEmpty() || output.contains(QLatin1String("File exists")))
        return true;
    if (reason)
        *reason = output.trimmed();
    return false;
}

bool JudgeQuietAnswer(const QString &output, QString *reason) {
    QString failure = AdbErrorLine(output);
    for (const QString &raw : OutputLines(output)) {
        if (!failure.isEmpty())
            break;
        const QString line = raw.trimmed();
        // Old tablets' dynamic linker warns about every tool it loads; that is no answer.
        if (line.isEmpty() || line.startsWith(QLatin1String("WARNING: linker:")))
            continue;
        failure = line;
    }
    if (reason)
        *reason = failure;
    return failure.isEmpty();
}

// ---- Folder pushes ---------------------------------------------------------------------------

std::optional<TPushSummary> ParsePushSummary(const QString &output) {
    // The source path comes first on the line and may itself hold such words, so the last
    // match of the line is adb's.
    static const QRegularExpression summary(
        QStringLiteral(": (\\d+) files? pushed(?:, (\\d+) skipped)?\\."));
    std::optional<TPushSummary> found;
    for (const QString &line : OutputLines(output)) {
        QRegularExpressionMatch last;
        for (QRegularExpressionMatchIterator it = summary.globalMatch(line); it.hasNext();)
            last = it.next();
        if (!last.hasMatch())
            continue;
        TPushSummary counts;
        counts.Pushed = last.captured(1).toInt();
        counts.Skipped = last.captured(2).toInt();
        counts.Line = line.trimmed();
        found = counts;
    }
    return found;
}

QString AdbWarningLine(const QString &output) {
    for (const QString &raw : OutputLines(output)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("adb: warning:")))
            return line;
    }
    return QString();
}

// ---- Split APK sets --------------------------------------------------------------------------

namespace {

// The answers of a one-call read of count commands, each ended by a separator line.
QStringList SeparatedAnswers(const QString &output, int count) {
    QStringList answers;
    QString current;
    for (const QStringView line : QStringView(output).split(u'\n')) {
        if (line.trimmed() == DetailSeparator) {
            answers.append(current.trimmed());
            current.clear();
            if (answers.size() == count)
                return answers;
            continue;
        }
        current += line.trimmed();
        current += u'\n';
    }
    return QStringList();
}

// "Physical density: 320" and, where the operator changed it, "Override density: 240".
int WmDensity(const QString &answer) {
    int physical = 0;
    int override = 0;
    for (const QString &line : OutputLines(answer)) {
        const QString trimmed = line.trimmed();
        const QString value = trimmed.section(u':', 1).trimmed();
        if (trimmed.startsWith(QLatin1String("Physical density:")))
            physical = value.toInt();
        else if (trimmed.startsWith(QLatin1String("Override density:")))
            override = value.toInt();
    }
    return override > 0 ? override : physical;
}

} // namespace

std::optional<TSplitTraits> ParseSplitTraits(const QString &output) {
    const QStringList answers = SeparatedAnswers(output, 11);
    if (answers.isEmpty())
        return std::nullopt;
    TSplitTraits traits;
    traits.Release = answers.at(0);
    traits.Sdk = answers.at(1).toInt();
    for (const QString &abi : answers.at(2).split(u',', Qt::SkipEmptyParts))
        traits.Abis.append(abi.trimmed());
    if (traits.Abis.isEmpty())
        for (const QString &abi : {answers.at(3), answers.at(4)})
            if (!abi.isEmpty() && !traits.Abis.contains(abi))
                traits.Abis.append(abi);
    traits.Density = WmDensity(answers.at(5));
    if (traits.Density <= 0)
        traits.Density = answers.at(6).toInt();
    traits.Locale = !answers.at(7).isEmpty() ? answers.at(7) : answers.at(8);
    if (traits.Locale.isEmpty() && !answers.at(9).isEmpty())
        traits.Locale =
            answers.at(10).isEmpty() ? answers.at(9) : answers.at(9) + u'-' + answers.at(10);
    return traits;
}

QString ParseCreatedSession(const QString &output) {
    static const QRegularExpression created(
        QStringLiteral("^Success: created install session \\[(\\d+)\\]"));
    for (const QString &line : OutputLines(output)) {
        const QRegularExpressionMatch match = created.match(line.trimmed());
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}

bool JudgeSessionAnswer(const QString &output, QString *reason) {
    const QStringList lines = OutputLines(output);
    bool success = false;
    for (const QString &line : lines)
        if (line.trimmed().startsWith(QLatin1String("Success")))
            success = true;
    QString failure = FirstLineWith(lines, QStringLiteral("Failure ["));
    if (failure.isEmpty())
        failure = FirstLineWith(lines, QStringLiteral("Error:"));
    if (failure.isEmpty())
        failure = FirstLineWith(lines, QStringLiteral("Exception"));
    const QString error = AdbErrorLine(output);
    if (success && failure.isEmpty() && error.isEmpty())
        return true;
    if (reason)
        *reason = !failure.isEmpty() ? failure : !error.isEmpty() ? error : output.trimmed();
    return false;
}

QStringList ParseInstalledSplits(const QString &output) {
    QStringList splits;
    static const QRegularExpression split(QStringLiteral("^package:.*/split_([^/]+)\\.apk$"));
    for (const QString &line : OutputLines(output)) {
        const QRegularExpressionMatch match = split.match(line.trimmed());
        if (match.hasMatch())
            splits.append(match.captured(1));
    }
    return splits;
}

#include "common/Ini.h"

#include "common/Log.h"
#include "common/SmallFile.h"

#include <QSaveFile>
#include <QSet>
#include <QStringConverter>
#include <QStringList>

#include <mutex>

namespace {

// A language file is read again for every text, so a refused file is reported once per
// path and cause, not once per lookup.
void ReportRefused(const QString &fileName, const TSmallFile &file) {
    static std::mutex lock;
    static QSet<QString> reported;
    {
        std::lock_guard guard(lock);
        const QString key = fileName + QLatin1Char('\n') + file.Error;
        if (reported.contains(key))
            return;
        reported.insert(key);
    }
    LogWarning(lcCommon(),
               QStringLiteral("%1 %2; its defaults are in force.").arg(fileName, file.Error));
}

struct TIniText {
    QString text;
    bool utf8Bom = false;
};

// Decodes the bytes of an INI file: UTF-16 only with its BOM, UTF-8 otherwise.
TIniText DecodeIni(const QByteArray &bytes) {
    TIniText result;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        result.utf8Bom = true;
        result.text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                            : QStringConverter::Utf16BE);
        result.text = decoder.decode(bytes.mid(2));
    } else {
        result.text = QString::fromUtf8(bytes);
    }
    return result;
}

// The name of a section header line ("[ name ]" gives "name"), or a null text for any
// other line.
QString SectionOf(const QString &line) {
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return QString();
    qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        close = t.size();
    QString name = t.mid(1, close - 1).trimmed();
    if (name.isNull())
        name = QStringLiteral("");
    return name;
}

bool IsComment(const QString &line) {
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char(';'));
}

// The key of a "key = value" line, or a null text for a line that is none.
QString KeyOf(const QString &line) {
    if (IsComment(line))
        return QString();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return QString();
    QString key = line.left(eq).trimmed();
    if (key.isNull())
        key = QStringLiteral("");
    return key;
}

bool SameName(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString ValueOf(const QString &line) {
    QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    if (value.size() > IniMaxValueLength)
        value.truncate(IniMaxValueLength);
    return value;
}

// Lines without their ends; a final line end gives no extra line.
QStringList LinesOf(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

bool HasLineBreak(const QString &text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace

TIniWriteError::TIniWriteError(const QString &fileName)
    : std::runtime_error(QStringLiteral("Unable to write to %1").arg(fileName).toStdString()),
      fileName(fileName) {}

QList<QPair<QString, QString>> IniReadSection(const QString &fileName, const QString &section) {
    QList<QPair<QString, QString>> entries;
    const TSmallFile file = ReadSmallFile(fileName);
    if (file.Status != TSmallFileStatus::Read) {
        if (file.Status != TSmallFileStatus::Missing)
            ReportRefused(fileName, file);
        return entries;
    }
    bool inSection = false;
    for (const QString &line : LinesOf(DecodeIni(file.Bytes).text)) {
        const QString name = SectionOf(line);
        if (!name.isNull()) {
            // Only the first section of a name counts, as with the Windows functions.
            if (inSection)
                break;
            inSection = SameName(name, section);
            continue;
        }
        if (!inSection)
            continue;
        const QString key = KeyOf(line);
        if (!key.isNull())
            entries.append({key, ValueOf(line)});
    }
    return entries;
}

QString IniReadString(const QString &fileName, const QString &section, const QString &key,
                      const QString &defaultValue) {
    for (const auto &[name, value] : IniReadSection(fileName, section))
        if (SameName(name, key))
            return value;
    return defaultValue;
}

void IniWriteString(const QString &fileName, const QString &section, const QString &key,
                    const QString &value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        key.contains(QLatin1Char('=')) || section.contains(QLatin1Char(']')) ||
        key.trimmed().isEmpty())
        throw TIniWriteError(fileName);

    // Never replace what could not be read: a FIFO or device in the file's place stays, and
    // the write fails.
    TIniText old;
    const TSmallFile in = ReadSmallFile(fileName);
    if (in.Status == TSmallFileStatus::Read)
        old = DecodeIni(in.Bytes);
    else if (in.Status != TSmallFileStatus::Missing)
        throw TIniWriteError(fileName);
    // New lines take the line ends the file already has.
    const QString eol =
        old.text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = LinesOf(old.text);

    qsizetype header = -1;
    qsizetype lastEntry = -1; // last "key = value" line of the section
    qsizetype keyLine = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString name = SectionOf(lines.at(i));
        if (!name.isNull()) {
            if (header >= 0)
                break;
            if (SameName(name, section))
                header = lastEntry = i;
            continue;
        }
        if (header < 0)
            continue;
        const QString lineKey = KeyOf(lines.at(i));
        if (lineKey.isNull())
            continue;
        lastEntry = i;
        if (SameName(lineKey, key)) {
            keyLine = i;
            break;
        }
    }

    if (keyLine >= 0) {
        // Keep the key as the file spells it, and its indentation.
        QString &line = lines[keyLine];
        line = line.left(line.indexOf(QLatin1Char('=')) + 1) + value;
    } else if (header >= 0) {
        lines.insert(lastEntry + 1, key + QLatin1Char('=') + value);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        lines.append(key + QLatin1Char('=') + value);
    }

    QByteArray bytes;
    if (old.utf8Bom)
        bytes = "\xEF\xBB\xBF";
    for (const QString &line : std::as_const(lines))
        bytes += (line + eol).toUtf8();

    // Written beside the file and renamed over it, so a failed write leaves the old content.
    QSaveFile out(fileName);
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw TIniWriteError(fileName);
}

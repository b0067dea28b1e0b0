#include "common/TavFunction.h"

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>

QString StrToMD5(const QString &text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString BracketFileName(const QString &name) {
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > slash ? name.mid(dot) : QString();
    if (extension.isEmpty())
        return QStringLiteral("[%1]").arg(name);
    return QStringLiteral("[%1]%2").arg(name.left(name.indexOf(extension)), extension);
}

namespace {

bool IsBidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString ShownSafely(const QString &text) {
    auto needsEscape = [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u <= 0x9F) || IsBidiControl(u);
    };
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            shown += c;
            continue;
        }
        switch (c.unicode()) {
        case u'\n':
            shown += QStringLiteral("\\n");
            break;
        case u'\r':
            shown += QStringLiteral("\\r");
            break;
        case u'\t':
            shown += QStringLiteral("\\t");
            break;
        default:
            shown += c.unicode() < 0x100
                         ? QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'))
                         : QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

QString ShownSafelyByLine(const QString &text) {
    QStringList parts = text.split(u'\n');
    for (QString &part : parts) {
        const bool crlf = part.endsWith(u'\r');
        part = ShownSafely(crlf ? part.chopped(1) : part);
        if (crlf)
            part += u'\r';
    }
    return parts.join(u'\n');
}

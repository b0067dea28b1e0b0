#include "common/TavFunction.h"

#include <QCryptographicHash>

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

#include "common/TavLanguage.h"

#include "common/Ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Language files were named for a file system that ignores case ("Language_en.ini" finds
// Language_EN.ini there). Where the exact name is missing, a file whose name differs only in
// case is taken instead.
QString ExistingLanguageFile(const QString &path) {
    const QFileInfo info(path);
    if (info.exists())
        return path;
    const QDir dir = info.absoluteDir();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        if (name.compare(info.fileName(), Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    }
    return QString();
}

// What tells a rewritten file from the one read: inode, size, modification and change times.
// Empty when the file cannot be seen.
QByteArray StampOf(const QString &file) {
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return QByteArray();
    const qint64 fields[] = {qint64(info.st_dev),          qint64(info.st_ino),
                             qint64(info.st_size),         qint64(info.st_mtim.tv_sec),
                             qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
                             qint64(info.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char *>(fields), sizeof(fields));
}

std::mutex currentLock;
std::shared_ptr<TTavLanguage> current;

} // namespace

TTavLanguage::TTavLanguage(const QString &programDir) : programDir(programDir) {}

void TTavLanguage::SetLanguage(const QString &code) {
    QString path = programDir + QStringLiteral("Language_") + code + QStringLiteral(".ini");
    std::lock_guard lock(pathLock);
    languageFile.swap(path);
}

QString TTavLanguage::LanguageFile() const {
    std::lock_guard lock(pathLock);
    return languageFile;
}

QString TTavLanguage::ReadText(const QString &section, const QString &key,
                               const QString &defaultText) const {
    const QString path = LanguageFile();
    if (path.isEmpty())
        return defaultText;
    return CachedText(path, section, key, defaultText);
}

QString TTavLanguage::CachedText(const QString &path, const QString &section, const QString &key,
                                 const QString &defaultText) const {
    std::lock_guard lock(cacheLock);
    QByteArray stamp = cache.Path == path ? StampOf(cache.File) : QByteArray();
    if (stamp.isEmpty() || stamp != cache.Stamp) {
        cache = TCache{path, ExistingLanguageFile(path), {}, {}};
        if (cache.File.isEmpty())
            return defaultText;
        stamp = StampOf(cache.File);
        cache.Stamp = stamp;
    }
    const QString sectionKey = section.toCaseFolded();
    auto it = cache.Sections.find(sectionKey);
    if (it == cache.Sections.end()) {
        QHash<QString, QString> entries;
        // The first of a key counts, as IniReadString takes it.
        for (const auto &[name, value] : IniReadSection(cache.File, section)) {
            const QString folded = name.toCaseFolded();
            if (!entries.contains(folded))
                entries.insert(folded, value);
        }
        // A file rewritten while it was read is read again at the next lookup.
        if (StampOf(cache.File) != stamp)
            cache.Stamp.clear();
        it = cache.Sections.insert(sectionKey, entries);
    }
    return it->value(key.toCaseFolded(), defaultText);
}

#define SLATEHUB_DEFINE_GETTER(section, key, text)                                                 \
    QString TTavLanguage::section##_##key() const {                                                \
        return ReadText(QStringLiteral(#section), QStringLiteral(#key), QStringLiteral(text));     \
    }
SLATEHUB_LANGUAGE_ENTRIES(SLATEHUB_DEFINE_GETTER)
#undef SLATEHUB_DEFINE_GETTER

QString TTavLanguage::Format(const QString &format, const QStringList &args) {
    QString out;
    out.reserve(format.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'%' && i + 1 < format.size()) {
            const QChar conversion = format.at(i + 1);
            if (conversion == u'%') {
                out.append(u'%');
                ++i;
                continue;
            }
            if (conversion == u's' || conversion == u'd') {
                if (next < args.size())
                    out.append(args.at(next));
                ++next;
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

std::shared_ptr<TTavLanguage> TTavLanguage::Current() {
    std::lock_guard lock(currentLock);
    if (!current)
        current = std::make_shared<TTavLanguage>(QString());
    return current;
}

void TTavLanguage::SetCurrent(std::shared_ptr<TTavLanguage> language) {
    // The former catalogue lives on in the hands of workers that still hold it, and is
    // released after the lock, by whoever drops it last.
    std::shared_ptr<TTavLanguage> former;
    {
        std::lock_guard lock(currentLock);
        former = std::move(current);
        current = std::move(language);
    }
}

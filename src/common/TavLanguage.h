#pragma once

#include "common/TavLanguageEntries.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

// The language catalogue. Every text is looked up in the current language file
// (ProgramDir + "Language_" + code + ".ini") with its built-in Chinese text as fallback.
// The sections read are kept while the file stays as it was (the same inode, size and change
// times), so a changed file shows at the next lookup and an unchanged one is not read again.
class TTavLanguage {
public:
    explicit TTavLanguage(const QString &programDir);

    // Makes Language_<code>.ini the current file. Safe while other threads look texts up:
    // a lookup reads either the old or the new path, never a torn one.
    void SetLanguage(const QString &code);
    QString LanguageFile() const;

    // The value of key in section of the current file, or defaultText where the file,
    // section or key is missing (INI semantics of the settings file).
    QString ReadText(const QString &section, const QString &key, const QString &defaultText) const;

    // One getter per entry, named SECTION_KEY: MAIN_TITLE(), SYSTEM_TASK_STATE_FINISHED() ...
#define SLATEHUB_DECLARE_GETTER(section, key, text) QString section##_##key() const;
    SLATEHUB_LANGUAGE_ENTRIES(SLATEHUB_DECLARE_GETTER)
#undef SLATEHUB_DECLARE_GETTER

    // Fills a catalogue text: each "%s" or "%d" takes the next argument ("" once they run
    // out), "%%" gives "%", anything else stays as written. Language files are outside
    // input, so the text is never handed to a printf.
    static QString Format(const QString &format, const QStringList &args);

    // The process-wide catalogue, for code that runs on worker threads (jobs). Never null:
    // until start-up installs one it is a catalogue of the built-in texts.
    static std::shared_ptr<TTavLanguage> Current();
    static void SetCurrent(std::shared_ptr<TTavLanguage> language);

private:
    // The sections of one language file, as read; the key of each is folded to lower case.
    struct TCache {
        QString Path; // LanguageFile() they were read for
        QString File; // the file found for it
        QByteArray Stamp;
        QHash<QString, QHash<QString, QString>> Sections;
    };
    // The text of section's key in the file found for path, or defaultText.
    QString CachedText(const QString &path, const QString &section, const QString &key,
                       const QString &defaultText) const;

    QString programDir;
    mutable std::mutex pathLock;
    QString languageFile;
    mutable std::mutex cacheLock;
    mutable TCache cache;
};

#include "store/Library.h"
#include "common/Log.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/Ini.h"
#include "common/Messages.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/ApkSet.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Library {

// ---- Where the library keeps its copies --------------------------------------------------

QString AppFolder() {
    return ProgramDir + SyncAppDir;
}

QString FileFolder() {
    return ProgramDir + SyncFileDir;
}

QString IconFolder() {
    return UserDataDir + QStringLiteral("app_icon/");
}

QString StoredApkName(const QString &apkName) {
    return BracketFileName(apkName);
}

QString LibraryApkPath(const QString &baseFolder, const QString &apkName) {
    return baseFolder + SyncAppDir + StoredApkName(apkName);
}

QString LibraryFilePath(const QString &baseFolder, const QString &fileName) {
    return baseFolder + SyncFileDir + fileName;
}

bool InFileFolder(const QString &hostPath) {
    const QString library = QDir::cleanPath(FileFolder()) + u'/';
    const QString cleaned = QDir::cleanPath(hostPath);
    return cleaned.startsWith(library) && cleaned.size() != library.size();
}

bool IsPlainEntryName(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") &&
           name != QLatin1String(".");
}

// ---- Import ------------------------------------------------------------------------------

namespace {

enum class TEntryKind { ApkFile, File, Folder };

// Copies wait here, inside the folder they go to, so that moving them into place is one
// rename. A staging folder left behind by a crash is a file without a row to CheckLibrary.
const QString StagingTemplate = QStringLiteral(".import-XXXXXX");

QByteArray Native(const QString &path) {
    return QFile::encodeName(path);
}

bool Exists(const QString &path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool RemoveEntry(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return DeletePath(path);
    return QFile::remove(path);
}

// The entry's own name, also for a folder given with a trailing "/".
QString EntryName(const QString &path) {
    return GetLastPathPart(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// Why a name can never reach a tablet, or empty. A name that is not UTF-8 comes to Qt with
// U+FFFD in place of its bytes, and the path made of it names nothing.
QString NameFailure(const QString &path, const QString &name) {
    const auto lang = TTavLanguage::Current();
    if (name.trimmed().isEmpty())
        return lang->SYS_SETTING_REASON_NAME_BLANK();
    if (name.contains(QChar::ReplacementCharacter) && !Exists(path))
        return lang->SYS_SETTING_REASON_NAME_NOT_UTF8();
    if (name.contains(QLatin1Char('"')))
        return lang->SYS_SETTING_REASON_NAME_QUOTE();
    return QString();
}

// Empty when the path is of the kind asked for, else why not.
QString CheckFailure(const QFileInfo &info, TEntryKind kind) {
    if (kind == TEntryKind::Folder)
        return info.isDir() ? QString() : QStringLiteral("not a folder");
    if (info.isFile())
        return QString();
    if (kind == TEntryKind::File && info.isDir())
        return QStringLiteral("a folder: use import-folder");
    return QStringLiteral("not a file");
}

QString CopyFailure(TEntryKind kind) {
    const auto lang = TTavLanguage::Current();
    switch (kind) {
    case TEntryKind::ApkFile:
        return lang->SYS_SETTING_PROMPT_IMPORT_APP_FAILED();
    case TEntryKind::File:
        return lang->SYS_SETTING_PROMPT_IMPORT_FILE_FAILED();
    case TEntryKind::Folder:
        return lang->SYS_SETTING_PROMPT_IMPORT_PATH_FAILED();
    }
    return QString();
}

const QString NotAdded = QStringLiteral("the library could not add it");

// Why the last statement of this thread failed, for the operator.
QString DatabaseFailure() {
    const TDbProblem problem = TDb::LastProblem();
    if (!problem)
        return NotAdded;
    return TTavLanguage::Format(TTavLanguage::Current()->SYS_SETTING_REASON_DATABASE(),
                                {problem.Describe()});
}

// Every program on one library writes it one at a time: the choice of a stored name, the
// rename into place and the row, and a repair, happen under an advisory lock on a file beside
// the database, waited for as long as SQLite waits for its own lock.
class TLibraryLock {
public:
    TLibraryLock() {
        path = DatabasePath() + QStringLiteral("-library.lock");
        fd = ::open(Native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) // a read-only data folder: the lock file of another program may be there
            fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Fail(errno);
            return;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(Db.BusyTimeout());
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                Fail(errno);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        held = true;
    }
    ~TLibraryLock() {
        if (fd >= 0)
            ::close(fd); // releases the lock
    }
    TLibraryLock(const TLibraryLock &) = delete;
    TLibraryLock &operator=(const TLibraryLock &) = delete;

    bool Held() const { return held; }
    QString Failure() const { return failure; }

private:
    void Fail(int error) {
        failure = TTavLanguage::Format(TTavLanguage::Current()->SYS_SETTING_REASON_LIBRARY_LOCK(),
                                       {path, QString::fromLocal8Bit(std::strerror(error))});
        LogWarning(lcStore(), failure);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    QString path;
    QString failure;
    int fd = -1;
    bool held = false;
};

// A staging folder is held with a shared lock on it while its import runs, so that a repair
// removes only those that a crashed import left.
class TStagingHold {
public:
    explicit TStagingHold(const QString &folder) {
        fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            ::flock(fd, LOCK_SH);
    }
    ~TStagingHold() {
        if (fd >= 0)
            ::close(fd);
    }
    TStagingHold(const TStagingHold &) = delete;
    TStagingHold &operator=(const TStagingHold &) = delete;

private:
    int fd = -1;
};

// True when no import holds the staging folder: its lock is then taken for the removal.
bool StagingAbandoned(const QString &folder, int *fd) {
    *fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0)
        return true;
    return ::flock(*fd, LOCK_EX | LOCK_NB) == 0;
}

// What stood at a stored path when the operator was asked about it: a change under the lock
// means another program stored the name meanwhile.
struct TStamp {
    bool There = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const TStamp &) const = default;
};

TStamp StampOf(const QString &path) {
    struct stat info {};
    if (::lstat(Native(path).constData(), &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino};
}

// One path on its way into the library.
struct TPlanned {
    qsizetype Index = 0; // in the results
    QString Source;      // absolute
    QString Name;        // the entry name
    QString Stored;      // the stored name
    TStamp Former;       // what stood at the stored name when the import began
};

// Checks every path: its kind, its name, and for APKs that its stored name is its own. Gives
// the paths to copy; none when one failed (every other result then has the copy failure).
QList<TPlanned> CheckPaths(const QStringList &paths, TEntryKind kind,
                           QList<TImportResult> *results) {
    QList<TPlanned> planned;
    QMap<QString, QString> owners; // stored name -> the APK name it belongs to
    bool checked = true;
    QString unread;
    if (kind == TEntryKind::ApkFile) {
        bool read = false;
        for (const TApkInfo &app : GetApps(QStringLiteral("0"), &read))
            owners.insert(StoredApkName(app.ApkName), app.ApkName);
        checked = read;
        if (!read)
            unread = DatabaseFailure();
    }
    for (const QString &path : paths) {
        TImportResult result;
        result.Path = path;
        const QFileInfo info(path);
        TPlanned plan;
        plan.Index = results->size();
        plan.Source = info.absoluteFilePath();
        plan.Name = kind == TEntryKind::Folder ? EntryName(path) : info.fileName();
        plan.Stored = kind == TEntryKind::ApkFile ? StoredApkName(plan.Name) : plan.Name;
        result.Reason = NameFailure(path, plan.Name);
        result.ReasonForOperator = !result.Reason.isEmpty();
        if (result.Reason.isEmpty())
            result.Reason = CheckFailure(info, kind);
        if (result.Reason.isEmpty() && !unread.isEmpty()) {
            result.Reason = unread;
            result.ReasonForOperator = true;
        }
        if (result.Reason.isEmpty() && kind == TEntryKind::ApkFile) {
            // game.apk and game.apk.apk are both stored as [game].apk.
            const auto owner = owners.constFind(plan.Stored);
            result.ReasonForOperator = owner != owners.constEnd() && *owner != plan.Name;
            if (result.ReasonForOperator)
                result.Reason = TTavLanguage::Format(
                    TTavLanguage::Current()->SYS_SETTING_REASON_STORED_NAME_TAKEN(),
                    {plan.Stored, *owner});
        }
        if (result.Reason.isEmpty()) {
            // Two paths of one name in one import would share one stored entry.
            for (const TPlanned &other : std::as_const(planned)) {
                if (other.Stored != plan.Stored)
                    continue;
                result.ReasonForOperator = true;
                result.Reason = TTavLanguage::Format(
                    TTavLanguage::Current()->SYS_SETTING_REASON_STORED_NAME_TAKEN(),
                    {plan.Stored, other.Source});
            }
        }
        checked = checked && result.Reason.isEmpty();
        results->append(result);
        planned.append(plan);
    }
    if (checked)
        return planned;
    for (TImportResult &result : *results) {
        if (result.Reason.isEmpty())
            result.Reason = CopyFailure(kind);
    }
    return {};
}

// Asks before an entry that is there is replaced; a No takes the path out of the import.
void AskAboutReplacing(const QString &folder, QList<TPlanned> *planned,
                       QList<TImportResult> *results) {
    const auto lang = TTavLanguage::Current();
    for (qsizetype i = planned->size() - 1; i >= 0; --i) {
        TPlanned &plan = (*planned)[i];
        plan.Former = StampOf(folder + plan.Stored);
        if (!plan.Former.There)
            continue;
        if (ShowMessageBox(
                TTavLanguage::Format(lang->SYS_SETTING_PROMPT_IMPORT_REPLACE(), {plan.Name}),
                TMessageKind::Question) == TAnswer::Yes)
            continue;
        (*results)[plan.Index].Reason =
            TTavLanguage::Format(lang->SYS_SETTING_REASON_NOT_REPLACED(), {plan.Name});
        (*results)[plan.Index].ReasonForOperator = true;
        planned->removeAt(i);
    }
}

// Names in folder that Qt cannot name: bytes that are not UTF-8. Qt's listings leave them
// out without a word, so they are read with readdir.
QStringList UndecodableNames(const QString &folder) {
    QStringList names;
    DIR *dir = ::opendir(Native(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        const QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) != raw)
            names.append(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// Why an entry of an imported folder is left out, or empty; looked at without following a
// link and without opening anything but a regular file, which is opened without waiting
// (a FIFO swapped in meanwhile must not block the import).
QString EntryFailure(const QString &path, bool *isDir) {
    const auto lang = TTavLanguage::Current();
    struct stat info {};
    *isDir = false;
    if (::lstat(Native(path).constData(), &info) != 0)
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_UNREADABLE_LEFT_OUT(),
                                    {QString::fromLocal8Bit(std::strerror(errno))});
    if (S_ISLNK(info.st_mode))
        return lang->SYS_SETTING_REASON_LINK_LEFT_OUT();
    if (S_ISDIR(info.st_mode)) {
        *isDir = true;
        return QString();
    }
    if (!S_ISREG(info.st_mode))
        return lang->SYS_SETTING_REASON_SPECIAL_LEFT_OUT();
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_UNREADABLE_LEFT_OUT(),
                                    {QString::fromLocal8Bit(std::strerror(errno))});
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(fd);
    return regular ? QString() : lang->SYS_SETTING_REASON_SPECIAL_LEFT_OUT();
}

// Copies the tree at source into target as it lies: links, FIFOs, sockets, devices and
// unreadable files are left out, as are the entries whose names cannot reach a tablet (each
// listed in skipped with its path inside the tree and why).
bool CopyTree(const QString &source, const QString &target, const QString &inside,
              QStringList *skipped) {
    if (!QDir().mkpath(target))
        return false;
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList files;
    bool ok = true;
    for (const QString &name : UndecodableNames(source))
        skipped->append((inside.isEmpty() ? name : inside + u'/' + name) + QStringLiteral(": ") +
                        TTavLanguage::Current()->SYS_SETTING_REASON_NAME_NOT_UTF8());
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const QString where = inside.isEmpty() ? name : inside + u'/' + name;
        QString why = NameFailure(entry.filePath(), name);
        bool isDir = false;
        if (why.isEmpty())
            why = EntryFailure(entry.filePath(), &isDir);
        if (!why.isEmpty()) {
            skipped->append(where + QStringLiteral(": ") + why);
            continue;
        }
        if (isDir)
            ok = CopyTree(entry.filePath(), target + u'/' + name, where, skipped) && ok;
        else
            files.append(entry.filePath());
    }
    return (files.isEmpty() || CopyToFolder(files, target)) && ok;
}

// Moves a staged entry to its stored path. What was there waits in aside until the row is
// written: a file is kept as a second link and replaced in one rename, a folder is moved.
bool Place(const QString &staged, const QString &stored, const QString &aside, bool folder) {
    const QFileInfo former(stored);
    const bool there = former.exists() || former.isSymLink();
    if (there && !folder) {
        if (former.isDir() && !former.isSymLink())
            return false;
        if (::link(Native(stored).constData(), Native(aside).constData()) != 0)
            return false;
    } else if (there && ::rename(Native(stored).constData(), Native(aside).constData()) != 0) {
        return false;
    }
    if (::rename(Native(staged).constData(), Native(stored).constData()) == 0)
        return true;
    if (there)
        ::rename(Native(aside).constData(), Native(stored).constData());
    return false;
}

// Takes a placed entry back when its row could not be written.
void Unplace(const QString &stored, const QString &aside) {
    if (Exists(aside)) {
        const QFileInfo former(aside);
        if (former.isDir() && !former.isSymLink())
            RemoveEntry(stored);
        ::rename(Native(aside).constData(), Native(stored).constData());
        return;
    }
    RemoveEntry(stored);
}

// Copies the planned paths into a staging folder of folder; false (with the copy failure
// as reason) when the copy failed.
bool Stage(const QList<TPlanned> &planned, TEntryKind kind, const QString &folder,
           QTemporaryDir *staging, QList<TImportResult> *results) {
    if (planned.isEmpty())
        return false;
    bool copied = staging->isValid();
    if (copied && kind == TEntryKind::Folder) {
        // The tree goes by CopyToFolder calls per folder; an empty tree makes none, and the
        // operator may still cancel before it.
        const TCopyProgressHandler progress = CurrentCopyProgressHandler();
        copied = !progress || progress(0, 0);
    }
    if (copied && kind == TEntryKind::Folder) {
        // The library's own file folder, or a folder above it, would take in its staging
        // folder as it goes.
        const QString source = QFileInfo(planned.first().Source).canonicalFilePath();
        copied = !QFileInfo(staging->path()).canonicalFilePath().startsWith(source + u'/');
    }
    if (copied && kind == TEntryKind::Folder) {
        TImportResult &result = (*results)[planned.first().Index];
        copied = CopyTree(planned.first().Source, staging->filePath(planned.first().Name),
                          QString(), &result.Skipped);
    } else if (copied) {
        QStringList sources;
        for (const TPlanned &plan : planned)
            sources.append(plan.Source);
        copied = CopyToFolder(sources, staging->path());
    }
    if (!copied) {
        LogWarning(lcStore(), QStringLiteral("Copy into %1 failed!").arg(folder));
        for (const TPlanned &plan : planned)
            (*results)[plan.Index].Reason = CopyFailure(kind);
        return false;
    }
    for (const TPlanned &plan : planned)
        (*results)[plan.Index].Copied = true;
    return true;
}

// Writes the row of a placed file or folder entry: the one there is kept (a second of the
// same name goes), so that one name has one row.
bool StoreFileRow(const QString &name, const QString &size) {
    bool read = false;
    QStringList ids;
    for (const TFileInfo &file : GetFiles(&read))
        if (file.FileName == name)
            ids.append(file.Id);
    if (!read)
        return false;
    if (ids.isEmpty())
        return AddFile(name, size);
    if (!SetFileSize(ids.first(), size))
        return false;
    for (qsizetype i = 1; i < ids.size(); ++i)
        DeleteLibraryFile(ids.at(i));
    return true;
}

// The same for an app: a re-imported APK keeps its row and with it its group.
bool StoreAppRow(const QString &apkName, const TAppInfo &info) {
    bool read = false;
    QStringList ids;
    for (const TApkInfo &app : GetApps(QStringLiteral("0"), &read))
        if (app.ApkName == apkName)
            ids.append(app.Id);
    if (!read)
        return false;
    if (ids.isEmpty())
        return InsertApp(QStringLiteral("0"), apkName, info);
    if (!UpdateAppFacts(ids.first(), info))
        return false;
    for (qsizetype i = 1; i < ids.size(); ++i)
        DeleteApp(ids.at(i));
    return true;
}

// Reads a staged APK with its scratch files in a folder of its own; false (with the reason)
// when it cannot be imported. An icon too large to keep is a note in skipped.
bool InspectStaged(const TPlanned &plan, const QString &staged, const QString &scratch,
                   const QString &iconDir, TAppInfo *info, TImportResult *result) {
    const auto lang = TTavLanguage::Current();
    QDir().mkpath(scratch);
    const TApkInspection inspection = InspectApkForImport(staged, iconDir, scratch);
    *info = inspection.Info;
    for (const QString &icon : inspection.TooLargeIcons)
        result->Skipped.append(TTavLanguage::Format(lang->SYS_SETTING_REASON_ICON_TOO_LARGE(),
                                                    {icon, FormatFileSize(MaxIconBytes)}));
    result->ReasonForOperator = true;
    if (inspection.ToolMissing) {
        result->Reason = TTavLanguage::Format(lang->SYS_SETTING_REASON_AAPT_MISSING(),
                                              {ToolPath(QStringLiteral("aapt"))});
    } else if (inspection.IconFailed && inspection.IconNotWritten) {
        result->Reason =
            TTavLanguage::Format(lang->SYS_SETTING_REASON_ICON_NOT_WRITTEN(), {iconDir});
    } else if (inspection.IconFailed) {
        result->Reason = TTavLanguage::Format(lang->SYS_SETTING_REASON_ICON_UNREADABLE(),
                                              {inspection.FailedIcon});
    } else if (info->PackageName.isEmpty()) {
        result->Reason = lang->SYS_SETTING_REASON_NOT_AN_APK();
    } else {
        result->ReasonForOperator = false;
        return true;
    }
    LogWarning(lcStore(), QStringLiteral("Insert app %1: %2").arg(plan.Name, result->Reason));
    return false;
}

// The same for a split APK set: its container is checked and its APKs read in scratch, the
// label, version and icon coming from its base APK. setInfo gets what the set's row keeps.
bool InspectStagedSet(const TPlanned &plan, const QString &staged, const QString &scratch,
                      const QString &iconDir, TAppInfo *info, TAppSetInfo *setInfo,
                      TImportResult *result) {
    const auto lang = TTavLanguage::Current();
    const QString contents = scratch + QStringLiteral("/set");
    QDir().mkpath(contents);
    const TApkSetInspection set = InspectApkSet(staged, contents, false);
    result->ReasonForOperator = true;
    if (set.ToolMissing) {
        result->Reason =
            TTavLanguage::Format(lang->SYS_SETTING_REASON_AAPT_MISSING(),
                                 {ToolPath(QStringLiteral("aapt")) + QStringLiteral(", ") +
                                  ToolPath(QStringLiteral("7z"))});
    } else if (!set.Check) {
        result->Reason = SetRefusalText(set.Check);
    } else {
        TPlanned base = plan;
        base.Name = set.Contents.BaseEntry;
        if (!InspectStaged(base, set.BasePath(), scratch + QStringLiteral("/base"), iconDir, info,
                           result))
            return false;
        setInfo->SplitCount = int(set.Contents.Splits.size());
        setInfo->ObbBytes = set.Contents.ObbBytes();
        for (const TApkSetSplit &split : set.Contents.Splits)
            setInfo->Splits.append(split.Split);
        return true;
    }
    LogWarning(lcStore(), QStringLiteral("Insert app %1: %2").arg(plan.Name, result->Reason));
    return false;
}

// Why the stored name may not be taken now, under the library lock, or empty: another APK
// name took it, or another program stored the name since the import began.
QString TakenMeanwhile(const TPlanned &plan, TEntryKind kind, const QString &stored) {
    const auto lang = TTavLanguage::Current();
    if (kind == TEntryKind::ApkFile) {
        bool read = false;
        for (const TApkInfo &app : GetApps(QStringLiteral("0"), &read)) {
            if (StoredApkName(app.ApkName) == plan.Stored && app.ApkName != plan.Name)
                return TTavLanguage::Format(lang->SYS_SETTING_REASON_STORED_NAME_TAKEN(),
                                            {plan.Stored, app.ApkName});
        }
        if (!read)
            return DatabaseFailure();
    }
    if (StampOf(stored) != plan.Former)
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_STORED_MEANWHILE(), {plan.Stored});
    return QString();
}

// Places each staged entry and writes its row, one at a time under the library lock; a row
// that cannot be written takes its entry back out, and what stood there before comes back.
void PlaceAll(const QList<TPlanned> &planned, TEntryKind kind, const QString &folder,
              const QTemporaryDir &staging, const QString &iconDir, QList<TImportResult> *results) {
    for (const TPlanned &plan : planned) {
        TImportResult &result = (*results)[plan.Index];
        const QString staged = staging.filePath(plan.Name);
        const QString stored = folder + plan.Stored;
        const QString aside = staging.filePath(QStringLiteral(".former-") + plan.Name);
        TAppInfo info;
        const bool isSet = kind == TEntryKind::ApkFile && IsApkSetName(plan.Name);
        TAppSetInfo setInfo;
        if (kind == TEntryKind::ApkFile) {
            result.StoredName = plan.Stored;
            const QString scratch = staging.filePath(QStringLiteral(".scratch-%1").arg(plan.Index));
            const bool readable =
                isSet ? InspectStagedSet(plan, staged, scratch, iconDir, &info, &setInfo, &result)
                      : InspectStaged(plan, staged, scratch, iconDir, &info, &result);
            DeletePath(scratch);
            if (!readable)
                continue;
        }
        const TLibraryLock lock;
        if (!lock.Held()) {
            result.Reason = lock.Failure();
            result.ReasonForOperator = true;
            continue;
        }
        // The check of the name, the rename and the row in one write transaction, so that
        // a program that does not know the lock file still sees them whole.
        bool placed = false;
        bool renameFailed = false;
        const bool rowStored = Db.InTransaction([&] {
            result.Reason = TakenMeanwhile(plan, kind, stored);
            if (!result.Reason.isEmpty())
                return false;
            if (!Place(staged, stored, aside, kind == TEntryKind::Folder)) {
                LogWarning(lcStore(), QStringLiteral("Rename into %1 failed!").arg(stored));
                result.Reason = QStringLiteral("could not store it as %1").arg(plan.Stored);
                renameFailed = true;
                return false;
            }
            placed = true;
            if (kind == TEntryKind::ApkFile)
                return StoreAppRow(plan.Name, info) && (!isSet || StoreAppSet(plan.Name, setInfo));
            if (kind == TEntryKind::File)
                return StoreFileRow(plan.Name, FormatFileSize(FileSizeOf(stored)));
            return StoreFileRow(plan.Name, QStringLiteral("0"));
        });
        if (!rowStored) {
            if (placed || result.Reason.isEmpty()) {
                result.Reason = DatabaseFailure();
                LogWarning(lcStore(), QStringLiteral("Insert %1 failed!").arg(plan.Name));
            }
            if (placed)
                Unplace(stored, aside);
            result.ReasonForOperator = !renameFailed && result.Reason != NotAdded;
            continue;
        }
        result.StoredName = plan.Stored;
        result.Succeeded = true;
    }
}

QList<TImportResult> Import(const QStringList &paths, TEntryKind kind, const QString &folder,
                            const QString &iconDir) {
    QList<TImportResult> results;
    QList<TPlanned> planned = CheckPaths(paths, kind, &results);
    AskAboutReplacing(folder, &planned, &results);
    QDir().mkpath(folder);
    // Made and held under the library's lock: a repair, which holds it throughout, would
    // otherwise find the folder between its making and its hold, and take it for one that a
    // crashed import left.
    auto making = std::make_unique<TLibraryLock>();
    QTemporaryDir staging(folder + StagingTemplate);
    const TStagingHold hold(staging.path());
    making.reset();
    if (Stage(planned, kind, folder, &staging, &results))
        PlaceAll(planned, kind, folder, staging, iconDir, &results);
    return results;
}

} // namespace

QList<TImportResult> ImportApks(const QStringList &paths, const QString &iconDir) {
    return Import(paths, TEntryKind::ApkFile, AppFolder(), iconDir);
}

QList<TImportResult> ImportFiles(const QStringList &paths) {
    return Import(paths, TEntryKind::File, FileFolder(), QString());
}

TImportResult ImportFolder(const QString &path) {
    return Import({path}, TEntryKind::Folder, FileFolder(), QString()).first();
}

// ---- Consistency -------------------------------------------------------------------------

namespace {

QStringList FolderEntries(const QString &folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TLibraryCheck CheckLibrary() {
    TLibraryCheck check;
    bool appsRead = false;
    bool filesRead = false;
    const QList<TApkInfo> apps = GetApps(QStringLiteral("0"), &appsRead);
    const QList<TFileInfo> files = GetFiles(&filesRead);
    if (!appsRead || !filesRead)
        return check;
    check.Read = true;

    QMap<QString, QStringList> apkNames; // stored name -> the APK names stored under it
    for (const TApkInfo &app : apps) {
        const QString stored = StoredApkName(app.ApkName);
        if (!apkNames[stored].contains(app.ApkName))
            apkNames[stored].append(app.ApkName);
        if (!QFileInfo(AppFolder() + stored).isFile())
            check.Mismatches.append({TMismatchKind::RowWithoutFile, true, app.Id, app.ApkName});
    }
    for (auto it = apkNames.cbegin(); it != apkNames.cend(); ++it) {
        if (it.value().size() > 1)
            check.Mismatches.append({TMismatchKind::SharedFile, true, QString(), it.key()});
    }
    for (const QString &entry : FolderEntries(AppFolder())) {
        if (!apkNames.contains(entry))
            check.Mismatches.append({TMismatchKind::FileWithoutRow, true, QString(), entry});
    }

    QSet<QString> fileNames;
    for (const TFileInfo &file : files) {
        fileNames.insert(file.FileName);
        if (!IsPlainEntryName(file.FileName) || !Exists(FileFolder() + file.FileName))
            check.Mismatches.append({TMismatchKind::RowWithoutFile, false, file.Id, file.FileName});
    }
    for (const QString &entry : FolderEntries(FileFolder())) {
        if (!fileNames.contains(entry))
            check.Mismatches.append({TMismatchKind::FileWithoutRow, false, QString(), entry});
    }
    return check;
}

namespace {

bool SameMismatch(const TLibraryMismatch &a, const TLibraryMismatch &b) {
    return a.Kind == b.Kind && a.IsApp == b.IsApp && a.Id == b.Id && a.Name == b.Name;
}

// True when the library has rows and its folders hold the file of none of them: the folders
// are then not the ones the rows were stored in (a changed PATH_NAME, a disk not mounted),
// and what they lack is no sign of a half-written library. A single row without its file
// tells nothing about the folder and is mended as any other.
bool FoldersHoldNoneOfItsFiles(const TLibraryCheck &check) {
    QSet<QString> missing; // "a<id>" and "f<id>"
    for (const TLibraryMismatch &mismatch : check.Mismatches) {
        if (mismatch.Kind == TMismatchKind::RowWithoutFile)
            missing.insert((mismatch.IsApp ? u'a' : u'f') + mismatch.Id);
    }
    bool appsRead = false;
    bool filesRead = false;
    const QList<TApkInfo> apps = GetApps(QStringLiteral("0"), &appsRead);
    const QList<TFileInfo> files = GetFiles(&filesRead);
    if (!appsRead || !filesRead)
        return true;
    if (apps.size() + files.size() < 2)
        return false;
    for (const TApkInfo &app : apps) {
        if (!missing.contains(u'a' + app.Id))
            return false;
    }
    for (const TFileInfo &file : files) {
        if (!missing.contains(u'f' + file.Id))
            return false;
    }
    return true;
}

} // namespace

bool RepairLibrary(const QList<TLibraryMismatch> &mismatches) {
    // Under the lock no import is between its rename and its row; what was judged before
    // it is judged again, and only what is still unmatched goes.
    const TLibraryLock lock;
    if (!lock.Held()) {
        ShowMessageBox(lock.Failure(), TMessageKind::Notice);
        return false;
    }
    const TLibraryCheck now = CheckLibrary();
    if (!now.Read)
        return false;
    if (FoldersHoldNoneOfItsFiles(now)) {
        const QString text =
            TTavLanguage::Format(TTavLanguage::Current()->SYS_SETTING_REPAIR_FOLDER_WITHOUT_FILES(),
                                 {ProgramDir + SyncDir});
        LogWarning(lcStore(), text);
        ShowMessageBox(text, TMessageKind::Notice);
        return false;
    }
    bool ok = true;
    for (const TLibraryMismatch &mismatch : mismatches) {
        const bool still = std::any_of(
            now.Mismatches.cbegin(), now.Mismatches.cend(),
            [&](const TLibraryMismatch &other) { return SameMismatch(mismatch, other); });
        if (!still)
            continue;
        switch (mismatch.Kind) {
        case TMismatchKind::RowWithoutFile:
            ok = (mismatch.IsApp ? DeleteApp(mismatch.Id) : DeleteLibraryFile(mismatch.Id)) && ok;
            break;
        case TMismatchKind::FileWithoutRow: {
            if (!IsPlainEntryName(mismatch.Name)) {
                ok = false;
                break;
            }
            const QString path = (mismatch.IsApp ? AppFolder() : FileFolder()) + mismatch.Name;
            if (mismatch.Name.startsWith(StagingTemplate.left(8))) {
                // A running import's staging folder stays; one left by a crash goes.
                int fd = -1;
                const bool abandoned = StagingAbandoned(path, &fd);
                if (abandoned)
                    ok = RemoveEntry(path) && ok;
                if (fd >= 0)
                    ::close(fd);
                break;
            }
            ok = RemoveEntry(path) && ok;
            break;
        }
        case TMismatchKind::SharedFile:
            break;
        }
    }
    return ok;
}

QStringList MismatchTexts(const QList<TLibraryMismatch> &mismatches) {
    const auto lang = TTavLanguage::Current();
    QStringList texts;
    for (const TLibraryMismatch &mismatch : mismatches) {
        QString format;
        switch (mismatch.Kind) {
        case TMismatchKind::RowWithoutFile:
            format = lang->SYS_SETTING_MISMATCH_ROW_WITHOUT_FILE();
            break;
        case TMismatchKind::FileWithoutRow:
            format = lang->SYS_SETTING_MISMATCH_FILE_WITHOUT_ROW();
            break;
        case TMismatchKind::SharedFile:
            format = lang->SYS_SETTING_MISMATCH_SHARED_FILE();
            break;
        }
        texts.append(TTavLanguage::Format(format, {mismatch.Name}));
    }
    return texts;
}

// ---- Deletion ----------------------------------------------------------------------------

bool RemoveApp(const QString &appId, const QString &apkName) {
    if (!DeleteApp(appId))
        return false;
    DeleteAppSet(apkName);
    QFile::remove(AppFolder() + StoredApkName(apkName));
    return true;
}

bool RemoveGroupApps(const QString &groupId) {
    const QList<TApkInfo> apps = GetApps(groupId);
    if (!DeleteGroupApps(groupId))
        return false;
    for (const TApkInfo &app : apps) {
        DeleteAppSet(app.ApkName);
        QFile::remove(AppFolder() + StoredApkName(app.ApkName));
    }
    return true;
}

bool RemoveFile(const QString &fileId, const QString &fileName) {
    if (!DeleteLibraryFile(fileId))
        return false;
    if (IsPlainEntryName(fileName)) {
        const QString path = FileFolder() + fileName;
        if (QFileInfo(path).isDir())
            DeletePath(path);
        else
            QFile::remove(path);
    }
    return true;
}

// ---- Thread count ------------------------------------------------------------------------

int JobThreadCount() {
    return GetThreadCount().value_or(0);
}

bool StoreThreadCount(int count) {
    return SetConfigValue(ConfigTypeThreadCount, QString::number(count));
}

// ---- Start-up ----------------------------------------------------------------------------

TStart SetUpProgramFolder(const QString &folder, const TStartOptions &options) {
    TStart start;
    const QFileInfo info(folder);
    if (!info.isDir()) {
        start.Error = QStringLiteral("The program folder %1 does not exist.").arg(folder);
        return start;
    }
    const QString delivered = DeliveredFolderOf(info.canonicalFilePath());
    if (!delivered.isEmpty()) {
        const QString userDir = UserFolder();
        start.Error = PrepareUserFolder(userDir, delivered);
        if (!start.Error.isEmpty())
            return start;
        SetInstalledFolders(userDir, delivered);
    } else {
        SetProcessFolders(options.ResolveLinks ? info.canonicalFilePath() : folder);
    }

    const TConfig config(ProgramDir);
    SetSyncName(config.ReadPathName());
    if (options.MakeFolders)
        MakeLibraryFolders();
    start.LanguageCode = config.ReadLanguage();
    if (options.InstallLanguage) {
        start.Language = std::make_shared<TTavLanguage>(LanguageDir());
        start.Language->SetLanguage(start.LanguageCode);
        TTavLanguage::SetCurrent(start.Language);
    }
    return start;
}

QString DeliveredFolderOf(const QString &folder) {
    const QDir dir(folder);
    if (dir.exists(QStringLiteral("data")))
        return QString();
    const QString delivered =
        QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(SLATEHUB_DELIVERED_FROM_BIN)));
    if (!QFileInfo(delivered + QStringLiteral("/data/data.db")).isFile())
        return QString();
    return delivered + QLatin1Char('/');
}

QString UserFolder() {
    return GetLocalAppDataDir() + QStringLiteral("Slatehub/");
}

QString LanguageOfLocale(const QString &language, const QString &lcAll, const QString &lcMessages,
                         const QString &lang) {
    // The locale of messages as gettext finds it: LC_ALL, LC_MESSAGES, LANG; GNU's LANGUAGE
    // list goes first unless the locale is C.
    QString locale;
    for (const QString &value : {lcAll, lcMessages, lang}) {
        if (!value.isEmpty()) {
            locale = value;
            break;
        }
    }
    const bool plain = locale.isEmpty() || locale == QLatin1String("C") ||
                       locale.startsWith(QLatin1String("C.")) || locale == QLatin1String("POSIX");
    const QString first =
        plain ? QString() : language.section(u':', 0, 0, QString::SectionSkipEmpty);
    const QString chosen = first.isEmpty() ? locale : first;
    return chosen.startsWith(QLatin1String("zh")) ? QStringLiteral("CN") : QStringLiteral("EN");
}

QString PrepareUserFolder(const QString &userDir, const QString &deliveredDir) {
    const QString dataDir = userDir + QStringLiteral("data/");
    const QString database = dataDir + QStringLiteral("data.db");
    if (QFileInfo::exists(database))
        return QString();
    if (!QDir().mkpath(dataDir))
        return QStringLiteral("The folder %1 could not be made.").arg(dataDir);
    // Copied aside and renamed into place, so that a failed copy leaves no half library that
    // the next start would take for the operator's. The name is the process's own: a second
    // program may be starting at the same moment.
    const QString partial = database + QStringLiteral(".partial-%1").arg(getpid());
    QFile::remove(partial);
    if (!QFile::copy(deliveredDir + QStringLiteral("data/data.db"), partial)) {
        QFile::remove(partial);
        return QStringLiteral("The library %1 could not be made from %2.")
            .arg(database, deliveredDir + QStringLiteral("data/data.db"));
    }
    // The delivered file belongs to root and may be read-only; the copy is the operator's.
    QFile::setPermissions(partial, QFile::permissions(partial) | QFileDevice::WriteOwner |
                                       QFileDevice::ReadOwner);
    if (!QFile::rename(partial, database)) {
        QFile::remove(partial);
        // A second program starting at the same moment may have put its copy in place.
        if (QFileInfo(database).isFile())
            return QString();
        return QStringLiteral("The library %1 could not be made.").arg(database);
    }
    // A newcomer meets the program in the language of the desktop. A Config.ini that is
    // there already is the operator's.
    TConfig config(userDir);
    if (!QFileInfo::exists(config.FileName())) {
        try {
            config.WriteLanguage(LanguageOfLocale(
                qEnvironmentVariable("LANGUAGE"), qEnvironmentVariable("LC_ALL"),
                qEnvironmentVariable("LC_MESSAGES"), qEnvironmentVariable("LANG")));
        } catch (const TIniWriteError &error) {
            // The defaults stand; the library is in place all the same.
            LogWarning(lcStore(), QString::fromUtf8(error.what()));
        }
    }
    return QString();
}

bool MakeLibraryFolders() {
    bool made = true;
    for (const QString &folder : {AppFolder(), FileFolder(), IconFolder()})
        made = QDir().mkpath(folder) && made;
    return made;
}

QString DatabasePath() {
    return ProgramDir + QStringLiteral("data/data.db");
}

bool OpenDatabase() {
    return Db.Open(DatabasePath());
}

QList<TFileInfo> ShownFiles() {
    QList<TFileInfo> files = GetFiles();
    for (TFileInfo &file : files) {
        const qint64 bytes = FolderBytes(LibraryFilePath(ProgramDir, file.FileName));
        if (bytes >= 0)
            file.FileSize = FormatFileSize(bytes);
    }
    return files;
}

} // namespace Library

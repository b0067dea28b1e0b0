#include "store/Profiles.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// aapt reads a large APK's manifest in well under this.
constexpr int AaptTimeLimitMs = 120 * 1000;

// Plain tables of the oldest SQLite form: an older program's SQLite reads the schema whole.
// Children carry the profile's id; DeleteProfile removes them itself, since an older
// program's connection would not enforce foreign keys anyway.
const QList<std::pair<QString, QString>> &Tables() {
    static const QList<std::pair<QString, QString>> tables = {
        {QStringLiteral("tav_profile"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS tav_profile (id INTEGER PRIMARY KEY, "
                        "profile_name TEXT NOT NULL UNIQUE, grant_permissions INTEGER NOT NULL "
                        "DEFAULT 0)")},
        {QStringLiteral("tav_profile_app"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS tav_profile_app (profile_id INTEGER NOT "
                        "NULL, apk_name TEXT NOT NULL, package TEXT NOT NULL, min_version_code "
                        "INTEGER NOT NULL, position INTEGER NOT NULL)")},
        {QStringLiteral("tav_profile_file"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS tav_profile_file (profile_id INTEGER NOT "
                        "NULL, filename TEXT NOT NULL, position INTEGER NOT NULL)")},
        {QStringLiteral("tav_profile_remove"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS tav_profile_remove (profile_id INTEGER NOT "
                        "NULL, package TEXT NOT NULL, position INTEGER NOT NULL)")},
        {QStringLiteral("tav_cart_profile"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS tav_cart_profile (cart TEXT PRIMARY KEY, "
                        "profile_id INTEGER NOT NULL, apply_on_arrival INTEGER NOT NULL "
                        "DEFAULT 0)")},
    };
    return tables;
}

QStringList Column(TDb &db, const QString &statement, const QStringList &values, bool *ok) {
    TDbTablePtr table = db.Query(statement, values);
    if (ok)
        *ok = table != nullptr;
    QStringList texts;
    for (; table && !table->Eof(); table->Next())
        texts.append(table->FieldAsString(0));
    db.ReleaseQuery(table);
    return texts;
}

QStringList MissingTables(TDb &db, bool *ok) {
    const QStringList present =
        Column(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), {}, ok);
    QStringList missing;
    for (const auto &[name, statement] : Tables())
        if (!present.contains(name))
            missing.append(name);
    return missing;
}

void SetReason(QString *reason, const QString &text) {
    if (reason)
        *reason = text;
}

QString ProfileIdOf(const QString &name, bool *ok) {
    return Column(Db, QStringLiteral("SELECT id FROM tav_profile WHERE profile_name = ?"), {name},
                  ok)
        .value(0);
}

bool LibraryHasApp(const QString &apkName) {
    bool ok = false;
    return !Column(Db, QStringLiteral("SELECT id FROM tav_app WHERE apk_name = ?"), {apkName}, &ok)
                .isEmpty();
}

bool LibraryHasFile(const QString &fileName) {
    bool ok = false;
    return !Column(Db, QStringLiteral("SELECT id FROM tav_file WHERE filename = ?"), {fileName},
                   &ok)
                .isEmpty();
}

// Rows of one profile's child table, in their stored order.
QList<QStringList> ChildRows(const QString &table, const QStringList &columns,
                             const QString &profileId) {
    QList<QStringList> rows;
    // The table and column names are ours, never the operator's.
    TDbTablePtr result =
        Db.Query(QStringLiteral("SELECT %1 FROM %2 WHERE profile_id = ? ORDER BY position")
                     .arg(columns.join(QStringLiteral(", ")), table),
                 {profileId});
    for (; result && !result->Eof(); result->Next()) {
        QStringList row;
        for (int i = 0; i < columns.size(); ++i)
            row.append(result->FieldAsString(i));
        rows.append(row);
    }
    Db.ReleaseQuery(result);
    return rows;
}

TProfile ReadProfile(const QString &id, const QString &name, bool grant) {
    TProfile profile;
    profile.Id = id;
    profile.Name = name;
    profile.GrantPermissions = grant;
    for (const QStringList &row : ChildRows(QStringLiteral("tav_profile_app"),
                                            {QStringLiteral("apk_name"), QStringLiteral("package"),
                                             QStringLiteral("min_version_code")},
                                            id))
        profile.Apps.append({row.at(0), row.at(1), row.at(2).toLongLong()});
    for (const QStringList &row :
         ChildRows(QStringLiteral("tav_profile_file"), {QStringLiteral("filename")}, id))
        profile.Files.append(row.at(0));
    for (const QStringList &row :
         ChildRows(QStringLiteral("tav_profile_remove"), {QStringLiteral("package")}, id))
        profile.Remove.append(row.at(0));
    return profile;
}

} // namespace

namespace Profiles {

bool HasProfileTables(TDb &db) {
    bool ok = false;
    return MissingTables(db, &ok).isEmpty() && ok;
}

bool MakeProfileTables(TDb &db) {
    bool ok = false;
    if (MissingTables(db, &ok).isEmpty() && ok)
        return true;
    if (!ok)
        return false;
    return db.InTransaction([&] {
        for (const auto &[name, statement] : Tables())
            if (!db.ExecSQL(statement))
                return false;
        return true;
    });
}

QString NameProblem(const QString &name) {
    const auto language = TTavLanguage::Current();
    const QString problem = language->PROFILE_NAME_INVALID();
    if (name.trimmed().isEmpty() || name.trimmed() != name || name.size() > MaxNameLength)
        return problem;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return problem;
    return QString();
}

bool IsPackageName(const QString &name) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)*$"));
    return form.match(name).hasMatch();
}

bool CreateProfile(const TProfile &profile, QString *reason) {
    const auto language = TTavLanguage::Current();
    if (const QString problem = NameProblem(profile.Name); !problem.isEmpty()) {
        SetReason(reason, problem);
        return false;
    }
    if (!HasProfileTables(Db)) {
        SetReason(reason, language->PROFILE_NO_TABLES());
        return false;
    }
    for (const TProfileApp &app : profile.Apps) {
        if (!LibraryHasApp(app.ApkName) || !IsPackageName(app.Package)) {
            SetReason(reason, TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(),
                                                   {app.ApkName}));
            return false;
        }
    }
    for (const QString &file : profile.Files) {
        if (!Library::IsPlainEntryName(file) || !LibraryHasFile(file)) {
            SetReason(reason,
                      TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(), {file}));
            return false;
        }
    }
    for (const QString &package : profile.Remove) {
        if (!IsPackageName(package)) {
            SetReason(reason, TTavLanguage::Format(language->PROFILE_PACKAGE_INVALID(), {package}));
            return false;
        }
    }
    bool taken = false;
    const bool stored = Db.InTransaction([&] {
        bool ok = false;
        if (!ProfileIdOf(profile.Name, &ok).isEmpty() || !ok) {
            taken = ok;
            return false;
        }
        if (!Db.ExecSQL(
                QStringLiteral(
                    "INSERT INTO tav_profile (profile_name, grant_permissions) VALUES (?, ?)"),
                {profile.Name,
                 profile.GrantPermissions ? QStringLiteral("1") : QStringLiteral("0")}))
            return false;
        const QString id = ProfileIdOf(profile.Name, &ok);
        if (id.isEmpty())
            return false;
        for (qsizetype i = 0; i < profile.Apps.size(); ++i) {
            const TProfileApp &app = profile.Apps.at(i);
            if (!Db.ExecSQL(QStringLiteral("INSERT INTO tav_profile_app (profile_id, apk_name, "
                                           "package, min_version_code, position) VALUES (?, ?, ?, "
                                           "CAST(? AS INTEGER), ?)"),
                            {id, app.ApkName, app.Package, QString::number(app.MinVersionCode),
                             QString::number(i)}))
                return false;
        }
        for (qsizetype i = 0; i < profile.Files.size(); ++i)
            if (!Db.ExecSQL(QStringLiteral("INSERT INTO tav_profile_file (profile_id, filename, "
                                           "position) VALUES (?, ?, ?)"),
                            {id, profile.Files.at(i), QString::number(i)}))
                return false;
        for (qsizetype i = 0; i < profile.Remove.size(); ++i)
            if (!Db.ExecSQL(QStringLiteral("INSERT INTO tav_profile_remove (profile_id, package, "
                                           "position) VALUES (?, ?, ?)"),
                            {id, profile.Remove.at(i), QString::number(i)}))
                return false;
        return true;
    });
    if (!stored)
        SetReason(reason, taken
                              ? TTavLanguage::Format(language->PROFILE_NAME_TAKEN(), {profile.Name})
                              : TDb::LastProblem().Describe());
    return stored;
}

QList<TProfile> ListProfiles(bool *ok) {
    QList<TProfile> profiles;
    TDbTablePtr table = Db.Query(
        QStringLiteral("SELECT id, profile_name, grant_permissions FROM tav_profile ORDER BY "
                       "profile_name"));
    if (ok)
        *ok = table != nullptr;
    QList<std::tuple<QString, QString, bool>> heads;
    for (; table && !table->Eof(); table->Next())
        heads.append({table->FieldAsString(0), table->FieldAsString(1),
                      table->FieldAsString(2) == QLatin1String("1")});
    Db.ReleaseQuery(table);
    for (const auto &[id, name, grant] : heads)
        profiles.append(ReadProfile(id, name, grant));
    return profiles;
}

std::optional<TProfile> FindProfile(const QString &name) {
    TDbTablePtr table = Db.Query(
        QStringLiteral("SELECT id, grant_permissions FROM tav_profile WHERE profile_name = ?"),
        {name});
    if (!table || table->Eof()) {
        Db.ReleaseQuery(table);
        return std::nullopt;
    }
    const QString id = table->FieldAsString(0);
    const bool grant = table->FieldAsString(1) == QLatin1String("1");
    Db.ReleaseQuery(table);
    return ReadProfile(id, name, grant);
}

bool DeleteProfile(const QString &name) {
    return Db.InTransaction([&] {
        bool ok = false;
        const QString id = ProfileIdOf(name, &ok);
        if (id.isEmpty())
            return false;
        for (const char *table :
             {"tav_profile_app", "tav_profile_file", "tav_profile_remove", "tav_cart_profile"})
            if (!Db.ExecSQL(
                    QStringLiteral("DELETE FROM %1 WHERE profile_id = ?").arg(QLatin1String(table)),
                    {id}))
                return false;
        return Db.ExecSQL(QStringLiteral("DELETE FROM tav_profile WHERE id = ?"), {id});
    });
}

bool SetCartProfile(const TCartProfile &choice, QString *reason) {
    const auto language = TTavLanguage::Current();
    if (!HasProfileTables(Db)) {
        SetReason(reason, language->PROFILE_NO_TABLES());
        return false;
    }
    if (choice.Profile.isEmpty())
        return Db.ExecSQL(QStringLiteral("DELETE FROM tav_cart_profile WHERE cart = ?"),
                          {choice.Cart});
    bool missing = false;
    const bool stored = Db.InTransaction([&] {
        bool ok = false;
        const QString id = ProfileIdOf(choice.Profile, &ok);
        missing = ok && id.isEmpty();
        if (id.isEmpty())
            return false;
        return Db.ExecSQL(
            QStringLiteral("INSERT OR REPLACE INTO tav_cart_profile (cart, "
                           "profile_id, apply_on_arrival) VALUES (?, ?, ?)"),
            {choice.Cart, id, choice.ApplyOnArrival ? QStringLiteral("1") : QStringLiteral("0")});
    });
    if (!stored)
        SetReason(reason,
                  missing ? TTavLanguage::Format(language->PROFILE_NOT_FOUND(), {choice.Profile})
                          : TDb::LastProblem().Describe());
    return stored;
}

std::optional<TCartProfile> CartProfile(const QString &cart) {
    TDbTablePtr table = Db.Query(
        QStringLiteral("SELECT p.profile_name, c.apply_on_arrival FROM tav_cart_profile c JOIN "
                       "tav_profile p ON p.id = c.profile_id WHERE c.cart = ?"),
        {cart});
    std::optional<TCartProfile> choice;
    if (table && !table->Eof())
        choice = TCartProfile{cart, table->FieldAsString(0),
                              table->FieldAsString(1) == QLatin1String("1")};
    Db.ReleaseQuery(table);
    return choice;
}

std::optional<qint64> ParseBadgingVersionCode(const QString &report) {
    // package: name='com.example' versionCode='12' versionName='1.2' ...
    static const QRegularExpression code(QStringLiteral("\\bversionCode='(\\d+)'"));
    for (const QString &line : report.split(u'\n')) {
        if (!line.startsWith(QLatin1String("package:")))
            continue;
        const QRegularExpressionMatch match = code.match(line);
        if (!match.hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 value = match.captured(1).toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<TProfileApp> ProfileAppFromLibrary(const QString &apkName) {
    TDbTablePtr table =
        Db.Query(QStringLiteral("SELECT package FROM tav_app WHERE apk_name = ?"), {apkName});
    const QString package = table && !table->Eof() ? table->FieldAsString(0) : QString();
    Db.ReleaseQuery(table);
    const QString path = Library::LibraryApkPath(ProgramDir, apkName);
    if (package.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    const TRunResult run = RunTool(
        {ToolPath(QStringLiteral("aapt")), QStringLiteral("dump"), QStringLiteral("badging"), path},
        {AaptTimeLimitMs});
    const std::optional<qint64> code = ParseBadgingVersionCode(run.Output);
    if (!code)
        return std::nullopt;
    return TProfileApp{apkName, package, *code};
}

} // namespace Profiles

// The built slatehub-cli's profiles and inventory: in the library, and against simulated
// tablets through the real adb on a private server.

#include "../support/TestSupport.h"
#include "CliProgramFolder.h"
#include "common/Global.h"
#include "sim/testing/SimFixture.h"
#include "sim/testing/TestApk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

const QString Reader = QStringLiteral("org.school.reader");
const QString Quiz = QStringLiteral("org.school.quiz");
const QString Game = QStringLiteral("com.game.blocks");

void WriteFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(content);
}

QJsonObject JsonOf(const TCliRun &run) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(run.Out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(run.Out + run.Err);
    return doc.object();
}

// RFC 4180 as a spreadsheet reads it: quoted fields with doubled quotes, CR LF line ends.
QList<QStringList> ParseCsv(const QString &text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const auto next = [&](qsizetype i) { return i + 1 < text.size() ? text.at(i + 1) : QChar(); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && next(i) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row.append(field);
            field.clear();
        } else if (c == u'\r' && next(i) == u'\n') {
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(row.isEmpty() && field.isEmpty()) << "the last line has no CR LF";
    return rows;
}

int Count(const QStringList &log, const QString &part) {
    return int(std::count_if(log.begin(), log.end(),
                             [&](const QString &line) { return line.contains(part); }));
}

// The line of the text table that names serial.
QString LineOf(const QString &out, const QString &serial) {
    for (const QString &line : out.split(u'\n'))
        if (line.contains(serial + u' '))
            return line;
    return QString();
}

int PlacePosition(int index) {
    // Config.ini's [USB] below numbers root port 2 first, then 1.
    const TSimUsbPlace place = SimUsbPlaceOf(index);
    const int rank = place.RootPort == 2 ? 1 : 2;
    return (rank - 1) * 16 + (place.HubPort - 1) * 4 + place.Port;
}

TSimTabletProfile Android(const char *release, const char *sdk) {
    TSimTabletProfile tablet;
    tablet.Release = QString::fromLatin1(release);
    tablet.Sdk = QString::fromLatin1(sdk);
    if (tablet.Sdk.toInt() >= 23)
        tablet.Df = TSimDfStyle::Toybox;
    return tablet;
}

class CliProfile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.SetUp());
        WriteFile(folder.Path() + QStringLiteral("Config.ini"),
                  "[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=2\nusb2=1\n");
    }

    TCliRun Cli(const QStringList &args, const QByteArray &input = {}) const {
        const std::unique_ptr<QProcess> process = folder.Start(args);
        return FinishCli(*process, input);
    }

    // Built with aapt and imported through the program, as fileName.
    void ImportApk(const QString &package, int versionCode, const QString &fileName) {
        const QString apk = BuildTestApk(sim.TempDir() + QStringLiteral("apks"), package, package,
                                         QStringLiteral("1.0"), {}, versionCode, fileName);
        ASSERT_FALSE(apk.isEmpty());
        const TCliRun run = Cli({QStringLiteral("import-apk"), apk});
        ASSERT_EQ(run.Code, 0) << qPrintable(run.Out + run.Err);
    }

    void ImportFile(const QString &name, const QByteArray &content) {
        const QString path = sim.TempDir() + QStringLiteral("files/") + name;
        WriteFile(path, content);
        const TCliRun run = Cli({QStringLiteral("import-file"), path});
        ASSERT_EQ(run.Code, 0) << qPrintable(run.Out + run.Err);
    }

    // reader.apk (code 3), quiz.apk (code 1), rules.pdf; the profile asks for them, grants
    // permissions and removes the game.
    void CreateSchoolProfile() {
        ImportApk(Reader, 3, QStringLiteral("reader.apk"));
        ImportApk(Quiz, 1, QStringLiteral("quiz.apk"));
        ImportFile(QStringLiteral("rules.pdf"), QByteArray(700, 'r'));
        const TCliRun created =
            Cli({QStringLiteral("profile"), QStringLiteral("create"), QStringLiteral("Class 3b"),
                 QStringLiteral("--app"), QStringLiteral("reader.apk"), QStringLiteral("--app"),
                 QStringLiteral("quiz.apk"), QStringLiteral("--file"), QStringLiteral("rules.pdf"),
                 QStringLiteral("--remove"), Game, QStringLiteral("--grant")});
        ASSERT_EQ(created.Code, 0) << qPrintable(created.Out + created.Err);
    }

    TSimFixture sim;
    TCliProgramFolder folder;
};

} // namespace

TEST_F(CliProfile, ProfilesAreCreatedShownAndDeletedAndBadOnesRefused) {
    ASSERT_NO_FATAL_FAILURE(CreateSchoolProfile());
    // Another build of the reader under a name of its own.
    ASSERT_NO_FATAL_FAILURE(ImportApk(Reader, 2, QStringLiteral("reader-old.apk")));

    const QJsonObject shown =
        JsonOf(Cli({QStringLiteral("--json"), QStringLiteral("profile"), QStringLiteral("show"),
                    QStringLiteral("Class 3b")}))[QStringLiteral("profile")]
            .toObject();
    EXPECT_EQ(shown[QStringLiteral("name")].toString(), QStringLiteral("Class 3b"));
    // The least version codes come from the stored APKs.
    const QJsonArray apps = shown[QStringLiteral("apps")].toArray();
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[0][QStringLiteral("apk")].toString(), QStringLiteral("reader.apk"));
    EXPECT_EQ(apps[0][QStringLiteral("package")].toString(), Reader);
    EXPECT_EQ(apps[0][QStringLiteral("minVersionCode")].toInt(), 3);
    EXPECT_EQ(apps[1][QStringLiteral("minVersionCode")].toInt(), 1);
    EXPECT_EQ(shown[QStringLiteral("files")].toArray(), QJsonArray({QStringLiteral("rules.pdf")}));
    EXPECT_EQ(shown[QStringLiteral("remove")].toArray(), QJsonArray({Game}));
    EXPECT_TRUE(shown[QStringLiteral("grantPermissions")].toBool());
    const TCliRun text =
        Cli({QStringLiteral("profile"), QStringLiteral("show"), QStringLiteral("Class 3b")});
    EXPECT_EQ(text.Code, 0);
    EXPECT_TRUE(text.Out.contains(QStringLiteral("Remove: ") + Game)) << qPrintable(text.Out);

    struct TRefusal {
        QStringList Args;
        const char *Said;
    };
    const auto create = [](QStringList rest) {
        return QStringList{QStringLiteral("profile"), QStringLiteral("create")} + rest;
    };
    const QList<TRefusal> refusals = {
        {create({"Class 3b", "--app", "quiz.apk"}), "There is already a profile named [Class 3b]"},
        {create({"p", "--app", "missing.apk"}), "The library has no app missing.apk"},
        {create({"p", "--app", "reader.apk", "--app", "reader-old.apk"}),
         "reader.apk and reader-old.apk are both the package org.school.reader"},
        {create({"p", "--app", "reader.apk", "--remove", "org.school.reader"}),
         "on the list to remove"},
        {create({"p", "--file", "nothing.pdf"}), "Not in the library: [nothing.pdf]"},
        {create({"p", "--remove", "not a package"}), "Not a package name: [not a package]"},
        {create({" p", "--remove", "com.a"}), "A profile name is not blank"},
        {{"profile", "show", "nobody"}, "No profile named \"nobody\""},
        {{"profile", "check", "nobody"}, "No profile named \"nobody\""},
        {{"profile", "delete", "nobody", "--yes"}, "No profile named \"nobody\""},
        {{"profile", "rename", "p"}, "\"profile\" lists, shows, creates"},
        {{"profile", "create", "p"}, "needs at least one --app, --file or --remove"},
        {{"profile", "apply", "p", "--grant"}, "go with \"profile create\" only"},
    };
    for (const TRefusal &refusal : refusals) {
        SCOPED_TRACE(refusal.Args.join(u' ').toStdString());
        const TCliRun run = Cli(refusal.Args);
        EXPECT_EQ(run.Code, 2);
        EXPECT_TRUE(run.Err.contains(QString::fromUtf8(refusal.Said))) << qPrintable(run.Err);
    }
    const QJsonArray listed = JsonOf(Cli({QStringLiteral("--json"), QStringLiteral("profile"),
                                          QStringLiteral("list")}))[QStringLiteral("profiles")]
                                  .toArray();
    ASSERT_EQ(listed.size(), 1) << "a refused profile is not stored";

    // Deleting asks; "n" keeps it.
    const QStringList remove = {QStringLiteral("profile"), QStringLiteral("delete"),
                                QStringLiteral("Class 3b")};
    const TCliRun kept = Cli(remove, "n\n");
    EXPECT_EQ(kept.Code, 1);
    EXPECT_TRUE(kept.Err.contains(QStringLiteral("Delete profile \"Class 3b\"?")));
    EXPECT_EQ(
        Cli({QStringLiteral("profile"), QStringLiteral("show"), QStringLiteral("Class 3b")}).Code,
        0);
    const TCliRun deleted = Cli(remove + QStringList{QStringLiteral("--yes")});
    EXPECT_EQ(deleted.Code, 0) << qPrintable(deleted.Err);
    EXPECT_EQ(
        Cli({QStringLiteral("profile"), QStringLiteral("show"), QStringLiteral("Class 3b")}).Code,
        2);
    const TCliRun empty = Cli({QStringLiteral("profile"), QStringLiteral("list")});
    EXPECT_EQ(empty.Code, 0);
    EXPECT_EQ(empty.Out.trimmed(), QStringLiteral("NAME  APPS  FILES  REMOVE  GRANT"));
}

// An empty tablet, one with an outdated app and an extra package on Android 5.1, and one
// that matches: check tells each, apply gives each exactly what it lacks (-g only from
// Android 6), and a second apply moves nothing.
TEST_F(CliProfile, CheckTellsEachTabletAndApplyBringsThemToTheProfile) {
    std::vector<TSimTabletProfile> tablets = {Android("9", "28"), Android("5.1.1", "22"),
                                              Android("9", "28")};
    tablets[1].Packages = {Reader, Quiz, Game};
    tablets[1].VersionCodes = {{Reader, 1}};
    tablets[2].Packages = {Reader, Quiz};
    tablets[2].VersionCodes = {{Reader, 3}};
    ASSERT_TRUE(sim.Start(tablets)) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    ASSERT_NO_FATAL_FAILURE(CreateSchoolProfile());
    for (int i : {1, 2})
        WriteFile(sim.SdcardDir(i) + SyncName + QStringLiteral("/rules.pdf"), QByteArray(700, 'r'));
    const QStringList check = {QStringLiteral("profile"), QStringLiteral("check"),
                               QStringLiteral("Class 3b")};
    const QStringList apply = {QStringLiteral("profile"), QStringLiteral("apply"),
                               QStringLiteral("Class 3b")};

    const TCliRun before = Cli(check);
    EXPECT_EQ(before.Code, 1) << qPrintable(before.Out + before.Err);
    EXPECT_EQ(before.Out.count(u'\n'), 4) << qPrintable(before.Out); // header, three tablets
    const QString empty = LineOf(before.Out, sim.Serial(0));
    EXPECT_TRUE(empty.contains(QStringLiteral(" differs ")));
    EXPECT_TRUE(empty.contains(Reader + QStringLiteral(": not installed"))) << qPrintable(empty);
    EXPECT_TRUE(empty.contains(QStringLiteral("rules.pdf is missing"))) << qPrintable(empty);
    const QString older = LineOf(before.Out, sim.Serial(1));
    EXPECT_TRUE(older.contains(Reader + QStringLiteral(": version 1 is older than 3")))
        << qPrintable(older);
    EXPECT_TRUE(older.contains(Game + QStringLiteral(": on the list to remove")));
    EXPECT_TRUE(LineOf(before.Out, sim.Serial(2)).contains(QStringLiteral(" matches")));
    const TCliRun one = Cli(check + QStringList{QStringLiteral("--serial"), sim.Serial(2)});
    EXPECT_EQ(one.Code, 0) << qPrintable(one.Out + one.Err);
    EXPECT_EQ(one.Out.count(u'\n'), 2) << qPrintable(one.Out);
    const QJsonArray checked =
        JsonOf(Cli(QStringList{QStringLiteral("--json")} + check))[QStringLiteral("tablets")]
            .toArray();
    ASSERT_EQ(checked.size(), 3);
    QStringList kinds;
    for (const QJsonValue &gap : checked[1][QStringLiteral("gaps")].toArray())
        kinds.append(gap[QStringLiteral("kind")].toString());
    EXPECT_EQ(kinds, QStringList({"outdated", "extra"}));

    for (int i = 0; i < 3; ++i)
        sim.Tablet(i).ClearShellLog();
    const TCliRun applied = Cli(QStringList{QStringLiteral("--json")} + apply);
    ASSERT_EQ(applied.Code, 0) << qPrintable(applied.Out + applied.Err);
    const QJsonObject result = JsonOf(applied);
    EXPECT_EQ(result[QStringLiteral("command")].toString(), QStringLiteral("profile apply"));
    const QJsonArray tasks = result[QStringLiteral("tasks")].toArray();
    // The empty tablet: two installs, the sync folder, the file; the older one: an install
    // and an uninstall; the matching one: nothing.
    EXPECT_EQ(tasks.size(), 6) << qPrintable(applied.Out);
    for (const QJsonValue &task : tasks)
        EXPECT_TRUE(task[QStringLiteral("succeeded")].toBool())
            << qPrintable(task[QStringLiteral("name")].toString() + u' ' +
                          task[QStringLiteral("reason")].toString());
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(), [](const QJsonValue &task) {
        return task[QStringLiteral("name")].toString().contains(
            QStringLiteral("(version 1 is older than 3)"));
    })) << qPrintable(applied.Out);
    const QStringList first = sim.Tablet(0).ShellLog();
    EXPECT_EQ(Count(first, QStringLiteral("pm 'install' '-r' '-g'")), 2)
        << qPrintable(first.join(u'\n'));
    const QStringList second = sim.Tablet(1).ShellLog();
    EXPECT_EQ(Count(second, QStringLiteral("pm 'install'")), 1) << qPrintable(second.join(u'\n'));
    EXPECT_EQ(Count(second, QStringLiteral("'-g'")), 0);
    EXPECT_EQ(Count(second, QStringLiteral("pm 'uninstall' '%1'").arg(Game)), 1);
    const QStringList third = sim.Tablet(2).ShellLog();
    EXPECT_EQ(
        Count(third, QStringLiteral("pm 'install'")) + Count(third, QStringLiteral("uninstall")), 0)
        << qPrintable(third.join(u'\n'));

    const TCliRun after = Cli(check);
    EXPECT_EQ(after.Code, 0) << qPrintable(after.Out + after.Err);
    EXPECT_EQ(after.Out.count(QStringLiteral(" matches")), 3) << qPrintable(after.Out);

    for (int i = 0; i < 3; ++i)
        sim.Tablet(i).ClearShellLog();
    sim.Cart().ResetMaxConcurrentTransfers();
    const TCliRun again = Cli(apply);
    EXPECT_EQ(again.Code, 0) << qPrintable(again.Out + again.Err);
    EXPECT_TRUE(again.Out.contains(QStringLiteral("nothing to do"))) << qPrintable(again.Out);
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfers(), 0);
    for (int i = 0; i < 3; ++i) {
        const QStringList log = sim.Tablet(i).ShellLog();
        EXPECT_EQ(Count(log, QStringLiteral("pm 'install'")) + Count(log, QStringLiteral("mkdir")) +
                      Count(log, QStringLiteral("uninstall")),
                  0)
            << qPrintable(log.join(u'\n'));
    }
}

// Android 4.4 (versions from dumpsys) beside Android 9 (from pm): one row per tablet, one
// column per package of the whole cart.
TEST_F(CliProfile, InventoryCsvIsOneRowPerTabletAndAColumnPerPackage) {
    std::vector<TSimTabletProfile> tablets = {Android("4.4.4", "19"), Android("9", "28"),
                                              Android("9", "28")};
    tablets[0].Packages = {QStringLiteral("org.a"), QStringLiteral("org.b")};
    tablets[0].VersionCodes = {{QStringLiteral("org.a"), 5}, {QStringLiteral("org.b"), 12}};
    tablets[1].Packages = {QStringLiteral("org.b")};
    tablets[1].VersionCodes = {{QStringLiteral("org.b"), 7}};
    ASSERT_TRUE(sim.Start(tablets)) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    WriteFile(sim.SdcardDir(0) + SyncName + QStringLiteral("/notes/a.txt"), "12345");

    const QString path = sim.TempDir() + QStringLiteral("cart.csv");
    const TCliRun written = Cli({QStringLiteral("inventory"), QStringLiteral("--csv"), path});
    ASSERT_EQ(written.Code, 0) << qPrintable(written.Out + written.Err);
    EXPECT_TRUE(written.Out.contains(QStringLiteral("3 tablet(s)"))) << qPrintable(written.Out);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(file.readAll());
    const QList<QStringList> rows = ParseCsv(csv);
    ASSERT_EQ(rows.size(), 4) << qPrintable(csv);
    EXPECT_EQ(rows[0], QStringList({"position", "serial", "cart", "org.a", "org.b"}));
    QList<QStringList> expected = {
        {QString::number(PlacePosition(0)), sim.Serial(0), "local", "5", "12"},
        {QString::number(PlacePosition(1)), sim.Serial(1), "local", "", "7"},
        {QString::number(PlacePosition(2)), sim.Serial(2), "local", "", ""},
    };
    std::sort(expected.begin(), expected.end(), [](const QStringList &a, const QStringList &b) {
        return a[0].toInt() < b[0].toInt();
    });
    EXPECT_EQ(rows.mid(1), expected) << qPrintable(csv);

    const TCliRun standardOutput =
        Cli({QStringLiteral("inventory"), QStringLiteral("--csv"), QStringLiteral("-")});
    EXPECT_EQ(standardOutput.Code, 0);
    EXPECT_EQ(standardOutput.Out, csv);

    const QJsonArray json =
        JsonOf(Cli({QStringLiteral("--json"), QStringLiteral("inventory"),
                    QStringLiteral("--serial"), sim.Serial(0)}))[QStringLiteral("tablets")]
            .toArray();
    ASSERT_EQ(json.size(), 1);
    EXPECT_EQ(json[0][QStringLiteral("sdk")].toInt(), 19);
    EXPECT_EQ(json[0][QStringLiteral("packages")].toObject(),
              QJsonObject({{QStringLiteral("org.a"), 5}, {QStringLiteral("org.b"), 12}}));
    EXPECT_EQ(json[0][QStringLiteral("syncFiles")].toObject(),
              QJsonObject({{QStringLiteral("notes/a.txt"), 5}}));

    const TCliRun text = Cli({QStringLiteral("inventory")});
    EXPECT_EQ(text.Code, 0);
    EXPECT_TRUE(
        LineOf(text.Out, sim.Serial(1)).contains(QRegularExpression(QStringLiteral("org\\.b +7$"))))
        << qPrintable(text.Out);
    EXPECT_TRUE(LineOf(text.Out, sim.Serial(2)).contains(QStringLiteral("no third-party")));
}

// A tablet that does not answer holds up only itself, and a signal ends the apply with its
// unread tablet's task failed as stopped.
TEST_F(CliProfile, ASignalEndsAnApplyWaitingForATabletThatDoesNotAnswer) {
    ASSERT_TRUE(sim.Start({Android("9", "28"), Android("9", "28")})) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    ASSERT_NO_FATAL_FAILURE(CreateSchoolProfile());
    sim.Tablet(1).SetCommandDelay(std::chrono::hours(5));
    sim.Tablet(1).ClearShellLog();

    const std::unique_ptr<QProcess> process =
        folder.Start({QStringLiteral("--json"), QStringLiteral("profile"), QStringLiteral("apply"),
                      QStringLiteral("Class 3b")});
    ASSERT_TRUE(process->waitForStarted(10000));
    // The answering tablet is brought to the profile meanwhile.
    ASSERT_TRUE(WaitFor(
        [&] {
            QStringList installed = sim.Tablet(0).InstalledPackages();
            return installed.size() == 2 && !sim.Tablet(1).ShellLog().isEmpty();
        },
        std::chrono::seconds(60)));
    ::kill(pid_t(process->processId()), SIGTERM);
    const TCliRun run = FinishCli(*process, {}, 20000);
    EXPECT_EQ(run.Code, 128 + SIGTERM) << qPrintable(run.Out + run.Err);
    const QJsonArray tasks = JsonOf(run)[QStringLiteral("tasks")].toArray();
    const auto stopped = std::find_if(tasks.begin(), tasks.end(), [&](const QJsonValue &task) {
        return task[QStringLiteral("name")].toString().contains(sim.Serial(1));
    });
    ASSERT_NE(stopped, tasks.end()) << qPrintable(run.Out);
    EXPECT_FALSE((*stopped)[QStringLiteral("succeeded")].toBool());
    EXPECT_EQ((*stopped)[QStringLiteral("reason")].toString(), QStringLiteral("Stopped"));
}

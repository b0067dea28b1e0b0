// Parsing, formatting and the password file of slatehub-cli, without tablets.

#include "../support/ChildRun.h"
#include "cli/CliFormat.h"
#include "cli/CliOptions.h"
#include "cli/CliTerminal.h"
#include "common/TavFunction.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TCliParseResult Parse(QStringList args) {
    args.prepend(QStringLiteral("slatehub-cli"));
    return ParseCliArguments(args);
}

// A character that would act on the terminal rather than show: C0 but the line end, DEL, C1,
// bidirectional controls.
bool HasRawControl(const QString &text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\n') || (u >= 0x7F && u <= 0x9F) ||
               (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
               u == 0x200F || u == 0x061C;
    });
}

} // namespace

TEST(CliOptions, AcceptsEachCommandWithItsArguments) {
    struct Case {
        QStringList args;
        TCliCommand command;
        QStringList arguments;
    };
    const Case cases[] = {
        {{"devices"}, TCliCommand::Devices, {}},
        {{"install", "a.apk", "my game.apk"}, TCliCommand::Install, {"a.apk", "my game.apk"}},
        {{"uninstall", "com.a"}, TCliCommand::Uninstall, {"com.a"}},
        {{"send", "docs", "a.pdf"}, TCliCommand::Send, {"docs", "a.pdf"}},
        {{"recycle", "--yes"}, TCliCommand::Recycle, {}},
        {{"shutdown", "-y"}, TCliCommand::Shutdown, {}},
        {{"library", "files"}, TCliCommand::Library, {"files"}},
        {{"import-apk", "/x/a.apk", "/x/b.apk"}, TCliCommand::ImportApk, {"/x/a.apk", "/x/b.apk"}},
        {{"import-file", "/x/a.pdf"}, TCliCommand::ImportFile, {"/x/a.pdf"}},
        {{"import-folder", "/x/docs"}, TCliCommand::ImportFolder, {"/x/docs"}},
        {{"screenshot", "--position", "3"}, TCliCommand::Screenshot, {}},
        // Options may stand before or after the command; "--" ends them.
        {{"--json", "install", "--serial", "s1", "a.apk"}, TCliCommand::Install, {"a.apk"}},
        {{"send", "--", "--odd-name"}, TCliCommand::Send, {"--odd-name"}},
    };
    for (const Case &c : cases) {
        const TCliParseResult result = Parse(c.args);
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_TRUE(result.Error.isEmpty()) << result.Error.toStdString();
        EXPECT_EQ(result.Options.Command, c.command);
        EXPECT_EQ(result.Options.Arguments, c.arguments);
    }
}

TEST(CliOptions, CollectsRepeatedSelectorsAndFlags) {
    const TCliParseResult result =
        Parse({"install", "--serial", "s1", "--position", "23", "--serial", "s2", "--position",
               " 4 ", "--json", "--password-file", "/p", "--program-dir", "/d", "a.apk"});
    ASSERT_TRUE(result.Error.isEmpty()) << result.Error.toStdString();
    EXPECT_EQ(result.Options.Serials, QStringList({"s1", "s2"}));
    EXPECT_EQ(result.Options.Positions, QList<int>({23, 4}));
    EXPECT_TRUE(result.Options.Json);
    EXPECT_FALSE(result.Options.Yes);
    EXPECT_EQ(result.Options.PasswordFile, QStringLiteral("/p"));
    EXPECT_EQ(result.Options.ProgramDir, QStringLiteral("/d"));

    EXPECT_EQ(Parse({"library", "groups"}).Options.Library, TLibraryPart::Groups);
    const TCliParseResult check = Parse({"library", "check", "--repair", "--yes"});
    ASSERT_TRUE(check.Error.isEmpty()) << check.Error.toStdString();
    EXPECT_EQ(check.Options.Library, TLibraryPart::Check);
    EXPECT_TRUE(check.Options.Repair && check.Options.Yes);
    EXPECT_FALSE(Parse({"library", "check"}).Options.Repair);

    const TCliParseResult shot = Parse({"screenshot", "--out", "shots", "--serial", "s1"});
    ASSERT_TRUE(shot.Error.isEmpty()) << shot.Error.toStdString();
    EXPECT_EQ(shot.Options.OutDir, QStringLiteral("shots"));
    EXPECT_EQ(shot.Options.Serials, QStringList({"s1"}));
    EXPECT_TRUE(Parse({"screenshot"}).Options.OutDir.isEmpty());
}

// --cart chooses carts; --position NAME:N is a place of a named cart, a bare N the local
// cart's.
TEST(CliOptions, CartsAndTheirPlaces) {
    const TCliParseResult result = Parse({"install", "--cart", "room12", "--position", "room13:7",
                                          "--position", "3", "--cart", "room.14", "a.apk"});
    ASSERT_TRUE(result.Error.isEmpty()) << result.Error.toStdString();
    EXPECT_EQ(result.Options.Carts, QStringList({"room12", "room.14"}));
    EXPECT_EQ(result.Options.Positions, QList<int>({3}));
    EXPECT_EQ(result.Options.CartPositions,
              (QList<TCliOptions::TCartPosition>{{QStringLiteral("room13"), 7}}));
    EXPECT_TRUE(Parse({"devices", "--cart", "room12"}).Error.isEmpty());
    for (const QStringList &bad : {QStringList{"install", "--position", "room13:0", "a.apk"},
                                   QStringList{"install", "--position", ":4", "a.apk"},
                                   QStringList{"install", "--position", "-x:4", "a.apk"},
                                   QStringList{"install", "--position", "room13:", "a.apk"},
                                   QStringList{"install", "--cart", "", "a.apk"},
                                   QStringList{"install", "--cart", "a b", "a.apk"},
                                   QStringList{"library", "apps", "--cart", "room12"},
                                   QStringList{"devices", "--position", "room12:1"}})
        EXPECT_FALSE(Parse(bad).Error.isEmpty()) << bad.join(u' ').toStdString();
}

TEST(CliOptions, RefusesBadUsage) {
    const QList<QStringList> cases = {
        {},
        {"frobnicate"},
        {"install"},
        {"recycle", "extra"},
        {"devices", "x"},
        {"library"},
        {"library", "tasks"},
        {"library", "apps", "files"},
        {"import-folder", "/a", "/b"},
        {"install", "a.apk", "--position", "two"},
        {"recycle", "--position", "0"}, // no number is no position
        {"recycle", "--position", "-15"},
        {"install", "a.apk", "--serial"},
        {"devices", "--serial", "s1"},
        {"library", "apps", "--position", "3"},
        {"library", "apps", "--repair"}, // --repair goes with "library check" only
        {"import-folder", "/a", "--repair"},
        {"install", "a.apk", "--password", "secret"}, // no password on the command line
        {"install", "a.apk", "--password-file="},
        {"screenshot", "shots"}, // the folder goes with --out
        {"screenshot", "--out="},
        {"devices", "--out", "shots"}, // --out goes with "screenshot" only
    };
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const TCliParseResult result = Parse(args);
        EXPECT_FALSE(result.Error.isEmpty());
        EXPECT_FALSE(result.ShowText);
    }
}

TEST(CliOptions, HelpAndVersionAreText) {
    const TCliParseResult help = Parse({"--help"});
    EXPECT_TRUE(help.ShowText);
    EXPECT_TRUE(help.Text.contains(QStringLiteral("import-folder")));
    EXPECT_TRUE(help.Text.contains(QStringLiteral("--password-file")));
    EXPECT_TRUE(Parse({"--help-all"}).ShowText);
    EXPECT_TRUE(Parse({"install", "-h"}).ShowText);
    const TCliParseResult version = Parse({"--version"});
    EXPECT_TRUE(version.ShowText);
    EXPECT_TRUE(version.Text.startsWith(QStringLiteral("slatehub-cli ")));
}

TEST(CliFormat, ParsesEveryStateOfTheDeviceListing) {
    struct Case {
        const char *name;
        QString output;
        bool ok;
        QList<QPair<QString, QString>> devices;
    };
    const Case cases[] = {
        {"plain LF",
         "List of devices attached\nemulator-20000\tdevice\nemulator-20002\tunauthorized\n"
         "emulator-20004\toffline\n\n",
         true,
         {{"emulator-20000", "device"},
          {"emulator-20002", "unauthorized"},
          {"emulator-20004", "offline"}}},
        {"daemon start-up lines and CR LF",
         "* daemon not running; starting now at tcp:5037\r\n* daemon started successfully\r\n"
         "List of devices attached\r\n0123456789ABCDEF\tDevice\r\n\r\n",
         true,
         {{"0123456789ABCDEF", "device"}}},
        {"no permissions with advice",
         "List of devices attached\nR58M\tno permissions (user in plugdev group; are your udev "
         "rules wrong?); see [http://developer.android.com/tools/device.html]\n",
         true,
         {{"R58M", "no permissions"}}},
        {"blanks instead of a tab, no final newline",
         "List of devices attached\n  abc   device",
         true,
         {{"abc", "device"}}},
        {"header only", "List of devices attached\n\n", true, {}},
        {"nothing", "", false, {}},
        {"adb missing its server", "error: cannot connect to daemon\n", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = !c.ok;
        const QList<TListedDevice> devices = ParseDeviceStates(c.output, &ok);
        EXPECT_EQ(ok, c.ok);
        ASSERT_EQ(devices.size(), c.devices.size());
        for (qsizetype i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices[i].Serial, c.devices[i].first);
            EXPECT_EQ(devices[i].State, c.devices[i].second);
        }
    }
}

TEST(CliFormat, SelectsAttachedTabletsBySerialAndPosition) {
    QList<TCliDevice> cart;
    auto add = [&](int position, const char *serial, const char *state) {
        TCliDevice d;
        d.Position = position;
        d.Serial = QString::fromLatin1(serial);
        d.State = QString::fromLatin1(state);
        cart.append(d);
    };
    add(1, "a", "device");
    add(2, "b", "device");
    add(2, "c", "device"); // two tablets may share a position
    add(3, "d", "unauthorized");

    auto serials = [](const QList<TCliDevice> &list) {
        QStringList s;
        for (const TCliDevice &d : list)
            s.append(d.Serial);
        return s;
    };
    QStringList missing;
    EXPECT_EQ(serials(SelectDevices(cart, {}, {}, &missing)), QStringList({"a", "b", "c"}));
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_EQ(serials(SelectDevices(cart, {"c"}, {1}, &missing)), QStringList({"a", "c"}));
    EXPECT_TRUE(missing.isEmpty());
    // A shared position is named with its tablets, for the caller to refuse.
    QStringList ambiguous;
    EXPECT_EQ(serials(SelectDevices(cart, {}, {2}, &missing, &ambiguous)), QStringList({"b", "c"}));
    EXPECT_EQ(ambiguous, QStringList({"position 2: b, c"}));
    ambiguous.clear();
    SelectDevices(cart, {"b"}, {1}, &missing, &ambiguous);
    EXPECT_TRUE(ambiguous.isEmpty());

    // An unauthorized tablet cannot be worked on; unknown selectors are named.
    EXPECT_EQ(serials(SelectDevices(cart, {"d", "zz"}, {9, 1}, &missing)), QStringList({"a"}));
    EXPECT_EQ(missing, QStringList({"serial d", "serial zz", "position 9"}));
}

// adb may list a tablet it cannot open; choosing it says so with adb's hint instead of
// calling it missing.
TEST(CliFormat, TabletsWithoutUsbPermissionAreToldNotMissing) {
    const QString hint = QStringLiteral("(user in plugdev group; are your udev rules wrong?); "
                                        "see [http://developer.android.com/tools/device.html]");
    QList<TCliDevice> cart(4);
    const int positions[] = {1, 1, 2, 3};
    const char *serials[] = {"p", "q", "r", "s"};
    for (int i = 0; i < 4; ++i) {
        cart[i].Position = positions[i];
        cart[i].Serial = QString::fromLatin1(serials[i]);
        cart[i].State = i == 2 ? QStringLiteral("device") : QStringLiteral("no permissions");
        cart[i].StateHint = hint;
    }
    struct Case {
        QStringList serials;
        QList<int> positions;
        QStringList chosen;
        QStringList missing;
        QStringList noPermission;
    };
    const Case cases[] = {
        {{}, {1}, {}, {}, {"2 tablets at position 1 have no USB permission: " + hint}},
        {{"s"},
         {2, 9},
         {"r"},
         {"position 9"},
         {"1 tablet with serial s has no USB permission: " + hint}},
        {{}, {}, {"r"}, {}, {"3 tablets have no USB permission: " + hint}},
        {{}, {2}, {"r"}, {}, {}},
    };
    for (const Case &c : cases) {
        QStringList missing;
        QStringList ambiguous;
        QStringList noPermission;
        const QList<TCliDevice> chosen =
            SelectDevices(cart, c.serials, c.positions, &missing, &ambiguous, &noPermission);
        QStringList chosenSerials;
        for (const TCliDevice &d : chosen)
            chosenSerials.append(d.Serial);
        EXPECT_EQ(chosenSerials, c.chosen) << qPrintable(c.serials.join(u','));
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(noPermission, c.noPermission);
        EXPECT_TRUE(ambiguous.isEmpty());
    }
}

TEST(CliFormat, DevicesSortByPositionAndPrintAsTableAndJson) {
    QList<TCliDevice> devices(4);
    devices[3].Serial = QStringLiteral("0"); // no number: after the numbered ones
    devices[3].State = QStringLiteral("device");
    devices[0].Position = 23;
    devices[0].Serial = QStringLiteral("b");
    devices[0].State = QStringLiteral("device");
    devices[0].Name = QStringLiteral("联想-TB-X606F");
    devices[0].AndroidVersion = QStringLiteral(" 9");
    devices[0].Battery = QStringLiteral("84");
    devices[0].Storage = QStringLiteral("1.5G / 12.0G");
    devices[1].Position = 2;
    devices[1].Serial = QStringLiteral("z");
    devices[1].State = QStringLiteral("unauthorized");
    devices[2].Position = 2;
    devices[2].Serial = QStringLiteral("a");
    devices[2].State = QStringLiteral("offline");
    SortDevices(&devices);
    EXPECT_EQ(devices[0].Serial, QStringLiteral("a"));
    EXPECT_EQ(devices[1].Serial, QStringLiteral("z"));
    EXPECT_EQ(devices[2].Serial, QStringLiteral("b"));
    EXPECT_EQ(devices[3].Serial, QStringLiteral("0"));
    devices.removeLast();

    const QStringList lines = FormatDevicesText(devices).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5); // header, three tablets, the empty rest after the last break
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("POS  SERIAL  STATE")));
    EXPECT_EQ(lines[1], QStringLiteral("2    a       offline"));
    EXPECT_EQ(lines[2], QStringLiteral("2    z       unauthorized"));
    // Wide characters take two columns, so the columns after the name stay aligned.
    EXPECT_EQ(lines[3], QStringLiteral("23   b       device        联想-TB-X606F  9        84%  "
                                       "    1.5G / 12.0G"));

    const QJsonArray array =
        QJsonDocument::fromJson(FormatDevicesJson(devices).toUtf8())["devices"].toArray();
    ASSERT_EQ(array.size(), 3);
    EXPECT_EQ(array[2]["position"].toInt(), 23);
    EXPECT_EQ(array[2]["name"].toString(), QStringLiteral("联想-TB-X606F"));
    EXPECT_EQ(array[2]["android"].toString(), QStringLiteral("9"));
    EXPECT_EQ(array[1]["state"].toString(), QStringLiteral("unauthorized"));
}

// Position 0 is no number: shown as a dash, with the root ports that Config.ini lacks and what
// is wrong with the layout.
TEST(CliFormat, DevicesWithoutANumberShowADashAndTheUnlistedPorts) {
    QList<TCliDevice> devices(3);
    devices[0].Position = 4;
    devices[0].Serial = QStringLiteral("a");
    devices[0].State = QStringLiteral("device");
    for (int i : {1, 2}) {
        devices[i].Serial = QStringLiteral("n%1").arg(i);
        devices[i].State = QStringLiteral("device");
    }
    const TCliPlaces places{{QStringLiteral("1-4"), QStringLiteral("3-6")},
                            {QStringLiteral("usb1=1 is ambiguous")}};
    const QStringList lines = FormatDevicesText(devices, places).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << qPrintable(lines.join(u'|'));
    EXPECT_EQ(lines[1], QStringLiteral("4    a       device"));
    EXPECT_EQ(lines[2], QStringLiteral("\u2013    n1      device"));
    EXPECT_EQ(lines[4], QStringLiteral("usb1=1 is ambiguous"));
    EXPECT_EQ(lines[5], QStringLiteral("Tablets on root port(s) 1-4, 3-6 have no position: "
                                       "Config.ini [USB] does not list the port."));

    const QJsonDocument json = QJsonDocument::fromJson(FormatDevicesJson(devices, places).toUtf8());
    EXPECT_EQ(json["devices"].toArray()[1].toObject()["position"].toInt(-1), 0);
    EXPECT_EQ(json["unlistedRootPorts"].toArray(), QJsonArray({"1-4", "3-6"}));
    EXPECT_EQ(json["placeProblems"].toArray(), QJsonArray({"usb1=1 is ambiguous"}));
    EXPECT_FALSE(FormatDevicesText(devices).contains(QStringLiteral("root port")));
    EXPECT_EQ(
        QJsonDocument::fromJson(FormatDevicesJson(devices).toUtf8())["unlistedRootPorts"].toArray(),
        QJsonArray());
}

TEST(CliFormat, TasksKeepOneLineEachAndDecideTheExitCode) {
    TCliTask ok;
    ok.File = QStringLiteral("a.apk");
    ok.Name = QStringLiteral("[1] 安装App：[a.apk] 到设备 [Acme-Tab]");
    ok.State = QStringLiteral("完成");
    ok.Result = QStringLiteral("成功");
    ok.Finished = ok.Succeeded = true;
    TCliTask bad = ok;
    bad.Succeeded = false;
    bad.Result = QStringLiteral("失败");
    bad.Reason =
        QStringLiteral("adb: failed to install a.apk:\r\nFailure [INSTALL_FAILED_OLDER_SDK]\n");
    TCliTask running = ok;
    running.Finished = false;
    running.Succeeded = false;

    const QString text = FormatTasksText({ok, bad});
    EXPECT_EQ(text.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(text.contains(
        QStringLiteral("adb: failed to install a.apk: Failure [INSTALL_FAILED_OLDER_SDK]\n")));

    EXPECT_EQ(ExitCodeForTasks({ok, ok}), 0);
    EXPECT_EQ(ExitCodeForTasks({ok, bad}), 1);
    EXPECT_EQ(ExitCodeForTasks({ok, running}), 1);
    EXPECT_EQ(ExitCodeForTasks({}), 1);

    const QJsonObject json =
        QJsonDocument::fromJson(FormatTasksJson(QStringLiteral("install"), {ok, bad}).toUtf8())
            .object();
    EXPECT_EQ(json["command"].toString(), QStringLiteral("install"));
    EXPECT_EQ(json["succeeded"].toInt(), 1);
    EXPECT_EQ(json["failed"].toInt(), 1);
    EXPECT_EQ(json["tasks"][1]["reason"].toString(), bad.Reason);
    EXPECT_FALSE(json["tasks"][1]["succeeded"].toBool());

    EXPECT_EQ(FormatProgress({ok, bad, running}, 6), QStringLiteral("[2/6] finished, 1 failed"));
    EXPECT_EQ(FormatProgress({ok, bad, running}, 1), QStringLiteral("[2/3] finished, 1 failed"));
}

// Tablets finish in any order; the table is in the order of the cart: the job's own failures,
// then the places, those without a number last, each tablet's tasks as it ran them.
TEST(CliFormat, TasksShowInPositionOrderWhateverOrderTheyWereMadeIn) {
    auto task = [](const char *tablet, int position, const char *name) {
        TCliTask t;
        t.Tablet = QString::fromLatin1(tablet);
        t.Serial = t.Tablet;
        t.Position = position;
        t.Name = QString::fromLatin1(name);
        t.Finished = t.Succeeded = true;
        return t;
    };
    const QList<TCliTask> made = {task("k", 0, "k1"),  task("c", 12, "c1"), task("", 0, "gone"),
                                  task("c", 12, "c2"), task("a", 2, "a1"),  task("b", 0, "b1"),
                                  task("a", 2, "a2")};
    const QStringList order = {"gone", "a1", "a2", "c1", "c2", "b1", "k1"};

    QStringList fromJson;
    for (const QJsonValue &t :
         QJsonDocument::fromJson(FormatTasksJson(QStringLiteral("install"), made).toUtf8())
             .object()["tasks"]
             .toArray())
        fromJson.append(t["name"].toString());
    EXPECT_EQ(fromJson, order);

    QStringList fromText;
    const QStringList lines = FormatTasksText(made).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        fromText.append(lines[i].split(u' ', Qt::SkipEmptyParts).first());
    EXPECT_EQ(fromText, order);
}

// A serial is the tablet's own word: whatever it holds, the name stays one file in the folder.
TEST(CliFormat, ScreenshotNamesAreOnePlainFileInTheFolder) {
    struct Case {
        int position;
        QString serial;
        QString name;
    };
    const Case cases[] = {
        {3, QStringLiteral("emulator-5554"), QStringLiteral("3-emulator-5554.png")},
        {0, QStringLiteral("0123456789ABCDEF"), QStringLiteral("none-0123456789ABCDEF.png")},
        {12, QStringLiteral("192.168.1.7:5555"), QStringLiteral("12-192.168.1.7:5555.png")},
        {1, QStringLiteral("../../etc/x"), QStringLiteral("1-_.._.._etc_x.png")},
        {1, QStringLiteral(".hidden"), QStringLiteral("1-_.hidden.png")},
        {2, QStringLiteral("a\nb\x1b[2J\tc\x7f\u0085"), QStringLiteral("2-a_b_[2J_c__.png")},
        {2, QStringLiteral("\u5e73\u677f"), QStringLiteral("2-\u5e73\u677f.png")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial.toStdString());
        EXPECT_EQ(ScreenshotFileName(c.position, c.serial), c.name);
    }
}

TEST(CliFormat, ScreenshotsPrintOneLineEachAndJson) {
    TCliScreenshot saved;
    saved.Position = 4;
    saved.Serial = QStringLiteral("emulator-5554");
    saved.Path = QStringLiteral("/tmp/shots/4-emulator-5554.png");
    saved.Saved = true;
    TCliScreenshot failed;
    failed.Serial = QStringLiteral("bad\x1b]0;x\x07");
    failed.Reason = QStringLiteral("the screen could not be captured");
    const QString text = FormatScreenshotsText({saved, failed});
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << qPrintable(text);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("saved ")));
    EXPECT_TRUE(lines[0].endsWith(saved.Path));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("failed")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\u2013")));
    EXPECT_TRUE(lines[1].endsWith(failed.Reason));
    EXPECT_FALSE(HasRawControl(text));

    const QJsonObject json =
        QJsonDocument::fromJson(FormatScreenshotsJson({saved, failed}).toUtf8()).object();
    EXPECT_EQ(json[QStringLiteral("failed")].toInt(), 1);
    const QJsonArray shots = json[QStringLiteral("screenshots")].toArray();
    ASSERT_EQ(shots.size(), 2);
    EXPECT_EQ(shots[0][QStringLiteral("path")].toString(), saved.Path);
    EXPECT_TRUE(shots[0][QStringLiteral("saved")].toBool());
    EXPECT_EQ(shots[1][QStringLiteral("serial")].toString(), failed.Serial);
    EXPECT_FALSE(shots[1][QStringLiteral("saved")].toBool());
}

TEST(CliTerminal, PasswordFileGivesItsFirstLineAsTyped) {
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QByteArray content;
        bool ok;
        QString password;
    };
    const Case cases[] = {
        {"LF", "slatehub\n", true, "slatehub"},
        {"CR LF and a second line", "slatehub\r\nother\n", true, "slatehub"},
        {"no line end", "slatehub", true, "slatehub"},
        {"blanks are part of it", " pass word \n", true, " pass word "},
        {"BOM and UTF-8",
         "\xEF\xBB\xBF"
         "密码\n",
         true, "密码"},
        {"empty", "", false, ""},
        {"empty first line", "\nslatehub\n", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("pw"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QString password, error, warning;
        EXPECT_EQ(ReadPasswordFile(path, &password, &error, &warning), c.ok);
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(error.isEmpty(), c.ok);
        EXPECT_TRUE(warning.isEmpty());
    }

    const QString open = dir.filePath(QStringLiteral("open"));
    QFile file(open);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther);
    QString password, error, warning;
    EXPECT_TRUE(ReadPasswordFile(open, &password, &error, &warning));
    EXPECT_FALSE(warning.isEmpty());

    EXPECT_FALSE(ReadPasswordFile(dir.filePath(QStringLiteral("missing")), &password, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(CliTerminal, PasswordFileMustBeASmallRegularFile) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(qPrintable(fifo), 0600), 0);
    const QString zero = dir.filePath(QStringLiteral("zero"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString linkedFifo = dir.filePath(QStringLiteral("linked-fifo"));
    ASSERT_TRUE(QFile::link(fifo, linkedFifo));
    const QString large = dir.filePath(QStringLiteral("large"));
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("slatehub\n" + QByteArray(1 << 20, 'x'));
    file.close();
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));

    const std::pair<QString, const char *> cases[] = {
        {fifo, "is not a regular file"}, {linkedFifo, "is not a regular file"},
        {zero, "is not a regular file"}, {large, "is larger than"},
        {folder, "is a folder"},
    };
    for (const auto &[path, cause] : cases) {
        SCOPED_TRACE(qPrintable(path));
        const TChildEnd end = RunInChild([&] {
            QString password, error;
            return !ReadPasswordFile(path, &password, &error) && password.isEmpty() &&
                   error.contains(path) && error.contains(QLatin1String(cause));
        });
        EXPECT_EQ(end, TChildEnd::Passed) << ToString(end);
    }

    // A link to a regular file is the file; the warning is about the file it leads to.
    const QString real = dir.filePath(QStringLiteral("real"));
    QFile realFile(real);
    ASSERT_TRUE(realFile.open(QIODevice::WriteOnly));
    realFile.write("slatehub\n");
    realFile.close();
    realFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(real, link));
    QString password, error, warning;
    EXPECT_TRUE(ReadPasswordFile(link, &password, &error, &warning));
    EXPECT_EQ(password, QStringLiteral("slatehub"));
    EXPECT_TRUE(warning.isEmpty());
}

TEST(CliFormat, ControlCharactersFromOutsideAreShownEscaped) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Tab\x1b[2J\x1b]0;title\x07"),
         QStringLiteral("Tab\\x1b[2J\\x1b]0;title\\x07")},
        {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
        {QString(QChar(0)) + QStringLiteral("\x7f"), QStringLiteral("\\x00\\x7f")},
        {QStringLiteral("\u009b31m\u0085"), QStringLiteral("\\x9b31m\\x85")},
        {QStringLiteral("abc\u202Egpj.exe\u2066\u200F"),
         QStringLiteral("abc\\u202egpj.exe\\u2066\\u200f")},
        // Ordinary texts stay as they are, backslashes and wide characters included.
        {QStringLiteral("联想-TB-X606F \u00e9 C:\\x1b"),
         QStringLiteral("联想-TB-X606F \u00e9 C:\\x1b")},
        {QString(), QString()},
    };
    for (const auto &[raw, shown] : cases) {
        EXPECT_EQ(ShownSafely(raw), shown);
        EXPECT_EQ(ShownSafely(shown), shown); // escaping again changes nothing
    }
    // Messages of several lines keep their breaks, and only those.
    EXPECT_EQ(ShownSafelyByLine(QStringLiteral("a\x1b[2J\r\nb\rc\n\td\n")),
              QStringLiteral("a\\x1b[2J\r\nb\\rc\n\\td\n"));

    // Every text table and line, whatever field the text came in.
    const QString evil = QStringLiteral("X\x1b[31m\u009b\u202E\r\nY");
    QList<TCliDevice> devices(1);
    devices[0].Serial = evil;
    devices[0].State = QStringLiteral("device");
    devices[0].Name = evil;
    devices[0].AndroidVersion = evil;
    devices[0].Storage = evil;
    TCliTask task;
    task.File = task.Name = task.State = task.Result = task.Reason = evil;
    TApkInfo app;
    app.ApkName = app.App.AppName = app.App.PackageName = app.App.Version = app.GroupName = evil;
    TGroupInfo group;
    group.GroupName = evil;
    TFileInfo fileInfo;
    fileInfo.FileName = evil;
    TImportResult imported;
    imported.Path = imported.StoredName = evil;
    imported.Succeeded = true;
    TImportResult refused = imported;
    refused.Succeeded = false;
    refused.Reason = evil;
    const std::pair<const char *, QString> outputs[] = {
        {"devices", FormatDevicesText(devices)},
        {"tasks", FormatTasksText({task})},
        {"apps", FormatAppsText({app})},
        {"groups", FormatGroupsText({group})},
        {"files", FormatFilesText({fileInfo})},
        {"imports", FormatImportsText({imported, refused})},
    };
    for (const auto &[what, text] : outputs) {
        EXPECT_FALSE(HasRawControl(text)) << what << ": " << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("X\\x1b[31m\\x9b\\u202e"))) << what;
    }
    // One line per row still, and the columns after an escaped cell stay aligned.
    const QStringList lines =
        FormatTable({{evil, QStringLiteral("#")}, {QStringLiteral("a"), QStringLiteral("#")}})
            .split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].indexOf(QLatin1Char('#')), lines[1].indexOf(QLatin1Char('#')));
    // A tool's words keep their line breaks as blanks.
    EXPECT_EQ(OneLine(QStringLiteral("Failure\r\n[\x1b[1mX]\n")),
              QStringLiteral("Failure [\\x1b[1mX]"));
}

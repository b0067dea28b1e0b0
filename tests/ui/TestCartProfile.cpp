// The main window against the cart's profile, on simulated tablets through the real adb: the
// tiles' states and tooltips, Tick differing, the inventory's export and a tablet brought to
// the profile when it is plugged in.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "UiTestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Device.h"
#include "device/DeviceRegistry.h"
#include "engine/Engine.h"
#include "sim/testing/SimFixture.h"
#include "sim/testing/TestApk.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"
#include "store/Profiles.h"
#include "ui/DeviceGrid.h"
#include "ui/Login.h"
#include "ui/Main.h"
#include "ui/MainCommands.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

const QString Password = QStringLiteral("cart-7");
const QString Reader = QStringLiteral("org.school.reader");
const QString Game = QStringLiteral("com.game.blocks");
const QByteArray Rules(700, 'r');

void WriteFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(content);
}

int Count(const QStringList &log, const QString &part) {
    return int(std::count_if(log.begin(), log.end(),
                             [&](const QString &line) { return line.contains(part); }));
}

class CartProfile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/xdg")).toUtf8());
        qputenv("TMPDIR", (scratch.path() + QStringLiteral("/tmp")).toUtf8());
        formerCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", (scratch.path() + QStringLiteral("/cache")).toUtf8());
        QDir().mkpath(scratch.path() + QStringLiteral("/tmp"));
        ASSERT_FALSE(CopyDeliveredDb(program.path()).isEmpty());
        QFile::copy(BinDir() + QStringLiteral("Language_EN.ini"),
                    program.path() + QStringLiteral("Language_EN.ini"));
        ASSERT_TRUE(Db.Open(program.path() + QStringLiteral("data/data.db")));
        ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(Password)));
        Db.Close();
    }

    void TearDown() override {
        MainCommands::SetSaveFileHandler({});
        form.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("TMPDIR");
        qputenv("XDG_CACHE_HOME", formerCache);
    }

    // The cart behind root port 1, the window made (its library open) with reader.apk (code
    // 3) and rules.pdf in it, and the cart following "Class 3b": reader at least 3, rules.pdf
    // in the sync folder, the game removed.
    void StartCart(const std::vector<TSimTabletProfile> &tablets, bool applyOnArrival) {
        ASSERT_TRUE(sim.Start(tablets)) << qPrintable(sim.ErrorText());
        sim.WriteUsbTree();
        WriteFile(program.path() + QStringLiteral("Config.ini"),
                  "[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=1\n");
        form = std::make_unique<TFormMain>(program.path());
        const QString apk =
            BuildTestApk(sim.TempDir() + QStringLiteral("apks"), Reader, Reader,
                         QStringLiteral("3.0"), {}, 3, QStringLiteral("reader.apk"));
        ASSERT_FALSE(apk.isEmpty());
        ASSERT_TRUE(Library::ImportApks({apk}, form->AppIconDir).value(0).Succeeded);
        const QString rules = sim.TempDir() + QStringLiteral("files/rules.pdf");
        WriteFile(rules, Rules);
        ASSERT_TRUE(Library::ImportFiles({rules}).value(0).Succeeded);
        const std::optional<TProfileApp> app =
            Profiles::ProfileAppFromLibrary(QStringLiteral("reader.apk"));
        ASSERT_TRUE(app);
        TProfile profile;
        profile.Name = QStringLiteral("Class 3b");
        profile.Apps = {*app};
        profile.Files = {QStringLiteral("rules.pdf")};
        profile.Remove = {Game};
        QString reason;
        ASSERT_TRUE(Profiles::CreateProfile(profile, &reason)) << qPrintable(reason);
        ASSERT_TRUE(
            Profiles::SetCartProfile({form->Cart()->Name(), profile.Name, applyOnArrival}, &reason))
            << qPrintable(reason);

        bool loggedIn = false;
        QTimer::singleShot(0, [&loggedIn] {
            auto poll = std::make_shared<std::function<void()>>();
            *poll = [poll, &loggedIn] {
                auto *login = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
                if (!login) {
                    QTimer::singleShot(10, *poll);
                    return;
                }
                login->EditPassword->setText(Password);
                QTest::keyClick(login->EditPassword, Qt::Key_Return);
                loggedIn = true;
            };
            (*poll)();
        });
        form->show();
        ASSERT_TRUE(WaitFor([&] { return loggedIn && !QApplication::activeModalWidget(); }));
    }

    // A tablet holding what the profile asks for.
    static TSimTabletProfile Matching() {
        TSimTabletProfile tablet;
        tablet.Packages = {Reader};
        tablet.VersionCodes = {{Reader, 3}};
        return tablet;
    }
    void GiveRules(int index) {
        WriteFile(sim.SdcardDir(index) + SyncName + QStringLiteral("/rules.pdf"), Rules);
    }

    int Row(int index) const { return RowOfSerial(*form->DeviceModel, sim.Serial(index)); }
    QString State(int index) const {
        const int row = Row(index);
        return row < 0 ? QString()
                       : form->DeviceModel->index(row)
                             .data(TDeviceGridModel::ProfileStateRole)
                             .toString();
    }
    QString Tooltip(int index) const {
        return form->DeviceModel->index(Row(index)).data(Qt::ToolTipRole).toString();
    }

    QTemporaryDir scratch;
    QByteArray formerCache;
    TTempProgramDir program;
    TSimFixture sim;
    TMessageRecorder messages;
    std::unique_ptr<TFormMain> form;
};

// Read against the profile with the switch off: each tile says how it stands and the ones
// that differ say why; they are ticked apart, exported, and a job on one ends with its tile
// read again.
TEST_F(CartProfile, TilesTellHowEachTabletStandsTickDifferingAndExport) {
    std::vector<TSimTabletProfile> tablets = {TSimTabletProfile(), Matching(), Matching()};
    tablets[2].Packages = {Reader, Game};
    tablets[2].VersionCodes = {{Reader, 2}, {Game, 7}};
    ASSERT_NO_FATAL_FAILURE(StartCart(tablets, false));
    GiveRules(1);
    GiveRules(2);
    ASSERT_TRUE(WaitFor(
        [&] {
            return State(0) == ProfileStates::Differs && State(1) == ProfileStates::Matches &&
                   State(2) == ProfileStates::Differs;
        },
        std::chrono::seconds(60)))
        << qPrintable(State(0) + u' ' + State(1) + u' ' + State(2));
    const auto lang = TTavLanguage::Current();
    const QString empty = Tooltip(0);
    EXPECT_TRUE(empty.contains(lang->PROFILE_TILE_DIFFERS())) << qPrintable(empty);
    EXPECT_TRUE(empty.contains(Reader + QStringLiteral(": not installed"))) << qPrintable(empty);
    EXPECT_TRUE(empty.contains(QStringLiteral("rules.pdf is missing"))) << qPrintable(empty);
    const QString older = Tooltip(2);
    EXPECT_TRUE(older.contains(Reader + QStringLiteral(": version 2 is older than 3")))
        << qPrintable(older);
    EXPECT_TRUE(older.contains(Game + QStringLiteral(": on the list to remove")));
    EXPECT_EQ(Tooltip(1), sim.Serial(1) + u'\n' + lang->PROFILE_TILE_MATCHES());
    EXPECT_TRUE(
        form->DeviceModel->index(Row(1)).data(TDeviceGridModel::ProfileTextRole).toString() ==
        lang->PROFILE_TILE_MATCHES());
    // No command was given: nothing was installed anywhere.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Count(sim.Tablet(i).ShellLog(), QStringLiteral("pm 'install'")), 0) << i;

    form->ActionTickDiffering->trigger();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->DeviceModel->Ticked(Row(i)), i != 1) << i;

    // The export: one row per tablet in the grid's order, position, serial and cart first,
    // a column per package of the cart.
    const QString csvPath = scratch.path() + QStringLiteral("/cart.csv");
    MainCommands::SetSaveFileHandler(
        [csvPath](const QString &, const QString &) { return csvPath; });
    form->ActionExportInventory->trigger();
    ASSERT_TRUE(WaitFor([&] { return !messages.Texts().isEmpty(); }));
    EXPECT_TRUE(messages.Texts().last().contains(csvPath)) << qPrintable(messages.Texts().last());
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n"))) << qPrintable(text);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeLast();
    ASSERT_EQ(lines.size(), 4) << qPrintable(text);
    EXPECT_EQ(lines[0], QStringLiteral("position,serial,cart,%1,%2").arg(Game, Reader));
    QStringList expected;
    for (int row = 0; row < form->DeviceModel->rowCount(); ++row) {
        const QString serial = form->DeviceModel->Serial(row);
        if (serial.isEmpty())
            continue; // an empty place of the cart
        const int index = serial == sim.Serial(0) ? 0 : (serial == sim.Serial(1) ? 1 : 2);
        const QStringList codes[] = {{QString(), QString()},
                                     {QString(), QStringLiteral("3")},
                                     {QStringLiteral("7"), QStringLiteral("2")}};
        expected.append(QStringLiteral("%1,%2,%3,%4,%5")
                            .arg(QString::number(form->DeviceModel->Position(row)), serial,
                                 form->Cart()->Name(), codes[index][0], codes[index][1]));
    }
    EXPECT_EQ(lines.mid(1), expected);

    // A job on the outdated tablet, as any job of the window: its end reads the tablet again.
    const TDeviceInfoPtr third = form->Device()->FindBySerial(sim.Serial(2));
    ASSERT_TRUE(third);
    TEngine &engine = *form->Engine();
    engine.Start(
        *form->Cart(),
        engine.Plan(*form->Cart(), {TJobKind::Install, {QStringLiteral("reader.apk")}}, {third}));
    ASSERT_TRUE(WaitFor(
        [&] {
            return State(2) == ProfileStates::Differs && !third->InJob &&
                   !Tooltip(2).contains(QStringLiteral("older"));
        },
        std::chrono::seconds(60)))
        << qPrintable(Tooltip(2));
    EXPECT_TRUE(Tooltip(2).contains(Game + QStringLiteral(": on the list to remove")));
    engine.Start(*form->Cart(), engine.Plan(*form->Cart(), {TJobKind::Uninstall, {Game}}, {third}));
    ASSERT_TRUE(
        WaitFor([&] { return State(2) == ProfileStates::Matches; }, std::chrono::seconds(60)))
        << qPrintable(Tooltip(2));
    form->ActionTickDiffering->trigger();
    EXPECT_EQ(form->DeviceModel->CountTicked(), 1);
    EXPECT_TRUE(form->DeviceModel->Ticked(Row(0)));
}

// With the switch on, a tablet that comes is brought to the profile without a command, with
// only what it lacks; a matching one gets nothing, and one that was there is left alone.
TEST_F(CartProfile, TabletPluggedInWithTheSwitchOnConvergesUnasked) {
    ASSERT_NO_FATAL_FAILURE(StartCart({TSimTabletProfile(), Matching()}, true));
    GiveRules(1);
    QSet<QString> seen;
    ASSERT_TRUE(WaitFor(
        [&] {
            seen.insert(State(0));
            return State(0) == ProfileStates::Matches && State(1) == ProfileStates::Matches;
        },
        std::chrono::seconds(60)))
        << qPrintable(State(0) + u' ' + State(1));
    EXPECT_TRUE(seen.contains(ProfileStates::Applying));
    EXPECT_TRUE(sim.Tablet(0).InstalledPackages().contains(Reader));
    EXPECT_EQ(Count(sim.Tablet(0).ShellLog(), QStringLiteral("pm 'install'")), 1);
    EXPECT_TRUE(QFile::exists(sim.SdcardDir(0) + SyncName + QStringLiteral("/rules.pdf")));
    const QStringList untouched = sim.Tablet(1).ShellLog();
    EXPECT_EQ(Count(untouched, QStringLiteral("pm 'install'")) +
                  Count(untouched, QStringLiteral("mkdir")),
              0)
        << qPrintable(untouched.join(u'\n'));

    // Pulled, changed while away, plugged back: a new transport, read and mended.
    const QString formerKey = form->DeviceModel->Key(Row(1));
    sim.Tablet(1).Unplug();
    ASSERT_TRUE(WaitFor([&] { return Row(1) < 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(QFile::remove(sim.SdcardDir(1) + SyncName + QStringLiteral("/rules.pdf")));
    sim.Tablet(0).ClearShellLog();
    sim.Tablet(1).ClearShellLog();
    seen.clear();
    sim.Tablet(1).Plug();
    ASSERT_TRUE(WaitFor(
        [&] {
            seen.insert(State(1));
            return Row(1) >= 0 && form->DeviceModel->Key(Row(1)) != formerKey &&
                   State(1) == ProfileStates::Matches && seen.contains(ProfileStates::Applying);
        },
        std::chrono::seconds(60)))
        << qPrintable(State(1));
    EXPECT_TRUE(QFile::exists(sim.SdcardDir(1) + SyncName + QStringLiteral("/rules.pdf")));
    const QStringList mended = sim.Tablet(1).ShellLog();
    EXPECT_EQ(Count(mended, QStringLiteral("pm 'install'")), 0) << qPrintable(mended.join(u'\n'));
    // The tablet that stayed was not asked again, let alone given anything.
    const QStringList stayed = sim.Tablet(0).ShellLog();
    EXPECT_EQ(Count(stayed, QStringLiteral("pm 'install'")) + Count(stayed, QStringLiteral("pm")),
              0)
        << qPrintable(stayed.join(u'\n'));
}

} // namespace

// Engines and their carts against simulated tablets, through the real adb.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavLanguage.h"
#include "engine/Engine.h"
#include "sim/testing/SimFixture.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

TEngineOptions OptionsFor(const TTempProgramDir &program, const TSimFixture &sim) {
    TEngineOptions options;
    options.ProgramFolder = program.path();
    options.MakeFolders = false;
    options.AdbPort = QString::number(sim.ServerPort());
    return options;
}

QSet<QString> SerialsOf(const TDeviceList &tablets) {
    QSet<QString> serials;
    for (const TDeviceInfoPtr &tablet : tablets)
        serials.insert(tablet->Serial);
    return serials;
}

QSet<QString> SerialsOf(const TSimFixture &sim) {
    QSet<QString> serials;
    for (int i = 0; i < sim.Count(); ++i)
        serials.insert(sim.Serial(i));
    return serials;
}

} // namespace

// Two carts, each behind an adb server of its own, driven from one process by two engines:
// neither sees the other's tablets, and each job's tasks stay in its own cart's log.
TEST(Engine, TwoEnginesOnTwoCartsKeepTheirTabletsAndTasksApart) {
    TTempProgramDir program;
    TSimFixture first;
    ASSERT_TRUE(first.Start(2)) << qPrintable(first.ErrorText());
    TSimFixture second;
    ASSERT_TRUE(second.Start(3)) << qPrintable(second.ErrorText());
    ASSERT_NE(first.ServerPort(), second.ServerPort());

    TEngine one(OptionsFor(program, first));
    TEngine two(OptionsFor(program, second));
    ASSERT_TRUE(one.Error().isEmpty()) << qPrintable(one.Error());
    const TCartListing oneTablets = one.LocalCart().ListOnce();
    const TCartListing twoTablets = two.LocalCart().ListOnce();
    ASSERT_TRUE(oneTablets.Listed && twoTablets.Listed);
    EXPECT_EQ(SerialsOf(oneTablets.Tablets), SerialsOf(first));
    EXPECT_EQ(SerialsOf(twoTablets.Tablets), SerialsOf(second));
    for (const TDeviceInfoPtr &tablet : oneTablets.Tablets)
        EXPECT_EQ(tablet->Server.Port, QString::number(first.ServerPort()));

    // The same job on both carts at once.
    const TJobChoice recycle{TJobKind::Recycle, {}};
    one.Start(one.LocalCart(), one.Plan(one.LocalCart(), recycle, oneTablets.Tablets));
    two.Start(two.LocalCart(), two.Plan(two.LocalCart(), recycle, twoTablets.Tablets));
    ASSERT_TRUE(one.Jobs().Wait(std::chrono::seconds(60)));
    ASSERT_TRUE(two.Jobs().Wait(std::chrono::seconds(60)));

    const auto check = [](const TEngine &engine, const TSimFixture &sim) {
        const QList<TTaskInfo> tasks = engine.LocalCart().Tasks()->Copy();
        ASSERT_EQ(tasks.size(), sim.Count());
        QSet<QString> serials;
        for (const TTaskInfo &task : tasks) {
            EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskReason);
            serials.insert(task.Serial);
        }
        EXPECT_EQ(serials, SerialsOf(sim));
    };
    check(one, first);
    check(two, second);
    for (TSimFixture *sim : {&first, &second})
        for (int i = 0; i < sim->Count(); ++i)
            EXPECT_EQ(sim->Tablet(i).ShellLog().filter(QStringLiteral("rm ")).size(), 1) << i;
}

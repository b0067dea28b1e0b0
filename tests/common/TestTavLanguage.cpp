#include "../support/ChildRun.h"
#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavLanguage.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <vector>

namespace {

struct TEntry {
    QString (TTavLanguage::*getter)() const;
    QString section, key, text;
};

const std::vector<TEntry> &Entries() {
    static const std::vector<TEntry> entries = {
#define SLATEHUB_ENTRY(section, key, text)                                                         \
    {&TTavLanguage::section##_##key, QStringLiteral(#section), QStringLiteral(#key),               \
     QStringLiteral(text)},
        SLATEHUB_LANGUAGE_ENTRIES(SLATEHUB_ENTRY)
#undef SLATEHUB_ENTRY
    };
    return entries;
}

void WriteText(const QString &path, const QString &text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QStringList Placeholders(const QString &text) {
    QStringList found;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("%[ds]")).globalMatch(text);
    while (it.hasNext())
        found.append(it.next().captured());
    return found;
}

class LanguageTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString programDir = dir.path() + QLatin1Char('/');
    TTavLanguage language{programDir};

    void WriteLanguageFile(const QString &code, const QString &text) {
        WriteText(programDir + QStringLiteral("Language_") + code + QStringLiteral(".ini"), text);
    }
};

} // namespace

TEST(LanguageEntries, AreUniqueAndTheGettersGiveTheBuiltInTexts) {
    ASSERT_EQ(Entries().size(), 350u);
    QSet<QString> names;
    QTemporaryDir empty;
    TTavLanguage language(empty.path() + QLatin1Char('/'));
    for (const QString &code : {QString(), QStringLiteral("CN"), QStringLiteral("EN")}) {
        if (!code.isNull())
            language.SetLanguage(code);
        for (const TEntry &entry : Entries()) {
            names.insert(entry.section + QLatin1Char('.') + entry.key);
            EXPECT_EQ((language.*entry.getter)(), entry.text) << entry.key.toStdString();
        }
    }
    EXPECT_EQ(names.size(), 350);
}

TEST_F(LanguageTest, FilePathFollowsTheCode) {
    EXPECT_EQ(language.LanguageFile(), QString());
    language.SetLanguage(QStringLiteral("EN"));
    EXPECT_EQ(language.LanguageFile(), programDir + QStringLiteral("Language_EN.ini"));
}

TEST_F(LanguageTest, PartialFileMixesTranslatedAndBuiltInTexts) {
    WriteLanguageFile(QStringLiteral("EN"), QStringLiteral("[MAIN]\nTITLE=Tablet manager\n"));
    language.SetLanguage(QStringLiteral("EN"));
    EXPECT_EQ(language.MAIN_TITLE(), QStringLiteral("Tablet manager"));
    EXPECT_EQ(language.LOGIN_TITLE(), QStringLiteral("Slatehub"));
    EXPECT_EQ(language.MAIN_TASK_HINT(), QStringLiteral("在这里查看详细信息"));
    language.SetLanguage(QStringLiteral("CN"));
    EXPECT_EQ(language.MAIN_TITLE(), QStringLiteral("Slatehub"));
}

TEST_F(LanguageTest, EmptyValuesLowerCaseNamesAndChangesOnDisk) {
    WriteLanguageFile(QStringLiteral("EN"), QStringLiteral("[main]\n"
                                                           "task_hint = \"Look here\"\n"
                                                           "not_detected_device=\n"));
    language.SetLanguage(QStringLiteral("EN"));
    EXPECT_EQ(language.MAIN_TASK_HINT(), QStringLiteral("Look here"));
    EXPECT_EQ(language.MAIN_NOT_DETECTED_DEVICE(), QString()); // empty, not the default
    EXPECT_EQ(
        language.ReadText(QStringLiteral("MAIN"), QStringLiteral("NONE"), QStringLiteral("d")),
        QStringLiteral("d"));

    // The next lookup reads the changed file.
    WriteLanguageFile(QStringLiteral("EN"), QStringLiteral("[MAIN]\nTASK_HINT=Details here\n"));
    EXPECT_EQ(language.MAIN_TASK_HINT(), QStringLiteral("Details here"));
    EXPECT_EQ(language.MAIN_NOT_DETECTED_DEVICE(), QStringLiteral("没检测到平板"));
    // Also one of the same size put in its place, as an editor saves it.
    const QString path = programDir + QStringLiteral("Language_EN.ini");
    WriteText(path + QStringLiteral(".new"), QStringLiteral("[MAIN]\nTASK_HINT=Details HERE\n"));
    ASSERT_EQ(std::rename(qPrintable(path + QStringLiteral(".new")), qPrintable(path)), 0);
    EXPECT_EQ(language.MAIN_TASK_HINT(), QStringLiteral("Details HERE"));
}

TEST_F(LanguageTest, CodeInOtherCaseFindsTheFile) {
    WriteLanguageFile(QStringLiteral("EN"), QStringLiteral("[MAIN]\nTITLE=English\n"));
    language.SetLanguage(QStringLiteral("en"));
    EXPECT_EQ(language.MAIN_TITLE(), QStringLiteral("English"));
    language.SetLanguage(QStringLiteral("FR"));
    EXPECT_EQ(language.MAIN_TITLE(), QStringLiteral("Slatehub"));
}

TEST_F(LanguageTest, UnreadableFileGivesTheBuiltInTexts) {
    // A folder where the file should be, and a file of binary noise.
    QDir().mkpath(programDir + QStringLiteral("Language_XX.ini"));
    language.SetLanguage(QStringLiteral("XX"));
    EXPECT_EQ(language.SYSTEM_TASK_STATE_FINISHED(), QStringLiteral("任务完成"));
    QFile noise(programDir + QStringLiteral("Language_YY.ini"));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    noise.write(QByteArray("\x00\xFF\xFE\x80[\x01", 6));
    noise.close();
    language.SetLanguage(QStringLiteral("YY"));
    EXPECT_EQ(language.SYSTEM_TASK_STATE_FINISHED(), QStringLiteral("任务完成"));
}

int diagnosticCount = 0;

void CountDiagnostic(QtMsgType, const QMessageLogContext &, const QString &) {
    ++diagnosticCount;
}

TEST_F(LanguageTest, FifoOrDeviceInPlaceOfTheFileGivesTheBuiltInTexts) {
    ASSERT_EQ(mkfifo(qPrintable(programDir + QStringLiteral("Language_EN.ini")), 0600), 0);
    ASSERT_TRUE(
        QFile::link(QStringLiteral("/dev/zero"), programDir + QStringLiteral("Language_ZZ.ini")));
    for (const QString &code : {QStringLiteral("EN"), QStringLiteral("ZZ")}) {
        SCOPED_TRACE(qPrintable(code));
        language.SetLanguage(code);
        const TChildEnd end = RunInChild([&] {
            diagnosticCount = 0;
            const QtMessageHandler former = qInstallMessageHandler(CountDiagnostic);
            bool builtIn = true;
            for (const TEntry &entry : Entries())
                builtIn = builtIn && (language.*entry.getter)() == entry.text;
            qInstallMessageHandler(former);
            // Every text is looked up anew, but the file is reported once.
            return builtIn && diagnosticCount == 1;
        });
        EXPECT_EQ(end, TChildEnd::Passed) << ToString(end);
    }
}

TEST(LanguageFileEN, TranslatesEveryEntryWithTheSamePlaceholders) {
    // The file the build puts beside the program.
    TTavLanguage language(BinDir());
    language.SetLanguage(QStringLiteral("EN"));
    ASSERT_TRUE(QFile::exists(language.LanguageFile()));
    const QString missing = QStringLiteral("\x01missing");
    for (const TEntry &entry : Entries()) {
        SCOPED_TRACE((entry.section + QLatin1Char('.') + entry.key).toStdString());
        const QString text = language.ReadText(entry.section, entry.key, missing);
        EXPECT_NE(text, missing);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_EQ(Placeholders(text), Placeholders(entry.text));
        EXPECT_EQ((language.*entry.getter)(), text);
        // English throughout, no Chinese left over.
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))))
            << text.toStdString();
    }
    EXPECT_EQ(language.MAIN_SELECT_DEVICE_COUNT(), QStringLiteral("%d tablets selected"));
}

TEST(LanguageCurrent, NeverNullAndReplaceable) {
    const std::shared_ptr<TTavLanguage> builtIn = TTavLanguage::Current();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->SYSTEM_TASK_RESULT_SUCCESSED(), QStringLiteral("成功"));

    QTemporaryDir dir;
    WriteText(dir.filePath(QStringLiteral("Language_EN.ini")),
              QStringLiteral("[SYSTEM]\nTASK_RESULT_SUCCESSED=Succeeded\n"));
    auto english = std::make_shared<TTavLanguage>(dir.path() + QLatin1Char('/'));
    english->SetLanguage(QStringLiteral("EN"));
    TTavLanguage::SetCurrent(english);
    EXPECT_EQ(TTavLanguage::Current(), english);

    // A worker that holds the catalogue keeps a working one after the program lets go.
    const std::shared_ptr<TTavLanguage> held = TTavLanguage::Current();
    english.reset();
    TTavLanguage::SetCurrent(nullptr);
    EXPECT_EQ(held->SYSTEM_TASK_RESULT_SUCCESSED(), QStringLiteral("Succeeded"));
    ASSERT_NE(TTavLanguage::Current(), nullptr);
    EXPECT_EQ(TTavLanguage::Current()->SYSTEM_TASK_RESULT_SUCCESSED(), QStringLiteral("成功"));
}

TEST(LanguageFormat, FillsPlaceholdersInOrderAndNeverMore) {
    struct TCase {
        const char *format;
        QStringList args;
        const char *expected;
    };
    const TCase cases[] = {
        {"安装App：[%s] 到设备 [%s]", {"game.apk", "Tab A"}, "安装App：[game.apk] 到设备 [Tab A]"},
        {"Position %d", {"3"}, "Position 3"},
        {"已选%d个", {"12"}, "已选12个"},
        {"100%% of [%s]", {"x"}, "100% of [x]"},
        // A language file with fewer or more placeholders than the code gives arguments.
        {"[%s] [%s] [%s]", {"a"}, "[a] [] []"},
        {"no placeholder", {"a", "b"}, "no placeholder"},
        // Other printf directives are plain text: the file cannot make us read memory.
        {"%n%x%p tail %", {"a"}, "%n%x%p tail %"},
        {"%s", {"%s%d"}, "%s%d"},
        {"", {}, ""},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(TTavLanguage::Format(QString::fromUtf8(c.format), c.args),
                  QString::fromUtf8(c.expected))
            << c.format;
}

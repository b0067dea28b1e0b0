// The Qt message box the windows show through ShowMessageBox.

#include "../support/PrintQt.h"
#include "UiTestSupport.h"
#include "ui/WidgetHandlers.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct TSeen {
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    QString Caption, Text;
};

// Shows the box and ends it with act once it is up; what it showed goes to seen.
TAnswer ShowAndEnd(TMessageKind kind, std::function<void(QMessageBox *)> act, TSeen *seen) {
    AnswerModal([act, seen](QWidget *window) {
        auto *box = qobject_cast<QMessageBox *>(window);
        ASSERT_NE(box, nullptr);
        *seen = {box->icon(), box->standardButtons(), box->windowTitle(), box->text()};
        act(box);
    });
    return ShowQtMessageBox(QStringLiteral("Slatehub"), QStringLiteral("Go on?"), kind);
}

void Click(QMessageBox *box, QMessageBox::StandardButton which) {
    box->button(which)->click();
}

} // namespace

TEST(QtMessageBox, NoticeAndQuestionButtonsAndTheirAnswers) {
    using B = QMessageBox;
    struct TCase {
        const char *Name;
        TMessageKind Kind;
        std::function<void(QMessageBox *)> Act;
        TAnswer Answer;
    };
    const auto key = [](Qt::Key k) { return [k](QMessageBox *box) { QTest::keyClick(box, k); }; };
    const std::vector<TCase> cases = {
        {"notice OK", TMessageKind::Notice, [](B *box) { Click(box, B::Ok); }, TAnswer::Ok},
        {"notice Esc", TMessageKind::Notice, key(Qt::Key_Escape), TAnswer::Ok},
        {"question Yes", TMessageKind::Question, [](B *box) { Click(box, B::Yes); }, TAnswer::Yes},
        {"question No", TMessageKind::Question, [](B *box) { Click(box, B::No); }, TAnswer::No},
        {"question Enter", TMessageKind::Question, key(Qt::Key_Return), TAnswer::Yes},
        {"question Esc", TMessageKind::Question, key(Qt::Key_Escape), TAnswer::No},
        {"question closed", TMessageKind::Question, [](B *box) { box->close(); }, TAnswer::No},
        // Before removing work Enter is the safe answer.
        {"cautious Enter", TMessageKind::CautiousQuestion, key(Qt::Key_Return), TAnswer::No},
        {"cautious Yes", TMessageKind::CautiousQuestion, [](B *box) { Click(box, B::Yes); },
         TAnswer::Yes},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TSeen seen;
        EXPECT_EQ(ShowAndEnd(c.Kind, c.Act, &seen), c.Answer);
        const bool question = c.Kind != TMessageKind::Notice;
        EXPECT_EQ(seen.Icon, question ? B::Question : B::Information);
        EXPECT_EQ(seen.Buttons, question ? B::Yes | B::No : B::StandardButtons(B::Ok));
        EXPECT_EQ(seen.Caption, QStringLiteral("Slatehub"));
        EXPECT_EQ(seen.Text, QStringLiteral("Go on?"));
    }
}

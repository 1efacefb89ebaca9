/*
 * Checks that questions asked through the installed dialogs are raised on the GUI thread, that
 * real boxes report the button pressed, and that unattended ones answer by themselves. The fixture
 * puts in the GUI dialogs before each test and restores the previous ones after it. Tests either
 * queue an answer and read the record of raised boxes, or open a real modal box, which a timer
 * armed beforehand must close from inside the box's own event loop.
 */
#include "tests/window/window_fixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

namespace brenvik::testing {
namespace {

using window::BoxKind;
using window::MessageBoxes;

class MessageBoxesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_app();
        MessageBoxes::reset_for_tests();
        previous_ = set_dialogs(window::make_gui_dialogs());
    }
    void TearDown() override {
        set_dialogs(previous_);
        MessageBoxes::reset_for_tests();
    }
    std::shared_ptr<Dialogs> previous_;
};

TEST_F(MessageBoxesTest, question_from_another_thread_is_raised_on_the_gui_thread_and_waited_for) {
    MessageBoxes::set_next_answer(Answer::Yes);
    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = dialogs()->ask_yes_no("Update Available", "Install it?") ? 1 : 0; });
    // Waiting here keeps the GUI thread's event loop running, so the question can be raised on it.
    // Joining straight away would block the very thread the asker waits for. The initial -1 means
    // no answer yet, since both replies are 0 or more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer >= 0; }, 5000));
    asker.join();
    EXPECT_EQ(answer, 1);
    const auto raised = MessageBoxes::take_raised();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].kind, BoxKind::YesNo);
    EXPECT_EQ(raised[0].title, "Update Available");
    EXPECT_TRUE(raised[0].on_gui_thread);
}

TEST_F(MessageBoxesTest, real_question_box_has_cancel_as_default_and_escape_cancels) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool cancel_is_default = false;
    // Armed before the call below, which does not return until the box is closed.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        cancel_is_default = static_cast<QAbstractButton*>(box->defaultButton()) == box->button(QMessageBox::Cancel);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(MessageBoxes::yes_no_cancel("Quit or Minimize", "Really?"), Answer::Cancel);
    EXPECT_EQ(title, "Quit or Minimize");
    EXPECT_EQ(text, "Really?");
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_TRUE(cancel_is_default);
}

TEST_F(MessageBoxesTest, real_box_reports_the_button_pressed) {
    QTimer::singleShot(50, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(MessageBoxes::yes_no_cancel("t", "x"), Answer::No);
}

TEST_F(MessageBoxesTest, unattended_boxes_take_their_safe_default) {
    MessageBoxes::set_unattended(true);
    EXPECT_EQ(MessageBoxes::info("a", "b"), Answer::Ok);
    EXPECT_FALSE(MessageBoxes::yes_no("a", "b"));
    EXPECT_EQ(MessageBoxes::yes_no_cancel("a", "b"), Answer::Cancel);
    EXPECT_TRUE(MessageBoxes::choose_folder().isEmpty());
    // Each of the four calls above leaves a record, the folder chooser included.
    EXPECT_EQ(MessageBoxes::take_raised().size(), 4u);
}

}  // namespace
}  // namespace brenvik::testing

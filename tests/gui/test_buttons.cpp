// The window's push buttons as a keyboard user and a screen reader meet them: Enter, which
// clicks the default button Send, is the key of Send's press action (not of its focus
// action), and the focus on Send shows apart from the look of the default button.
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QKeySequence>
#include <QPushButton>

#include "tests/gui/program_fixture.h"

namespace {

using ButtonTest = ProgramTest;

TEST_F(ButtonTest, EnterIsTheKeyOfSendsPressAction) {
    Start();
    QWidget* const send = vcl::NativeWidget(*FormTolvane->Button_Send);
    QAccessibleInterface* const button = QAccessible::queryAccessibleInterface(send);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Send"));
    EXPECT_TRUE(button->state().defaultButton);
    // A key given to no action is what the bus gives for every action without one.
    EXPECT_EQ(button->text(QAccessible::Accelerator), QString());
    QAccessibleActionInterface* const actions = button->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
              QStringList{QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText)});
    EXPECT_TRUE(actions->keyBindingsForAction(QAccessibleActionInterface::setFocusAction())
                    .isEmpty());

    // Another button has no key; its press action clicks it.
    QAccessibleInterface* const open =
        QAccessible::queryAccessibleInterface(vcl::NativeWidget(*FormTolvane->ButtonOpen));
    EXPECT_TRUE(open->actionInterface()
                    ->keyBindingsForAction(QAccessibleActionInterface::pressAction())
                    .isEmpty());
    EXPECT_EQ(open->text(QAccessible::Name), QStringLiteral("Close"));
    open->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(PumpUntil([] { return !ComPort->Connected(); }));
    EXPECT_EQ(open->text(QAccessible::Name), QStringLiteral("Open"));
}

TEST_F(ButtonTest, TheFocusOnTheDefaultButtonShows) {
    Start();
    QWidget* const window = vcl::NativeWindow(*FormTolvane);
    QApplication::setActiveWindow(window);
    auto* const send = static_cast<QPushButton*>(vcl::NativeWidget(*FormTolvane->Button_Send));
    ASSERT_TRUE(send->isDefault());
    vcl::NativeWidget(*FormTolvane->Edit_Data)->setFocus();
    ASSERT_FALSE(send->hasFocus());
    const QImage unfocused = send->grab().toImage();
    send->setFocus();
    ASSERT_TRUE(send->hasFocus());
    const QImage focused = send->grab().toImage();
    ASSERT_EQ(focused.size(), unfocused.size());
    // Inside the frame, around the caption: the focus rectangle is drawn there, dotted.
    int differ = 0;
    for (int y = 3; y < focused.height() - 3; ++y)
        for (int x = 3; x < focused.width() - 3; ++x)
            differ += focused.pixel(x, y) != unfocused.pixel(x, y);
    EXPECT_GT(differ, 2 * focused.height())
        << "the focused default button looks as it does unfocused";
}

} // namespace

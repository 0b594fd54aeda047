// The windows without a font of their own in the layout, the setup dialog and the error box,
// show in a proportional sans face whatever the machine's default face is. Also run with a
// fontconfig whose sans-serif is a monospace face (monospace_default.conf).
#include <functional>
#include <vector>

#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "tests/gui/program_fixture.h"

namespace {

using namespace Qt::StringLiterals;

struct TShownFont {
    QString Where;
    QString Family;
    bool FixedPitch = false;
};

// The faces the labels of a window are drawn in, as the font system resolved them.
void Collect(const QWidget& Window, const QString& Where, std::vector<TShownFont>& Fonts) {
    for (const QLabel* label : Window.findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        const QFontInfo info(label->font());
        Fonts.push_back({Where + u": "_s + label->text(), info.family(), info.fixedPitch()});
    }
}

using FontTest = ProgramTest;

TEST_F(FontTest, TheSetupDialogAndTheErrorBoxShowAProportionalSansFace) {
    if (!qEnvironmentVariableIsEmpty("FONTCONFIG_FILE")) {
        // The machine this run stands for: its default face is a monospace one.
        ASSERT_TRUE(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).fixedPitch());
    }
    realErrorBoxes = true;
    std::vector<TShownFont> fonts;
    std::function<void()> watchBox = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Collect(*box, u"error box"_s, fonts);
            box->button(QMessageBox::Ok)->click();
            return;
        }
        QTimer::singleShot(10, watchBox);
    };
    QTimer::singleShot(0, watchBox);
    Start(/*WithCard=*/false);

    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            Collect(*dialog, u"setup dialog"_s, fonts);
            dialog->reject();
        }
    });
    FormTolvane->Button_Settings->Click();

    ASSERT_GE(fonts.size(), 2u);
    bool box = false, dialog = false;
    for (const TShownFont& font : fonts) {
        SCOPED_TRACE(font.Where.toStdString() + " in " + font.Family.toStdString());
        box |= font.Where.startsWith(u"error box"_s);
        dialog |= font.Where.startsWith(u"setup dialog"_s);
        EXPECT_FALSE(font.FixedPitch);
        EXPECT_TRUE(font.Family.contains(u"Sans"_s) || font.Family == u"Arial"_s);
    }
    EXPECT_TRUE(box);
    EXPECT_TRUE(dialog);
}

} // namespace

// The push button of the forms on Qt (TButton). It keeps its caption itself rather than in
// QAbstractButton's text: a change of it then reaches a screen reader as AT-SPI defines the
// name-change event, with the new name (Qt 6.4's bridge sends the object there instead, and
// a reader speaks that). It serves the accessibility bus itself too, so that Enter, which
// clicks the window's default button, is the key of its press action, and it draws the focus
// apart from the style's frame for the default button, which looks the same in Fusion.
#pragma once

#include <QPushButton>
#include <QString>

namespace vcl {

class TButtonWidget : public QPushButton {
    Q_OBJECT

public:
    explicit TButtonWidget(QWidget* Parent);

    // The caption as drawn; "&" marks the mnemonic, as on Windows.
    const QString& Caption() const noexcept { return caption_; }
    // Draws the new caption and tells a screen reader the button's new name.
    void SetCaption(const QString& Value);

protected:
    void initStyleOption(QStyleOptionButton* Option) const override;
    void paintEvent(QPaintEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    QString caption_;
};

} // namespace vcl

#pragma once

#include "popup/CardPalette.h"

#include <QAbstractButton>

namespace lexiward {

/** A button drawn in one of the card's styles: Accept (large or small), Revise, or an icon. */
class CardButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { accept, acceptSmall, revise, icon, glyph };

    CardButton(Style style, const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] Style style() const { return m_style; }
    /** The Revise button's on state (the instruction row is open). */
    void setOn(bool on);
    [[nodiscard]] bool isOn() const { return m_on; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    /** Return presses the button, as Space does. */
    void keyPressEvent(QKeyEvent* event) override;

private:
    Style m_style;
    card::Text m_text;
    bool m_on = false;
    bool m_keyboardFocus = false;  // the focus ring shows only for focus that came from the keyboard
};

/** One tone tab: its title, with a teal bar under it when selected. */
class TabButton final : public QAbstractButton {
    Q_OBJECT
public:
    TabButton(const QString& title, QString key, QWidget* parent = nullptr);

    [[nodiscard]] const QString& key() const { return m_key; }
    void setSelectedKey(const QString& selected);
    [[nodiscard]] bool isSelectedTab() const { return m_selected; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    /** Left (-1) or Right (+1) was pressed: the tab list moves to a neighbouring tab. */
    void stepRequested(int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    /** A click asks for the tone; the checked state follows the model, not the click. */
    void nextCheckState() override {}

private:
    QString m_key;
    card::Text m_text;
    bool m_selected = false;
    bool m_keyboardFocus = false;
};

}  // namespace lexiward

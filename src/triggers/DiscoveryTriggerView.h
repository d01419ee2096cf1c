#pragma once

#include <QAbstractButton>

namespace lexiward {

/**
 * The 90 × 30 "Rewrite" button: a white pill with a teal sparkle and label that turns teal with
 * a white label while the pointer is over it. Drawn by hand (the sparkle glyph is not in common
 * Linux fonts). To a screen reader it is a notification named "Rewrite" whose description names
 * the shortcut (readers announce a notification when it shows; a button they do not), and it
 * keeps a button's press action.
 */
class DiscoveryTriggerView final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 90;
    static constexpr int kHeight = 30;

    explicit DiscoveryTriggerView(QWidget* parent = nullptr);

    [[nodiscard]] bool isHovered() const { return m_isHovered; }
    /** The rounded pill inside the fixed frame, centred. */
    [[nodiscard]] QRectF pillRect() const;
    /** The pill as a window shape, for desktops without a compositing manager. */
    [[nodiscard]] QRegion pillRegion() const;
    /** The shortcut that does what a click does, as the user reads it ("Control–Alt–Space"). */
    void setShortcutText(const QString& keys);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    bool m_isHovered = false;
};

}  // namespace lexiward

#pragma once

#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class QPushButton;

namespace lexiward {

/**
 * "Rewritten — Undo": the small notice rewrite-and-apply leaves beside the selection it wrote
 * over, instead of the card. A floating window like the card's that never takes the focus, so
 * the user keeps typing in their application; it leaves by itself after kShownFor, or at once
 * when Undo is clicked.
 */
class RewriteNotice final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kShownFor{6000};
    static constexpr int kGap = 6;  // between the selection and the notice

    explicit RewriteNotice(QWidget* parent = nullptr);

    /**
     * Shows the notice just below `anchor` (Qt's logical pixels), above it where the screen ends
     * first, inside that screen; `undo` runs when its Undo is clicked. A later call replaces the notice.
     */
    void showBeside(const QRectF& anchor, std::function<void()> undo);
    /** Where showBeside() puts a notice of this size for `anchor` inside `screen`. */
    [[nodiscard]] static QPoint placement(const QRectF& anchor, const QSize& size, const QRect& screen);

    [[nodiscard]] QPushButton* undoButton() const { return m_undo; }
    /** Shortens how long it stays (tests). */
    void setShownFor(std::chrono::milliseconds shownFor) { m_hide.setInterval(shownFor); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_undo = nullptr;
    QTimer m_hide;
    std::function<void()> m_onUndo;
};

}  // namespace lexiward

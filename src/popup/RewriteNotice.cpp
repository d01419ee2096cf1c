#include "popup/RewriteNotice.h"

#include "popup/CardPalette.h"
#include "popup/FloatingWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace lexiward {

RewriteNotice::RewriteNotice(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Lexiward: Rewritten"));
    setAccessibleName(QStringLiteral("Rewritten"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 6, 6);
    layout->setSpacing(8);
    auto* label = new QLabel(QStringLiteral("Rewritten \u2014"), this);
    label->setFont(card::font(12, QFont::Medium));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(card::kNearBlack.name()));
    layout->addWidget(label);
    m_undo = new QPushButton(QStringLiteral("Undo"), this);
    m_undo->setAccessibleName(QStringLiteral("Undo"));
    m_undo->setFont(card::font(12, QFont::DemiBold));
    m_undo->setFocusPolicy(Qt::NoFocus);  // the user's field keeps the keyboard
    m_undo->setCursor(Qt::PointingHandCursor);
    m_undo->setFlat(true);
    m_undo->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 6px; }"
                                         "QPushButton:hover { color: white; background: %1; border-radius: 4px; }")
                              .arg(card::kTeal.name()));
    layout->addWidget(m_undo);
    FloatingWindow::prepare(*this);

    m_hide.setSingleShot(true);
    m_hide.setInterval(kShownFor);
    connect(&m_hide, &QTimer::timeout, this, [this] {
        m_onUndo = nullptr;
        hide();
    });
    connect(m_undo, &QPushButton::clicked, this, [this] {
        m_hide.stop();
        hide();
        if (std::function<void()> undo = std::exchange(m_onUndo, nullptr)) {
            undo();
        }
    });
}

QPoint RewriteNotice::placement(const QRectF& anchor, const QSize& size, const QRect& screen)
{
    int y = qRound(anchor.bottom()) + kGap;
    if (y + size.height() > screen.bottom() + 1) {
        y = qRound(anchor.top()) - kGap - size.height();
    }
    const int x = std::clamp(qRound(anchor.left()), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void RewriteNotice::showBeside(const QRectF& anchor, std::function<void()> undo)
{
    m_onUndo = std::move(undo);
    adjustSize();
    const QScreen* screen = QGuiApplication::screenAt(anchor.center().toPoint());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen) {
        move(placement(anchor, size(), screen->availableGeometry()));
    }
    show();  // without activating: the user's application keeps the focus
    raise();
    m_hide.start();
}

void RewriteNotice::paintEvent(QPaintEvent*)
{
    // Square and opaque: it must look the same with or without a compositing manager.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QPen(card::kTeal, 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace lexiward

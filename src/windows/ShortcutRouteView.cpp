#include "windows/ShortcutRouteView.h"

#include "state/AppState.h"
#include "triggers/ShortcutRoute.h"
#include "windows/StatusLine.h"
#include "windows/WindowStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lexiward {

namespace {

QLabel* caption(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    WindowStyle::makeCaption(label, true);
    return label;
}

// The stored combination, or nothing when it cannot be a shortcut.
std::optional<std::pair<quint32, quint32>> combination(const AppState& state)
{
    const qint64 key = state.shortcutKeyCode();
    const qint64 modifiers = state.shortcutModifiers();
    if (key < 0 || key > 0xffffffffLL || modifiers <= 0 || modifiers > 0xffffffffLL) {
        return std::nullopt;
    }
    return std::pair{quint32(key), quint32(modifiers)};
}

}  // namespace

ShortcutRouteView::ShortcutRouteView(ShortcutRoute& route, AppState& state, QWidget* parent)
    : QWidget(parent), m_route(route), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_c.summary = caption(this);
    column->addWidget(m_c.summary);
    m_c.onceAction = caption(this);
    column->addWidget(m_c.onceAction);

    m_c.addKeybinding = new QPushButton(this);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(m_c.addKeybinding);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    connect(m_c.addKeybinding, &QPushButton::clicked, this, [this] {
        if (const auto chosen = combination(m_state)) {
            m_route.addKeybinding(chosen->first, chosen->second);
        }
    });
    m_c.keybindingStatus = new StatusLine(true, this);
    column->addWidget(m_c.keybindingStatus);

    connect(&m_route, &ShortcutRoute::changed, this, &ShortcutRouteView::refresh);
    connect(&m_state, &AppState::shortcutKeyCodeChanged, this, &ShortcutRouteView::refresh);
    connect(&m_state, &AppState::shortcutModifiersChanged, this, &ShortcutRouteView::refresh);
    connect(&m_state, &AppState::hasShortcutConflictChanged, this, &ShortcutRouteView::refresh);
    m_route.refreshKeybinding();
    refresh();
}

void ShortcutRouteView::refresh()
{
    m_c.summary->setText(m_route.summary());
    const QString once = m_route.onceAction();
    m_c.onceAction->setText(once);
    m_c.onceAction->setVisible(!once.isEmpty());

    const bool gnome = m_route.kind() == ShortcutRoute::Kind::gnomeKeybinding;
    const auto chosen = combination(m_state);
    const bool matches = chosen && m_route.keybindingMatches(chosen->first, chosen->second);
    const bool added = m_route.keybindingState() == ShortcutRoute::KeybindingState::added;
    const QString title = added ? QStringLiteral("Update Keyboard Shortcut") : QStringLiteral("Add Keyboard Shortcut");
    m_c.addKeybinding->setText(title);
    m_c.addKeybinding->setAccessibleName(added ? QStringLiteral("Update Lexiward's GNOME keyboard shortcut")
                                               : QStringLiteral("Add Lexiward's GNOME keyboard shortcut"));
    m_c.addKeybinding->setVisible(gnome && !matches);
    m_c.addKeybinding->setEnabled(chosen.has_value());

    const QString status = gnome && chosen ? m_route.keybindingStatus(chosen->first, chosen->second) : QString();
    m_c.keybindingStatus->setVisible(!status.isEmpty());
    if (!status.isEmpty()) {
        if (added) {
            m_c.keybindingStatus->set(Symbols::Symbol::checkmarkCircleFill, WindowStyle::kGreen, status);
        } else {
            m_c.keybindingStatus->set(Symbols::Symbol::exclamationTriangleFill, WindowStyle::kOrange, status,
                                      WindowStyle::kOrange);
        }
    }
}

}  // namespace lexiward

#include "app/StatusMenu.h"

#include "app/DesktopEntryName.h"

#include "selection/RewriteHistory.h"
#include "state/AppState.h"

#include <QFile>
#include <QIcon>
#include <QStandardPaths>

namespace lexiward {

StatusMenu::StatusMenu(AppState& state, QObject* parent) : QObject(parent), m_state(state)
{
    m_pause = m_menu.addAction(tr("Pause Lexiward"));
    m_pause->setCheckable(true);
    m_pause->setChecked(m_state.isPaused());
    connect(m_pause, &QAction::toggled, this, [this](bool checked) {
        if (checked != m_state.isPaused()) {
            m_state.setIsPaused(checked);
        }
    });
    connect(&m_state, &AppState::isPausedChanged, this, [this] {
        if (m_pause->isChecked() != m_state.isPaused()) {
            m_pause->setChecked(m_state.isPaused());
        }
    });
    m_menu.addSeparator();
    m_settings = m_menu.addAction(tr("Settings..."));
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settings->setShortcutVisibleInContextMenu(true);
    connect(m_settings, &QAction::triggered, this, &StatusMenu::settingsRequested);
    m_menu.addSeparator();
    m_quit = m_menu.addAction(tr("Quit Lexiward"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutVisibleInContextMenu(true);
    connect(m_quit, &QAction::triggered, this, &StatusMenu::quitRequested);

    QIcon icon = QIcon::fromTheme(QStringLiteral("com.lexiward.Lexiward"));
    if (icon.isNull()) {
        icon = QIcon(QStringLiteral(":/lexiward/icons/lexiward-22.png"));
        for (int size : {16, 24, 32, 48, 64}) {
            icon.addFile(QStringLiteral(":/lexiward/icons/lexiward-%1.png").arg(size));
        }
    }
    m_tray.setIcon(icon);
    m_tray.setToolTip(QStringLiteral("Lexiward"));
    m_tray.setContextMenu(&m_menu);
    // A left click opens the same menu, as on most trays; hosts without menus of their own need it.
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            m_menu.popup(QCursor::pos());
        }
    });
}

void StatusMenu::addRewriteItems(const RewriteHistory& history, std::function<bool()> canUndo)
{
    m_menu.addSeparator();
    m_undo = m_menu.addAction(tr("Undo Last Rewrite"));
    connect(m_undo, &QAction::triggered, this, &StatusMenu::undoRequested);
    m_pasteLast = m_menu.addAction(tr("Paste Last Rewrite"));
    connect(m_pasteLast, &QAction::triggered, this, &StatusMenu::pasteLastRequested);
    m_recent = m_menu.addMenu(tr("Recent Rewrites"));

    // Built when the menu opens, so "how long ago" is current and the texts live only as long as the menu needs them.
    const auto refresh = [this, &history, canUndo = std::move(canUndo)] {
        m_undo->setEnabled(canUndo());
        m_pasteLast->setEnabled(!history.isEmpty());
        for (QMenu* old : m_recent->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
            old->deleteLater();  // clear() leaves submenus alive, with their texts
        }
        m_recent->clear();
        m_recent->menuAction()->setEnabled(!history.isEmpty());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const WriteBack& entry : history.entries()) {
            QMenu* item = m_recent->addMenu(recentLabel(applicationName(entry.application), entry.acceptedAt,
                                                        entry.rewrite, now));
            const QString rewrite = entry.rewrite;
            const QString original = entry.original;
            connect(item->addAction(tr("Copy Rewrite")), &QAction::triggered, this,
                    [this, rewrite] { Q_EMIT copyRequested(rewrite); });
            QAction* copyOriginal = item->addAction(tr("Copy Original"));
            copyOriginal->setEnabled(!original.isEmpty());
            connect(copyOriginal, &QAction::triggered, this, [this, original] { Q_EMIT copyRequested(original); });
        }
    };
    refresh();
    connect(&m_menu, &QMenu::aboutToShow, this, refresh);
    connect(&history, &RewriteHistory::changed, this, refresh);
}

QString StatusMenu::recentLabel(const QString& application, const QDateTime& acceptedAt, const QString& rewrite,
                                const QDateTime& now)
{
    constexpr qsizetype kWords = 40;
    QString words = rewrite.simplified();  // no line breaks or tabs (a tab would start the shortcut column)
    if (words.size() > kWords) {
        const qsizetype space = words.lastIndexOf(u' ', kWords);
        words = words.left(space > kWords / 2 ? space : kWords).trimmed() + QChar(0x2026);
    }
    words.replace(u'&', u"&&"_qs);  // not a mnemonic
    const qint64 minutes = std::max<qint64>(0, acceptedAt.secsTo(now)) / 60;
    const QString ago = minutes < 1 ? tr("just now")
                        : minutes < 60 ? tr("%1 min ago").arg(minutes)
                                       : tr("%1 h ago").arg(minutes / 60);
    QString name = application.isEmpty() ? tr("Unknown app") : application;
    name.replace(u'&', u"&&"_qs);
    return name + u" \u00b7 "_qs + ago + u" \u00b7 "_qs + words;
}

QString StatusMenu::applicationName(const QString& applicationId)
{
    if (applicationId.isEmpty()) {
        return {};
    }
    const QString name = desktopEntryName(applicationId);
    if (!name.isEmpty()) {
        return name;
    }
    return applicationId.section(u'.', -1);
}

}  // namespace lexiward

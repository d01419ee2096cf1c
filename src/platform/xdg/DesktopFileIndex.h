#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace lexiward {

/**
 * The installed XDG desktop files, to name a window's application by its desktop-file id when
 * the window itself says nothing better than WM_CLASS. Matched in this order: StartupWMClass;
 * then the desktop-file id (or its last reverse-DNS part), the program of Exec (never an
 * interpreter or launcher) and Icon against the WM_CLASS instance and class. Case is ignored.
 */
class DesktopFileIndex final {
public:
    /** Reads every `*.desktop` of `directories`; an earlier directory wins (the user's own first). */
    [[nodiscard]] static DesktopFileIndex scan(const QStringList& directories);

    /** The desktop-file id (without ".desktop") for a window's WM_CLASS, or empty. */
    [[nodiscard]] QString match(const QString& instance, const QString& className) const;

private:
    void add(const QString& id, const QString& startupWmClass, const QString& exec, const QString& icon);

    QHash<QString, QString> m_byStartupWmClass;
    QHash<QString, QString> m_byId;
    QHash<QString, QString> m_byExec;
    QHash<QString, QString> m_byIcon;
};

}  // namespace lexiward

#include "platform/DesktopSession.h"

#include <QStringList>

namespace lexiward {

DesktopSession DesktopSession::fromValues(const QString& sessionType, const QString& waylandDisplay,
                                          const QString& currentDesktop)
{
    DesktopSession session;
    const QString type = sessionType.trimmed().toLower();
    if (type == u"wayland" || (type != u"x11" && !waylandDisplay.trimmed().isEmpty())) {
        session.protocol = Protocol::wayland;
    }
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString& name : desktops) {
        const QString desktop = name.trimmed().toLower();
        if (desktop == u"kde") {
            session.desktop = Desktop::kde;
            break;
        }
        if (desktop == u"gnome" || desktop.startsWith(u"gnome-")) {
            session.desktop = Desktop::gnome;
            break;
        }
    }
    return session;
}

DesktopSession DesktopSession::current()
{
    return fromValues(qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                      qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

QString DesktopSession::describe() const
{
    const QString kind = isWayland() ? QStringLiteral("wayland") : QStringLiteral("x11");
    const QString name = desktop == Desktop::kde     ? QStringLiteral("kde")
                         : desktop == Desktop::gnome ? QStringLiteral("gnome")
                                                     : QStringLiteral("other");
    return kind + u'/' + name;
}

}  // namespace lexiward

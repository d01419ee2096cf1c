#include "windows/StartupApplicationsSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace lexiward {

namespace {

struct Candidate {
    const char* program;
    QStringList arguments;
};

// The startup-applications tool of each desktop, the current name first.
QList<Candidate> candidatesFor(const QString& desktop)
{
    const QString name = desktop.trimmed().toUpper();
    const QStringList autostartModule{QStringLiteral("kcm_autostart")};
    if (name == u"KDE") {
        return {{"systemsettings", autostartModule}, {"systemsettings5", autostartModule},
                {"kcmshell6", autostartModule}, {"kcmshell5", autostartModule}};
    }
    if (name == u"GNOME" || name == u"UNITY" || name == u"BUDGIE") {
        return {{"gnome-session-properties", {}}};
    }
    if (name == u"X-CINNAMON" || name == u"CINNAMON") {
        return {{"cinnamon-settings", {QStringLiteral("startup")}}};
    }
    if (name == u"MATE") {
        return {{"mate-session-properties", {}}};
    }
    if (name == u"XFCE") {
        return {{"xfce4-session-settings", {}}};
    }
    if (name == u"LXQT") {
        return {{"lxqt-config-session", {}}};
    }
    return {};
}

}  // namespace

std::optional<StartupApplicationsSettings::Command> StartupApplicationsSettings::forDesktop(
    const QString& currentDesktop, const ExecutableFinder& findExecutable)
{
    for (const QString& desktop : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        for (const Candidate& candidate : candidatesFor(desktop)) {
            const QString path = findExecutable(QString::fromLatin1(candidate.program));
            if (!path.isEmpty()) {
                return Command{path, candidate.arguments};
            }
        }
    }
    return std::nullopt;
}

std::optional<StartupApplicationsSettings::Command> StartupApplicationsSettings::forThisSession()
{
    return forDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                      [](const QString& name) { return QStandardPaths::findExecutable(name); });
}

bool StartupApplicationsSettings::open()
{
    const std::optional<Command> command = forThisSession();
    return command && QProcess::startDetached(command->program, command->arguments);
}

}  // namespace lexiward

#include "app/PressFeedback.h"

#include "app/DesktopEntryName.h"

#include "platform/DesktopNotifications.h"
#include "selection/AppCapabilityManager.h"
#include "selection/CapturedText.h"
#include "state/UserDefaults.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcPress, "com.lexiward.Lexiward.Press", QtInfoMsg)

namespace lexiward {

namespace {

// The Name of the [Desktop Entry] group of the application's desktop file, or empty.

}  // namespace

PressFeedback::PressFeedback(DesktopNotifications* notifications, UserDefaults& switches, OpenSettings openSettings)
    : m_notifications(notifications), m_switches(switches), m_openSettings(std::move(openSettings))
{
}

QString PressFeedback::applicationName(const QString& bundleIdentifier)
{
    if (const std::optional<AppGroup> group = AppCapabilityManager::groupOf(bundleIdentifier)) {
        return group->displayName();
    }
    const QString name = desktopEntryName(bundleIdentifier);
    return name.isEmpty() ? bundleIdentifier : name;
}

void PressFeedback::lexiwardIsOff(const std::optional<QString>& bundleIdentifier, bool isPaused)
{
    if (isPaused) {
        qCInfo(lcPress, "Press: paused, nothing done");
        return;
    }
    if (!bundleIdentifier) {
        qCInfo(lcPress, "Press: the frontmost application is unknown, nothing done");
    } else if (AppCapabilityManager::isSensitive(*bundleIdentifier)) {
        qCInfo(lcPress, "Press: a password manager is in front, nothing done");
        return;  // not a word, not even that Lexiward could be turned on there
    } else {
        qCInfo(lcPress, "Press: Lexiward is off in %s, nothing done", qPrintable(*bundleIdentifier));
    }
    const QString told = bundleIdentifier.value_or(QString());
    if (!m_notifications || m_told.contains(told)) {
        return;
    }
    m_told.insert(told);

    const QString settingsLabel = QStringLiteral("Open Settings");
    if (!bundleIdentifier) {
        m_notifications->notify(
            {QStringLiteral("Lexiward can't tell which app is in front"),
             QStringLiteral("Click into the window with your selection, then press the shortcut again."),
             {{QString::fromLatin1(kSettingsAction), settingsLabel}},
             {},
             false},
            [openSettings = m_openSettings](const QString& key, const QString& token) {
                if (key == QLatin1String(kSettingsAction) && openSettings) {
                    openSettings(token);
                }
            });
        return;
    }
    const QString id = *bundleIdentifier;
    const QString name = applicationName(id);
    const std::optional<AppGroup> group = AppCapabilityManager::groupOf(id);
    const QString body =
        group ? QStringLiteral("%1 is switched off under Enabled Apps in Settings.").arg(name)
              : QStringLiteral("Lexiward acts in %1 once Other Apps is on under Enabled Apps in Settings.").arg(name);
    const QString turnOnLabel =
        group ? QStringLiteral("Turn On for %1").arg(group->displayName()) : QStringLiteral("Turn On for Other Apps");
    m_notifications->notify(
        {QStringLiteral("Lexiward is off in %1").arg(name), body,
         {{QString::fromLatin1(kTurnOnAction), turnOnLabel}, {QString::fromLatin1(kSettingsAction), settingsLabel}},
         {},
         false},
        [this, id](const QString& key, const QString& token) {
            if (key == QLatin1String(kTurnOnAction)) {
                const QString switchKey = AppCapabilityManager::switchKeyFor(id);
                m_switches.setBool(switchKey, true);
                qCInfo(lcPress, "Turned on %s from the notification", qPrintable(switchKey));
            } else if (key == QLatin1String(kSettingsAction) && m_openSettings) {
                m_openSettings(token);
            }
        });
}

void PressFeedback::captured(const CapturedText& capture)
{
    qCInfo(lcPress, "Press: %lld characters captured through %s in %s", static_cast<long long>(capture.text.size()),
           capture.method == CaptureMethod::accessibility ? "accessibility" : "the clipboard",
           qPrintable(capture.sourceBundleIdentifier.value_or(QStringLiteral("?"))));
}

void PressFeedback::nothingSelected(const std::optional<QString>& bundleIdentifier)
{
    qCInfo(lcPress, "Press: nothing selected in %s", qPrintable(bundleIdentifier.value_or(QStringLiteral("?"))));
    if (!m_notifications) {
        return;
    }
    const QString where = bundleIdentifier ? QStringLiteral(" in %1").arg(applicationName(*bundleIdentifier)) : QString();
    DesktopNotifications::Notification notice{
        QStringLiteral("Nothing selected here"),
        QStringLiteral("Select the text%1 you want rewritten, then press the shortcut again.").arg(where), {},
        QStringLiteral("nothing-selected"), true};
    m_notifications->notify(notice, nullptr);
}

}  // namespace lexiward

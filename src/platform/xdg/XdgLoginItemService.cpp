#include "platform/xdg/XdgLoginItemService.h"

#include "platform/InstalledCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace lexiward {

namespace {

// Keys of the [Desktop Entry] group; nullopt when the file cannot be read.
std::optional<QHash<QString, QString>> readEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    QHash<QString, QString> keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]";
        } else if (inEntry && !line.startsWith(u'#')) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0) {
                keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
            }
        }
    }
    return keys;
}

}  // namespace

XdgLoginItemService::XdgLoginItemService(QString autostartDirectory, QString executable, bool installed)
    : m_directory(std::move(autostartDirectory)), m_executable(std::move(executable)), m_installed(installed)
{
}

XdgLoginItemService XdgLoginItemService::forThisProcess()
{
    const QString directory =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    const QString executable = QCoreApplication::applicationFilePath();
    return XdgLoginItemService(directory, executable, isInstalledCopy(executable));
}

QString XdgLoginItemService::entryPath() const
{
    return m_directory + QStringLiteral("/lexiward.desktop");
}

QString XdgLoginItemService::quotedExec(const QString& path)
{
    QString escaped;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            escaped += u'\\';
        }
        escaped += c;
    }
    escaped.replace(u'%', QStringLiteral("%%"));
    // Inside a desktop file the backslashes of the quoting are escaped once more.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + escaped + u'"';
}

LoginItemService::Status XdgLoginItemService::status() const
{
    if (!m_installed) {
        return Status::notFound;
    }
    if (!QFileInfo::exists(entryPath())) {
        return Status::notRegistered;
    }
    const auto entry = readEntry(entryPath());
    if (!entry) {
        return Status::unknown;
    }
    const bool turnedOff = entry->value(QStringLiteral("Hidden")) == u"true" ||
                           entry->value(QStringLiteral("X-GNOME-Autostart-enabled")) == u"false";
    if (turnedOff || entry->value(QStringLiteral("Exec")) != quotedExec(m_executable)) {
        return Status::notRegistered;
    }
    return Status::enabled;
}

std::optional<QString> XdgLoginItemService::registerItem()
{
    if (!m_installed) {
        return QStringLiteral("This copy of Lexiward is not installed.");
    }
    const QString failure = QStringLiteral("The autostart folder %1 cannot be written.").arg(m_directory);
    if (!QDir().mkpath(m_directory)) {
        return failure;
    }
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly)) {
        return failure;
    }
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Lexiward\n"
                              "Comment=Rewrite the text you selected\n"
                              "Exec=%1\n"
                              "Icon=lexiward\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(quotedExec(m_executable));
    file.write(entry.toUtf8());
    if (!file.commit()) {
        return failure;
    }
    return std::nullopt;
}

std::optional<QString> XdgLoginItemService::unregisterItem()
{
    QFile file(entryPath());
    if (file.exists() && !file.remove()) {
        return QStringLiteral("The autostart entry %1 cannot be removed.").arg(entryPath());
    }
    return std::nullopt;
}

}  // namespace lexiward

#include "state/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lexiward {

Q_LOGGING_CATEGORY(lcSettings, "com.lexiward.Lexiward.Settings")

namespace {

// Writes `bytes` to `path` so that readers only ever see the old or the new content. The
// temporary file is unique (unnamed where the file system allows), so two writers, or a second
// Lexiward started by mistake, never write into each other's half-done file.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // Before the first byte: the file may hold more than the user wants others to read.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(bytes) != bytes.size() ||
        !file.commit()) {  // commit flushes to disk, then renames over
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // The rename itself must reach the disk too.
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    if (const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

UserDefaults& UserDefaults::standard()
{
    static UserDefaults* const instance = new UserDefaults(standardPath());
    return *instance;
}

QString UserDefaults::standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lexiward/settings.json");
}

UserDefaults::UserDefaults(QString filePath, QObject* parent) : QObject(parent), m_path(std::move(filePath))
{
    load();
}

void UserDefaults::load()
{
    QFile file(m_path);
    if (!file.exists()) {
        return;
    }
    QJsonParseError parseError{};
    QJsonDocument document;
    const bool readable = file.open(QIODevice::ReadOnly);
    if (readable) {
        document = QJsonDocument::fromJson(file.readAll(), &parseError);
        file.close();
    }
    if (readable && parseError.error == QJsonParseError::NoError && document.isObject()) {
        m_values = document.object();
        return;
    }
    // Keep what was there for the user to inspect; start from defaults.
    const QString aside =
        m_path + QStringLiteral(".corrupt-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const bool moved = QFile::rename(m_path, aside);
    qCWarning(lcSettings).noquote() << "Settings file" << m_path
                                    << (readable ? "is not valid settings" : "cannot be read") << "; starting from defaults"
                                    << (moved ? QStringLiteral("(moved to %1)").arg(aside) : QStringLiteral("(left in place)"));
}

bool UserDefaults::save()
{
    const QString directory = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(directory)) {
        qCWarning(lcSettings).noquote() << "Cannot create" << directory << "; settings are not saved";
        return false;
    }
    QString error;
    if (!writeAtomically(m_path, QJsonDocument(m_values).toJson(QJsonDocument::Indented), &error)) {
        qCWarning(lcSettings).noquote() << "Cannot write" << m_path << ":" << error;
        return false;
    }
    return true;
}

bool UserDefaults::boolValue(const QString& key) const
{
    const QJsonValue value = m_values.value(key);
    if (value.isBool()) {
        return value.toBool();
    }
    return value.isDouble() && value.toDouble() != 0.0;
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (std::trunc(number) != number || std::abs(number) > 9.0e15) {
        return std::nullopt;
    }
    return qint64(number);
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QJsonValue value = m_values.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

void UserDefaults::set(const QString& key, const QJsonValue& value)
{
    m_values.insert(key, value);
    save();
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString& key)
{
    m_values.remove(key);
    save();
    Q_EMIT changed(key);
}

}  // namespace lexiward

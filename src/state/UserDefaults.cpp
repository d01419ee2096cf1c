#include "state/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lexiward {

Q_LOGGING_CATEGORY(lcSettings, "com.lexiward.Lexiward.Settings")

namespace {

// Writes `bytes` to `path` so that readers only ever see the old or the new content.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";  // one name: a crash leaves at most one behind
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(temporary.constData());
            return false;
        }
        written += n;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.constData(), target.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temporary.constData());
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

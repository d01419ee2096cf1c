#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

namespace lexiward {

/**
 * Lexiward's persisted settings: typed values by key in one JSON file, by default
 * $XDG_CONFIG_HOME/lexiward/settings.json. Every assignment writes the whole file atomically
 * (a temporary file of its own, flush to disk, rename over), mode 0600, so neither a crash nor
 * a second writer ever leaves a torn file. A file that cannot be read as settings is moved aside, kept, and Lexiward starts from
 * defaults. API keys are never stored here. GUI thread only.
 */
class UserDefaults final : public QObject {
    Q_OBJECT
public:
    /** The settings of this user, created on first use. */
    static UserDefaults& standard();
    [[nodiscard]] static QString standardPath();

    explicit UserDefaults(QString filePath, QObject* parent = nullptr);

    [[nodiscard]] const QString& filePath() const { return m_path; }

    /** The stored value, untyped (undefined when absent): for presence and type checks. */
    [[nodiscard]] QJsonValue object(const QString& key) const { return m_values.value(key); }
    [[nodiscard]] bool contains(const QString& key) const { return m_values.contains(key); }

    /** A stored Boolean (or a number, non-zero meaning true); false when absent or of another type. */
    [[nodiscard]] bool boolValue(const QString& key) const;
    /** A stored integer, or nothing when absent or not an integer. */
    [[nodiscard]] std::optional<qint64> integerValue(const QString& key) const;
    /** A stored text, or nothing when absent or not a text. */
    [[nodiscard]] std::optional<QString> stringValue(const QString& key) const;

    void setBool(const QString& key, bool value) { set(key, value); }
    void setInteger(const QString& key, qint64 value) { set(key, value); }
    void setString(const QString& key, const QString& value) { set(key, value); }
    void remove(const QString& key);

Q_SIGNALS:
    /** After any key was assigned or removed. */
    void changed(const QString& key);

private:
    void set(const QString& key, const QJsonValue& value);
    void load();
    bool save();

    QString m_path;
    QJsonObject m_values;
};

}  // namespace lexiward

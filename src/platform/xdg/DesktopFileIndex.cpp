#include "platform/xdg/DesktopFileIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace lexiward {

namespace {

// Programs that run someone else's code: their name says nothing about the application.
const QSet<QString> kLaunchers{u"env"_qs,    u"sh"_qs,     u"bash"_qs,  u"python"_qs,  u"python3"_qs, u"perl"_qs,
                               u"ruby"_qs,   u"java"_qs,   u"node"_qs,  u"electron"_qs, u"flatpak"_qs, u"snap"_qs,
                               u"gjs"_qs,    u"wine"_qs,   u"mono"_qs,  u"dbus-send"_qs, u"gtk-launch"_qs};

// The program an Exec line starts: the first word that is not an environment assignment.
QString execProgram(const QString& exec)
{
    for (const QString& word : exec.split(u' ', Qt::SkipEmptyParts)) {
        if (word.contains(u'=') && !word.startsWith(u'/')) {
            continue;
        }
        QString program = QFileInfo(word).fileName();
        program.remove(u'"');
        return program;
    }
    return {};
}

}  // namespace

DesktopFileIndex DesktopFileIndex::scan(const QStringList& directories)
{
    DesktopFileIndex index;
    for (const QString& dir : directories) {
        for (const QFileInfo& file : QDir(dir).entryInfoList({u"*.desktop"_qs}, QDir::Files)) {
            QFile in(file.absoluteFilePath());
            if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
                continue;
            }
            QString startup;
            QString exec;
            QString icon;
            bool inEntry = false;
            while (!in.atEnd()) {
                const QString line = QString::fromUtf8(in.readLine()).trimmed();
                if (line.startsWith(u'[')) {
                    if (inEntry) {
                        break;  // actions and other groups follow the main entry
                    }
                    inEntry = line == u"[Desktop Entry]";
                    continue;
                }
                if (!inEntry) {
                    continue;
                }
                const qsizetype eq = line.indexOf(u'=');
                const QString key = line.left(eq).trimmed();
                const QString value = line.mid(eq + 1).trimmed();
                if (key == u"StartupWMClass") {
                    startup = value;
                } else if (key == u"Exec") {
                    exec = value;
                } else if (key == u"Icon") {
                    icon = value;
                }
            }
            index.add(file.completeBaseName(), startup, exec, icon);
        }
    }
    return index;
}

void DesktopFileIndex::add(const QString& id, const QString& startupWmClass, const QString& exec, const QString& icon)
{
    const auto put = [&id](QHash<QString, QString>& map, const QString& key) {
        if (!key.isEmpty() && !map.contains(key.toCaseFolded())) {
            map.insert(key.toCaseFolded(), id);
        }
    };
    put(m_byStartupWmClass, startupWmClass);
    put(m_byId, id);
    put(m_byId, id.section(u'.', -1));
    if (const QString program = execProgram(exec); !kLaunchers.contains(program)) {
        put(m_byExec, program);
    }
    if (!icon.contains(u'/')) {
        put(m_byIcon, icon);
    }
}

QString DesktopFileIndex::match(const QString& instance, const QString& className) const
{
    for (const QString& name : {className, instance}) {
        if (const QString id = m_byStartupWmClass.value(name.toCaseFolded()); !id.isEmpty()) {
            return id;
        }
    }
    for (const QHash<QString, QString>* map : {&m_byId, &m_byExec, &m_byIcon}) {
        for (const QString& name : {instance, className}) {
            if (const QString id = map->value(name.toCaseFolded()); !id.isEmpty()) {
                return id;
            }
        }
    }
    return {};
}

}  // namespace lexiward

#include "platform/xdg/ProcessInfo.h"

#include <QFile>

namespace lexiward::process {

bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

QString flatpakId(qint64 pid)
{
    QFile info(QStringLiteral("/proc/%1/root/.flatpak-info").arg(pid));
    if (!info.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    bool inApplication = false;
    while (!info.atEnd()) {
        const QString line = QString::fromUtf8(info.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inApplication = line == u"[Application]";
        } else if (inApplication && line.startsWith(u"name=")) {
            return line.mid(5);
        }
    }
    return {};
}

}  // namespace lexiward::process

#include "app/DesktopEntryName.h"

#include <QFile>
#include <QStandardPaths>

namespace lexiward {

QString desktopEntryName(const QString& applicationId)
{
    const QString path =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, applicationId + QStringLiteral(".desktop"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            if (inEntry) {
                break;
            }
            inEntry = line == u"[Desktop Entry]";
        } else if (inEntry && line.startsWith(u"Name=")) {
            return line.mid(5).trimmed();
        }
    }
    return {};
}

}  // namespace lexiward

#include "platform/InstalledCopy.h"

#include <QFileInfo>

namespace lexiward {

bool isInstalledCopy(const QString& executable)
{
#ifdef LEXIWARD_INSTALL_FULL_BINDIR
    const QString bindir = QFileInfo(QStringLiteral(LEXIWARD_INSTALL_FULL_BINDIR)).canonicalFilePath();
    return !bindir.isEmpty() && QFileInfo(executable).canonicalPath() == bindir;
#else
    Q_UNUSED(executable)
    return false;
#endif
}

}  // namespace lexiward

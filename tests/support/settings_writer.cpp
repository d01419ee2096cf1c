// Writes settings as fast as it can until killed; the kill test checks what is left on disk.
#include "state/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    lexiward::UserDefaults defaults(QString::fromLocal8Bit(argv[1]));
    const QString filler(4096, u'x');  // big enough that a write takes several system calls
    for (qint64 k = 0;; ++k) {
        defaults.setInteger(QStringLiteral("counter"), k);
        defaults.setString(QStringLiteral("filler"), filler + QString::number(k));
        if (k == 0) {
            // The test kills at a random moment after this, so every kill lands mid-writing
            // however slowly the process started.
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
        }
    }
}

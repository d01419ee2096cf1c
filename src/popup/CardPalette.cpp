#include "popup/CardPalette.h"

#include <QGuiApplication>

namespace lexiward::card {

QColor colorFromHex(const QString& hex)
{
    QString digits;
    for (const QChar c : hex) {
        if (c.isLetterOrNumber()) {
            digits += c;
        }
    }
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    if (ok && digits.size() == 8) {
        return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff), int((value >> 24) & 0xff));
    }
    if (ok && digits.size() == 6) {
        return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
    }
    if (ok && digits.size() == 3) {
        return QColor(int((value >> 8) & 0xf) * 17, int((value >> 4) & 0xf) * 17, int(value & 0xf) * 17);
    }
    return QColor(1, 1, 0, 1);
}

QFont font(qreal size, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    f.setPixelSize(qRound(size));
    f.setWeight(weight);
    return f;
}

}  // namespace lexiward::card

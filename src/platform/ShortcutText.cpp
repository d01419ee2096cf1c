#include "platform/ShortcutText.h"

#include <QMap>
#include <QStringList>

namespace lexiward {

namespace {

constexpr quint32 kSuper = 256, kShift = 512, kAlt = 2048, kControl = 4096;
constexpr quint32 kKnownModifiers = kSuper | kShift | kAlt | kControl;

// Stored key codes → XKB key names: the same keys the X11 backend grabs.
const QMap<quint32, QString>& keyNames()
{
    static const QMap<quint32, QString> table = [] {
        QMap<quint32, QString> t{{36, QStringLiteral("Return")},
                                 {48, QStringLiteral("Tab")},
                                 {49, QStringLiteral("space")},
                                 {53, QStringLiteral("Escape")}};
        const char* letters = "asdfhgzxcv?bqweryt";  // key codes 0–17 (10 is not a letter)
        for (quint32 code = 0; letters[code]; ++code) {
            if (letters[code] != '?') {
                t.insert(code, QString(QLatin1Char(letters[code])));
            }
        }
        const std::pair<quint32, char> more[] = {{31, 'o'}, {32, 'u'}, {34, 'i'}, {35, 'p'}, {37, 'l'},
                                                 {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'}};
        for (const auto& [code, letter] : more) {
            t.insert(code, QString(QLatin1Char(letter)));
        }
        return t;
    }();
    return table;
}

struct Names {
    const char* control;
    const char* alt;
    const char* shift;
    const char* super;
};

std::optional<QStringList> parts(quint32 keyCode, quint32 modifiers, const Names& names)
{
    if ((modifiers & ~kKnownModifiers) != 0) {
        return std::nullopt;
    }
    const std::optional<QString> key = ShortcutText::keyName(keyCode);
    if (!key) {
        return std::nullopt;
    }
    QStringList out;
    const std::pair<quint32, const char*> order[] = {
        {kControl, names.control}, {kAlt, names.alt}, {kShift, names.shift}, {kSuper, names.super}};
    for (const auto& [bit, name] : order) {
        if (modifiers & bit) {
            out.append(QString::fromLatin1(name));
        }
    }
    out.append(*key);
    return out;
}

}  // namespace

std::optional<QString> ShortcutText::keyName(quint32 keyCode)
{
    const auto it = keyNames().find(keyCode);
    return it == keyNames().end() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> ShortcutText::portalTrigger(quint32 keyCode, quint32 modifiers)
{
    const std::optional<QStringList> p = parts(keyCode, modifiers, {"CTRL", "ALT", "SHIFT", "LOGO"});
    return p ? std::optional<QString>(p->join(QLatin1Char('+'))) : std::nullopt;
}

std::optional<QString> ShortcutText::gnomeAccelerator(quint32 keyCode, quint32 modifiers)
{
    std::optional<QStringList> p = parts(keyCode, modifiers, {"<Control>", "<Alt>", "<Shift>", "<Super>"});
    return p ? std::optional<QString>(p->join(QString())) : std::nullopt;
}

std::optional<QString> ShortcutText::display(quint32 keyCode, quint32 modifiers)
{
    std::optional<QStringList> p = parts(keyCode, modifiers, {"Control", "Alt", "Shift", "Super"});
    if (!p) {
        return std::nullopt;
    }
    QString& key = p->last();
    key[0] = key[0].toUpper();
    return p->join(QChar(0x2013));
}

}  // namespace lexiward

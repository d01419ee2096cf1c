#pragma once

#include "rewrite/DiffToken.h"

#include <QStringList>

namespace lexiward {

inline DiffToken S(const QString& t) { return {DiffToken::same, t}; }
inline DiffToken I(const QString& t) { return {DiffToken::ins, t}; }
inline DiffToken D(const QString& t) { return {DiffToken::del, t}; }

/** Readable form for failure output: "=the =␣ +big", with every code point above ASCII escaped. */
inline QString describe(const DiffTokens& tokens)
{
    QStringList parts;
    for (const DiffToken& t : tokens) {
        QString text;
        for (const char32_t c : t.text.toUcs4()) {
            if (c == U' ') {
                text += QStringLiteral("\u2423");
            } else if (c < 0x21 || c > 0x7e) {
                text += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0'));
            } else {
                text += QChar(char16_t(c));
            }
        }
        const QChar sign = t.kind == DiffToken::same ? u'=' : t.kind == DiffToken::ins ? u'+' : u'-';
        parts.append(sign + text);
    }
    return parts.join(u' ');
}

}  // namespace lexiward

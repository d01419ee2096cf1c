#include "rewrite/TextUtil.h"

#include <QTextBoundaryFinder>

namespace lexiward::text {

QString trimmed(const QString& s)
{
    // QChar::isSpace is exactly the Z categories plus U+0009–U+000D and U+0085.
    return s.trimmed();
}

qsizetype characterCount(const QString& s)
{
    if (s.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString firstCharacter(const QString& s)
{
    if (s.isEmpty()) {
        return {};
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    const qsizetype end = finder.toNextBoundary();
    return s.left(end);
}

QString lastCharacter(const QString& s)
{
    if (s.isEmpty()) {
        return {};
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    return s.mid(start);
}

bool containsControlCharacter(const QString& s)
{
    for (const QChar c : s) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            return true;
        }
    }
    return false;
}

}  // namespace lexiward::text

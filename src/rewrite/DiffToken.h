#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace lexiward {

/** One token of the word diff: unchanged, inserted by the rewrite, or deleted from the original. */
struct DiffToken final {
    enum Kind { same, ins, del };

    Kind kind = same;
    QString text;

    /** Same kind and canonically equivalent texts (composed and decomposed forms are equal). */
    friend bool operator==(const DiffToken& a, const DiffToken& b)
    {
        return a.kind == b.kind && textsEquivalent(a.text, b.text);
    }

    [[nodiscard]] static bool textsEquivalent(const QString& a, const QString& b)
    {
        return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
    }
};

using DiffTokens = QList<DiffToken>;

}  // namespace lexiward

Q_DECLARE_METATYPE(lexiward::DiffToken)

#pragma once

#include <QRectF>
#include <QString>

#include <optional>

namespace lexiward {

/** What makes a selection the same one again: its text, where it is and which process shows it. */
struct SelectionSignature {
    QString text;
    std::optional<QRectF> bounds;  // accessibility coordinates
    qint64 processId = 0;
    friend bool operator==(const SelectionSignature&, const SelectionSignature&) = default;
};

}  // namespace lexiward

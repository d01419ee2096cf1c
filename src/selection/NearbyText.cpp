#include "selection/NearbyText.h"

#include "platform/AccessibilityApi.h"
#include "selection/AppCapabilityManager.h"

#include <algorithm>

namespace lexiward {

const QString NearbyText::kSwitchKey = QStringLiteral("sendNearbyText");
const QString NearbyText::kSelectionMarker = QStringLiteral("[the text being rewritten]");

namespace {

bool isSentenceEnd(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?' || c == u'\u3002' || c == u'\u2026';
}

// Index just past the first sentence end that a space follows, or -1.
qsizetype firstSentenceEnd(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (isSentenceEnd(text.at(i)) && text.at(i + 1).isSpace()) {
            return i + 1;
        }
    }
    return -1;
}

// Index just past the last sentence end that a space follows, or -1.
qsizetype lastSentenceEnd(const QString& text)
{
    for (qsizetype i = text.size() - 2; i >= 0; --i) {
        if (isSentenceEnd(text.at(i)) && text.at(i + 1).isSpace()) {
            return i + 1;
        }
    }
    return -1;
}

qsizetype firstSpace(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            return i;
        }
    }
    return -1;
}

qsizetype lastSpace(const QString& text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text.at(i).isSpace()) {
            return i;
        }
    }
    return -1;
}

qsizetype codePoints(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())) {
            ++count;
        }
    }
    return count;
}

}  // namespace

QString NearbyText::cutBefore(const QString& before, bool whole)
{
    // A window that starts the field starts at a boundary already.
    QString kept = before;
    if (!whole) {
        if (const qsizetype line = kept.indexOf(u'\n'); line >= 0) {
            kept = kept.mid(line + 1);
        } else if (const qsizetype sentence = firstSentenceEnd(kept); sentence >= 0) {
            kept = kept.mid(sentence);
        } else if (const qsizetype space = firstSpace(kept); space >= 0) {
            kept = kept.mid(space);
        } else {
            kept.clear();  // one unbroken run: no place to cut that is not inside a word
        }
    }
    // Leading blank lines say nothing; the spacing next to the selection stays.
    qsizetype start = 0;
    while (start < kept.size() && kept.at(start).isSpace()) {
        ++start;
    }
    return kept.mid(start);
}

QString NearbyText::cutAfter(const QString& after, bool whole)
{
    QString kept = after;
    if (!whole) {
        if (const qsizetype line = kept.lastIndexOf(u'\n'); line >= 0) {
            kept.truncate(line);
        } else if (const qsizetype sentence = lastSentenceEnd(kept); sentence >= 0) {
            kept.truncate(sentence);
        } else if (const qsizetype space = lastSpace(kept); space >= 0) {
            kept.truncate(space);
        } else {
            kept.clear();
        }
    }
    qsizetype end = kept.size();
    while (end > 0 && kept.at(end - 1).isSpace()) {
        --end;
    }
    kept.truncate(end);
    return kept;
}

std::optional<NearbyContext> NearbyText::compose(const QString& before, const QString& after)
{
    if (before.trimmed().isEmpty() && after.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return NearbyContext{before + kSelectionMarker + after};
}

std::optional<NearbyContext> NearbyText::read(const CapturedText& capture, const Policy& policy)
{
    if (!policy.switchedOn || !policy.appEnabled) {
        return std::nullopt;
    }
    // Only what the accessibility bus shows of the field itself: a clipboard capture has no field.
    if (capture.method != CaptureMethod::accessibility || !capture.axElement) {
        return std::nullopt;
    }
    const std::optional<QString>& source = capture.sourceBundleIdentifier;
    if ((source && AppCapabilityManager::isSensitive(*source)) || AppCapabilityManager::isTerminal(source)) {
        return std::nullopt;
    }
    const ElementRef& element = capture.axElement;
    static const QString kSecure = QStringLiteral("AXSecureTextField");
    const std::optional<QString> role = m_api.role(element);
    if (!role || role == kSecure || role == u"terminal" || m_api.subrole(element) == kSecure) {
        return std::nullopt;
    }
    const std::optional<TextRange> range = m_api.selectedTextRange(element);
    if (!range || range->length <= 0) {
        return std::nullopt;
    }
    // The window is placed by the selection's offsets: they must still hold what was captured.
    if (m_api.textInRange(element, *range) != capture.text) {
        return std::nullopt;
    }
    const qint64 beforeStart = std::max<qint64>(0, range->location - kBefore);
    const std::optional<QString> before =
        m_api.textInRange(element, TextRange{beforeStart, range->location - beforeStart});
    const std::optional<QString> after = m_api.textInRange(element, TextRange{range->location + range->length, kAfter});
    // Offsets are characters to GTK and UTF-16 units to Qt; a short read means the field ended.
    const bool afterWhole = !after || codePoints(*after) < kAfter;
    return compose(cutBefore(before.value_or(QString()), beforeStart == 0),
                   cutAfter(after.value_or(QString()), afterWhole));
}

}  // namespace lexiward

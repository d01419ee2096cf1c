#pragma once

#include "selection/CapturedText.h"

#include <QString>

#include <optional>

namespace lexiward {

class AccessibilityApi;

/** Text read from around a selection, to send with it so the rewrite fits what surrounds it. */
struct NearbyContext {
    /** The lines before the selection, a marker where it sits, the lines after. */
    QString text;
};

/**
 * Reads the lines around a captured selection through the accessibility bus, for the prompt's
 * context. Only ever asked once the user has switched it on; nothing here is kept or logged.
 * A bounded window (kBefore characters before the selection, kAfter after), cut at line
 * breaks, else at sentence ends, else between words, so no half line or half word goes out.
 */
class NearbyText final {
public:
    static constexpr qint64 kBefore = 1500;
    static constexpr qint64 kAfter = 500;
    /** The user's switch in the settings; off when absent. */
    static const QString kSwitchKey;
    /** Where the selection sits inside the context. */
    static const QString kSelectionMarker;

    explicit NearbyText(AccessibilityApi& api) : m_api(api) {}

    /** What decides, besides the field itself, whether anything may be read. */
    struct Policy {
        bool switchedOn = false;  // "Send nearby text to improve rewrites"
        bool appEnabled = false;  // Lexiward is on in the selection's application
    };

    /**
     * The context of `capture`, or nothing: switched off, the application off, a password
     * manager or terminal, a password field, a capture through the clipboard, a selection that
     * is no longer where it was read, or nothing around it.
     */
    [[nodiscard]] std::optional<NearbyContext> read(const CapturedText& capture, const Policy& policy);

    /** The part of `before` (text just ahead of the selection) to keep; `whole` when it starts the field. */
    [[nodiscard]] static QString cutBefore(const QString& before, bool whole);
    /** The part of `after` (text just behind the selection) to keep; `whole` when it ends the field. */
    [[nodiscard]] static QString cutAfter(const QString& after, bool whole);
    /** The context from the cut text on both sides; nothing when both are blank. */
    [[nodiscard]] static std::optional<NearbyContext> compose(const QString& before, const QString& after);

private:
    AccessibilityApi& m_api;
};

}  // namespace lexiward

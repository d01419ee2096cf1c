#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace lexiward {

/**
 * A stored hot-key combination (key codes 49 Space, 36 Return, 15 R, 35 P…; modifier masks
 * Super 256, Shift 512, Alt 2048, Control 4096) written the ways desktops take it: the
 * GlobalShortcuts portal's trigger text, a GNOME accelerator, and words for people. Each is
 * absent when the key code is unknown or a modifier bit has no meaning.
 */
class ShortcutText final {
public:
    /** Portal trigger: modifiers CTRL, ALT, SHIFT, LOGO then the XKB key name, joined by "+". */
    [[nodiscard]] static std::optional<QString> portalTrigger(quint32 keyCode, quint32 modifiers);
    /** GNOME accelerator, e.g. "<Control><Alt>space". */
    [[nodiscard]] static std::optional<QString> gnomeAccelerator(quint32 keyCode, quint32 modifiers);
    /** For people, e.g. "Control–Alt–Space" (en dashes). */
    [[nodiscard]] static std::optional<QString> display(quint32 keyCode, quint32 modifiers);
    /** The XKB key name of a stored key code ("space", "Return", "r"). */
    [[nodiscard]] static std::optional<QString> keyName(quint32 keyCode);
};

}  // namespace lexiward

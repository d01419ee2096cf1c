#include "platform/gnome/GnomeKeybindingHotKeyApi.h"

#include "platform/InstalledCopy.h"
#include "platform/ShortcutText.h"

namespace lexiward {

GnomeKeybindingHotKeyApi::GnomeKeybindingHotKeyApi(GnomeKeybinding keybinding, QString program)
    : GnomeKeybindingHotKeyApi(std::move(keybinding), program, isInstalledCopy(program))
{
}

GnomeKeybindingHotKeyApi::GnomeKeybindingHotKeyApi(GnomeKeybinding keybinding, QString program, bool installed)
    : m_keybinding(std::move(keybinding)), m_program(std::move(program)), m_installed(installed)
{
}

HotKeyApi::Result GnomeKeybindingHotKeyApi::installEventHandler(EventCallback callback)
{
    Q_UNUSED(callback)  // presses arrive as `lexiward --rewrite`, not as hot-key events
    return {kNoErr, ++m_next};
}

void GnomeKeybindingHotKeyApi::removeEventHandler(Handle handler)
{
    Q_UNUSED(handler)
}

GnomeKeybinding::Outcome GnomeKeybindingHotKeyApi::add(quint32 keyCode, quint32 modifiers) const
{
    const std::optional<QString> accelerator = ShortcutText::gnomeAccelerator(keyCode, modifiers);
    if (!accelerator || modifiers == 0) {
        return {GnomeKeybinding::Outcome::Kind::failed, {}};
    }
    if (!m_installed) {
        // A build in a temporary folder, or a path another user could create later: GNOME
        // would run whatever is there when the keys are pressed.
        return {GnomeKeybinding::Outcome::Kind::notInstalled, {}};
    }
    return m_keybinding.write(
        {QString::fromLatin1(GnomeKeybinding::kName), GnomeKeybinding::rewriteCommand(m_program), *accelerator});
}

HotKeyApi::Result GnomeKeybindingHotKeyApi::registerHotKey(quint32 keyCode, quint32 modifiers,
                                                           HotKeyIdentifier identifier)
{
    Q_UNUSED(identifier)
    if (!ShortcutText::gnomeAccelerator(keyCode, modifiers)) {
        return {kStatusNoAccelerator, 0};
    }
    if (!m_keybinding.ownEntry()) {
        return {kNoErr, ++m_next};  // not added yet: the offer in Settings says so
    }
    const GnomeKeybinding::Outcome outcome = add(keyCode, modifiers);
    switch (outcome.kind) {
    case GnomeKeybinding::Outcome::Kind::written: return {kNoErr, ++m_next};
    case GnomeKeybinding::Outcome::Kind::taken: return {kStatusTaken, 0};
    case GnomeKeybinding::Outcome::Kind::notInstalled: return {kStatusNotInstalled, 0};
    case GnomeKeybinding::Outcome::Kind::unavailable:
    case GnomeKeybinding::Outcome::Kind::failed: break;
    }
    return {kStatusWriteFailed, 0};
}

void GnomeKeybindingHotKeyApi::unregisterHotKey(Handle hotKey)
{
    Q_UNUSED(hotKey)
}

}  // namespace lexiward

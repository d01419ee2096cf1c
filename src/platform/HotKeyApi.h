#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace lexiward {

/** Names one registered hot key: a four-character signature and a number. */
struct HotKeyIdentifier {
    quint32 signature = 0;
    quint32 id = 0;
    friend bool operator==(const HotKeyIdentifier&, const HotKeyIdentifier&) = default;
};

/**
 * System-wide hot keys (XGrabKey on the root window on X11). Combinations use the stored
 * encoding: key codes 49 Space, 36 Return, 15 R, 35 P; modifier masks Super 256, Shift 512,
 * Alt 2048, Control 4096. GUI thread only; the event callback runs there too.
 */
class HotKeyApi {
public:
    using Handle = quint64;  // 0 is never a valid handle

    static constexpr int kNoErr = 0;
    static constexpr int kEventNotHandled = -9874;

    /** A hot-key event; `identifier` is absent when it could not be read from the event. */
    struct Event {
        std::optional<HotKeyIdentifier> identifier;
    };
    /** Returns kNoErr when it handled the event, kEventNotHandled otherwise. */
    using EventCallback = std::function<int(const Event*)>;

    struct Result {
        int status = kNoErr;  // kNoErr, or why the platform refused
        Handle handle = 0;    // set when status is kNoErr
    };

    virtual ~HotKeyApi() = default;

    /** Installs the one callback for presses of registered hot keys. */
    virtual Result installEventHandler(EventCallback callback) = 0;
    virtual void removeEventHandler(Handle handler) = 0;
    /**
     * Registers a combination; a non-zero status when the platform refuses it (another client
     * holds it, or the key does not exist in the current keyboard layout). Nothing stays
     * registered after a refusal.
     */
    virtual Result registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyIdentifier identifier) = 0;
    virtual void unregisterHotKey(Handle hotKey) = 0;

    /** One of several combinations registered together. */
    struct Binding {
        quint32 keyCode = 0;
        quint32 modifiers = 0;
        HotKeyIdentifier identifier;
        /** A stable name for desktops that keep bindings by name ("rewrite", "undo-last", "paste-last", "rewrite-apply"). */
        QString name;
        /** What the desktop shows for it. */
        QString description;
    };
    /**
     * Registers several combinations at once: one result per binding, in order, each handle
     * unregistered on its own. Desktops that keep all of a client's shortcuts together (the
     * portal) get them in one request; by default each is registered alone.
     */
    virtual QList<Result> registerHotKeys(const QList<Binding>& bindings)
    {
        QList<Result> results;
        for (const Binding& binding : bindings) {
            results.append(registerHotKey(binding.keyCode, binding.modifiers, binding.identifier));
        }
        return results;
    }
    /**
     * Called after the keyboard mapping changed and the held combinations were grabbed again,
     * so a combination refused before can be tried again. Platforms whose combinations do not
     * depend on the keymap never call it.
     */
    virtual void onKeyboardChanged(std::function<void()> callback) { (void)callback; }
};

}  // namespace lexiward

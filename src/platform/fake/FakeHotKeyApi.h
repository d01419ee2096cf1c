#pragma once

#include "platform/HotKeyApi.h"

#include <QList>
#include <QMap>
#include <QSet>

namespace lexiward {

/** Hot keys in memory: a test marks combinations as taken, then presses registered ones. */
class FakeHotKeyApi final : public HotKeyApi {
public:
    struct Combination {
        quint32 keyCode;
        quint32 modifiers;
        friend bool operator==(const Combination&, const Combination&) = default;
    };
    static constexpr int kTakenStatus = -9878;

    Result installEventHandler(EventCallback callback) override
    {
        ++installCalls;
        if (refuseHandler) {
            return {-1, 0};
        }
        m_callback = std::move(callback);
        m_handler = ++m_next;
        return {kNoErr, m_handler};
    }
    void removeEventHandler(Handle handler) override
    {
        if (handler == m_handler) {
            m_callback = nullptr;
            m_handler = 0;
        }
    }
    Result registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyIdentifier identifier) override
    {
        attempts.append({keyCode, modifiers});
        if (taken.contains({keyCode, modifiers})) {
            return {kTakenStatus, 0};
        }
        const Handle handle = ++m_next;
        m_registered.insert(handle, {{keyCode, modifiers}, identifier});
        return {kNoErr, handle};
    }
    void unregisterHotKey(Handle hotKey) override { m_registered.remove(hotKey); }
    void onKeyboardChanged(std::function<void()> callback) override { m_keyboardChanged = std::move(callback); }

    /** The keymap changed (a layout added or switched): tells the one who asked. */
    void changeKeyboard()
    {
        if (m_keyboardChanged) {
            m_keyboardChanged();
        }
    }

    /** The combinations registered now. */
    [[nodiscard]] QList<Combination> registered() const
    {
        QList<Combination> out;
        for (const auto& r : m_registered) {
            out.append(r.combination);
        }
        return out;
    }
    [[nodiscard]] bool hasHandler() const { return m_handler != 0; }

    /** Presses a combination: the callback's status, or kEventNotHandled when nothing is registered. */
    int press(Combination combination)
    {
        for (const auto& r : m_registered) {
            if (r.combination == combination && m_callback) {
                const Event event{r.identifier};
                return m_callback(&event);
            }
        }
        return kEventNotHandled;
    }
    /** Delivers an arbitrary event (another identifier, none, or a null event). */
    int deliver(const Event* event) { return m_callback ? m_callback(event) : kEventNotHandled; }

    QList<Combination> taken;
    QList<Combination> attempts;
    bool refuseHandler = false;
    int installCalls = 0;

private:
    struct Registration {
        Combination combination;
        HotKeyIdentifier identifier;
    };
    EventCallback m_callback;
    std::function<void()> m_keyboardChanged;
    Handle m_handler = 0;
    Handle m_next = 0;
    QMap<Handle, Registration> m_registered;
};

}  // namespace lexiward

#pragma once

#include "platform/Pasteboard.h"
#include "platform/x11/X11Connection.h"

#include <chrono>

namespace lexiward {

/**
 * The X11 CLIPBOARD selection. A private connection counts ownership changes (XFixes) and reads
 * foreign owners with a timeout per target (INCR included), so a blocked GUI thread still sees
 * changes and a frozen owner cannot freeze Lexiward. Writes hand the data to Qt, which owns the
 * selection and serves every saved target from the event loop; while Lexiward owns it, reads
 * answer from its own copy instead of asking itself (which would deadlock). Needs a
 * QGuiApplication on the xcb platform.
 */
class X11Pasteboard final : public Pasteboard {
public:
    static constexpr std::chrono::milliseconds kTargetTimeout{300};
    static constexpr std::chrono::milliseconds kSnapshotBudget{1500};

    X11Pasteboard();
    ~X11Pasteboard() override;

    [[nodiscard]] bool isValid() const { return m_x.isValid() && m_window != XCB_NONE; }

    qint64 changeCount() override;
    QList<PasteboardItem> items() override;
    void writeItems(const QList<PasteboardItem>& items) override;
    bool writePlainText(const QString& text) override;
    std::optional<QString> readString() override;

private:
    void countEvent(xcb_generic_event_t* event);
    void drainEvents();
    void afterOwnWrite(const QList<PasteboardItem>& items);
    [[nodiscard]] bool ownsClipboard();
    [[nodiscard]] std::optional<QByteArray> convert(xcb_atom_t target, std::chrono::milliseconds timeout);

    x11::Connection m_x;
    xcb_window_t m_window = XCB_NONE;
    uint8_t m_xfixesEvent = 0;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_transfer = XCB_NONE;
    qint64 m_counter = 0;
    QList<PasteboardItem> m_owned;
    xcb_window_t m_ownerWindow = XCB_NONE;
};

}  // namespace lexiward

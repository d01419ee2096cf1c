#pragma once

class QWidget;

namespace lexiward {

/**
 * Makes a top-level widget one of Lexiward's floating windows (the card, the "Rewrite" button):
 * frameless, above other windows, shown without activating and never focused unless asked, a
 * utility window that belongs to no other window.
 *
 * Not transient: Qt makes every tool window transient for its hidden client leader, and window
 * managers that hide utility windows of inactive applications (KWin's default) then hide ours
 * while the user's application is active, that is, always. A utility window of its own stays
 * shown there, and everywhere else it is the same floating palette as before.
 */
namespace FloatingWindow {
void prepare(QWidget& widget);
}

}  // namespace lexiward

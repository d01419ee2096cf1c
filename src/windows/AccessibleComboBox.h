#pragma once

namespace lexiward {

/**
 * Screen readers hear a choice-only combo box (Provider, Key) with its current value: Qt gives
 * such a box no text of its own, and Orca reads a combo box's value from its text (or from a
 * selection interface Qt 6.4 does not offer), so it said "Provider combo box" and never the
 * provider. Installed once for every non-editable combo box of the process; editable ones expose
 * their line edit, which readers already read.
 */
namespace AccessibleComboBox {
void install();
}

}  // namespace lexiward

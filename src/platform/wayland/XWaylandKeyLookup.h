#pragma once

#include "platform/wayland/KeyChordSynthesizer.h"

namespace lexiward {

/**
 * Keys looked up in XWayland's keymap, which mirrors the compositor's (every group, the US
 * position as the fallback), read anew at each chord so a layout change counts. Without an X
 * server it returns 0 and the chord uses the US positions.
 */
KeyChordSynthesizer::KeyLookup xwaylandKeyLookup();

}  // namespace lexiward

#include "platform/wayland/XWaylandKeyLookup.h"

#include "platform/x11/X11Connection.h"

#include <memory>

namespace lexiward {

KeyChordSynthesizer::KeyLookup xwaylandKeyLookup()
{
    auto xwayland = std::make_shared<x11::Connection>();
    return [xwayland](uint32_t keysym) -> uint32_t {
        if (!xwayland->isValid()) {
            return 0;
        }
        const x11::Keymap keymap = xwayland->keymap();
        return keymap.isValid() ? keymap.evdevCodeFor(keysym) : 0;
    };
}

}  // namespace lexiward

#pragma once

namespace lexiward {

class AccessibilityApi;
class DesktopNotifications;
class EventMonitors;
class HotKeyApi;
class KeySynthesizer;
class LoginItemService;
class Pasteboard;
class SecretStore;
class Workspace;

/**
 * The platform services the shared objects are built on, chosen once at start-up (the real
 * backends) or by a test (the fakes). Not owned here: the installer keeps them alive.
 */
struct Platform {
    AccessibilityApi* accessibility = nullptr;
    EventMonitors* eventMonitors = nullptr;
    HotKeyApi* hotKeys = nullptr;
    KeySynthesizer* keys = nullptr;
    LoginItemService* loginItems = nullptr;
    Pasteboard* pasteboard = nullptr;
    SecretStore* secrets = nullptr;
    Workspace* workspace = nullptr;
    /** May stay unset: then nothing is shown. */
    DesktopNotifications* notifications = nullptr;

    /** Installs the services every later shared() accessor uses. */
    static void install(const Platform& platform);
    /** The installed services; every pointer is set once install() ran. */
    static const Platform& current();
};

}  // namespace lexiward

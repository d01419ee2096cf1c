#pragma once

#include <QUrl>

#include <compare>

#include <optional>
#include <variant>

namespace lexiward {

/** What a lexiward:// URL asks for. */
struct OpenSettings {
    friend auto operator<=>(const OpenSettings&, const OpenSettings&) = default;
};
struct OpenOnboarding {
    friend auto operator<=>(const OpenOnboarding&, const OpenOnboarding&) = default;
};
struct SetLaunchAtLogin {
    bool enabled = false;
    friend auto operator<=>(const SetLaunchAtLogin&, const SetLaunchAtLogin&) = default;
};
using UrlAction = std::variant<OpenSettings, OpenOnboarding, SetLaunchAtLogin>;

/**
 * lexiward://settings, lexiward://onboarding and lexiward://launch-at-login?enabled=1|0.
 * Scheme and host are compared case-sensitively; anything else is no action.
 */
[[nodiscard]] std::optional<UrlAction> urlAction(const QUrl& url);
/** The same for a URL as written (a command-line argument, a D-Bus Open request). */
[[nodiscard]] std::optional<UrlAction> urlAction(const QString& text);

}  // namespace lexiward

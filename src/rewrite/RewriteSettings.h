#pragma once

#include "rewrite/LLMProvider.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace lexiward {

/** The settings one rewrite runs with, taken once when it starts. */
struct RewriteSettings {
    LLMProvider provider = LLMProvider::demo;
    QString apiKey;                                 // trimmed; empty for the demo
    QString model;
    std::optional<QString> configurationError;      // the first reason the provider cannot be used
    // The local provider: the server address and whether plain http to it was confirmed.
    QUrl serverUrl{};
    bool plainHttpConfirmed = false;
};

/** Where the rewrite client takes its settings from; the application state implements it. */
class RewriteSettingsSource {
public:
    virtual ~RewriteSettingsSource() = default;
    [[nodiscard]] virtual RewriteSettings rewriteSettings() const = 0;

protected:
    RewriteSettingsSource() = default;
    RewriteSettingsSource(const RewriteSettingsSource&) = default;
    RewriteSettingsSource& operator=(const RewriteSettingsSource&) = default;
};

}  // namespace lexiward

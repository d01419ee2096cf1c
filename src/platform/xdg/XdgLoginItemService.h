#pragma once

#include "platform/LoginItemService.h"

namespace lexiward {

/**
 * Launch at login as an XDG autostart entry, <autostart>/lexiward.desktop, whose Exec is the
 * installed binary. A build that is not installed cannot register itself (notFound). An entry
 * turned off by the desktop (Hidden, X-GNOME-Autostart-enabled=false) or pointing at another
 * binary counts as not registered; registering writes it anew.
 */
class XdgLoginItemService final : public LoginItemService {
public:
    /** `executable` is what the entry starts; `installed` says whether it is an installed copy. */
    XdgLoginItemService(QString autostartDirectory, QString executable, bool installed);

    /** For this process: $XDG_CONFIG_HOME/autostart and the running binary, installed if it lives in the install prefix. */
    [[nodiscard]] static XdgLoginItemService forThisProcess();

    [[nodiscard]] Status status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    [[nodiscard]] QString entryPath() const;
    /** `path` as one argument of a desktop entry's Exec key. */
    [[nodiscard]] static QString quotedExec(const QString& path);

private:
    QString m_directory;
    QString m_executable;
    bool m_installed;
};

}  // namespace lexiward

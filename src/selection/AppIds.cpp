#include "selection/AppIds.h"

#include <QHash>

namespace lexiward {

QString AppIds::knownId(const QString& linuxId)
{
    static const QHash<QString, QString> kTable{
        // Text editors and notes
        {u"org.gnome.texteditor"_qs, u"org.gnome.TextEditor"_qs},
        {u"gnome-text-editor"_qs, u"org.gnome.TextEditor"_qs},
        {u"org.gnome.gedit"_qs, u"org.gnome.gedit"_qs},
        {u"gedit"_qs, u"org.gnome.gedit"_qs},
        {u"org.kde.kate"_qs, u"org.kde.kate"_qs},
        {u"kate"_qs, u"org.kde.kate"_qs},
        {u"org.kde.kwrite"_qs, u"org.kde.kwrite"_qs},
        {u"kwrite"_qs, u"org.kde.kwrite"_qs},
        {u"org.xfce.mousepad"_qs, u"org.xfce.mousepad"_qs},
        {u"mousepad"_qs, u"org.xfce.mousepad"_qs},
        {u"org.mate.pluma"_qs, u"org.mate.pluma"_qs},
        {u"pluma"_qs, u"org.mate.pluma"_qs},
        {u"org.x.editor"_qs, u"org.x.editor"_qs},
        {u"xed"_qs, u"org.x.editor"_qs},
        {u"featherpad"_qs, u"featherpad"_qs},
        {u"org.featherpad.featherpad"_qs, u"featherpad"_qs},
        // Mail
        {u"org.mozilla.thunderbird"_qs, u"org.mozilla.Thunderbird"_qs},
        {u"net.thunderbird.thunderbird"_qs, u"org.mozilla.Thunderbird"_qs},
        {u"thunderbird"_qs, u"org.mozilla.Thunderbird"_qs},
        {u"thunderbird-esr"_qs, u"org.mozilla.Thunderbird"_qs},
        {u"thunderbird-bin"_qs, u"org.mozilla.Thunderbird"_qs},
        {u"org.gnome.evolution"_qs, u"org.gnome.Evolution"_qs},
        {u"evolution"_qs, u"org.gnome.Evolution"_qs},
        {u"org.gnome.geary"_qs, u"org.gnome.Geary"_qs},
        {u"geary"_qs, u"org.gnome.Geary"_qs},
        // Office: every module, and the process that runs them
        {u"org.libreoffice.libreoffice"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"org.libreoffice"_qs, u"org.libreoffice.LibreOffice"_qs},  // its GTK application id
        {u"libreoffice"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"soffice"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"soffice.bin"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"libreoffice-startcenter"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"libreoffice-writer"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"libreoffice-calc"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"libreoffice-impress"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"libreoffice-draw"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"libreoffice-math"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"libreoffice-base"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"org.libreoffice.libreoffice.writer"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"org.libreoffice.libreoffice.calc"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"org.libreoffice.libreoffice.impress"_qs, u"org.libreoffice.LibreOffice"_qs},
        {u"org.libreoffice.libreoffice.draw"_qs, u"org.libreoffice.LibreOffice"_qs},
        // Firefox (ESR is Debian's)
        {u"org.mozilla.firefox"_qs, u"org.mozilla.firefox"_qs},
        {u"firefox"_qs, u"org.mozilla.firefox"_qs},
        {u"firefox-esr"_qs, u"org.mozilla.firefox"_qs},
        {u"firefox-bin"_qs, u"org.mozilla.firefox"_qs},
        {u"firefox_firefox"_qs, u"org.mozilla.firefox"_qs},
        // Slack
        {u"com.slack.slack"_qs, u"com.tinyspeck.slackmacgap"_qs},
        {u"slack"_qs, u"com.tinyspeck.slackmacgap"_qs},
        {u"com.tinyspeck.slackmacgap"_qs, u"com.tinyspeck.slackmacgap"_qs},
        // Teams (the web-app clients that exist for Linux)
        {u"com.microsoft.teams2"_qs, u"com.microsoft.teams2"_qs},
        {u"com.github.ismaelmartinez.teams_for_linux"_qs, u"com.microsoft.teams2"_qs},
        {u"teams-for-linux"_qs, u"com.microsoft.teams2"_qs},
        {u"microsoft teams - preview"_qs, u"com.microsoft.teams"_qs},
        // Chrome, and the browsers built on Chromium with it
        {u"google-chrome"_qs, u"com.google.Chrome"_qs},
        {u"google-chrome-stable"_qs, u"com.google.Chrome"_qs},
        {u"com.google.chrome"_qs, u"com.google.Chrome"_qs},
        {u"google-chrome-beta"_qs, u"com.google.Chrome"_qs},
        {u"google-chrome-unstable"_qs, u"com.google.Chrome"_qs},
        {u"chromium"_qs, u"com.google.Chrome"_qs},
        {u"chromium-browser"_qs, u"com.google.Chrome"_qs},
        {u"org.chromium.chromium"_qs, u"com.google.Chrome"_qs},
        {u"brave-browser"_qs, u"com.google.Chrome"_qs},
        {u"com.brave.browser"_qs, u"com.google.Chrome"_qs},
        {u"vivaldi-stable"_qs, u"com.google.Chrome"_qs},
        {u"com.vivaldi.vivaldi"_qs, u"com.google.Chrome"_qs},
        {u"opera"_qs, u"com.google.Chrome"_qs},
        {u"com.opera.opera"_qs, u"com.google.Chrome"_qs},
        // Edge
        {u"microsoft-edge"_qs, u"com.microsoft.edgemac"_qs},
        {u"microsoft-edge-stable"_qs, u"com.microsoft.edgemac"_qs},
        {u"com.microsoft.edge"_qs, u"com.microsoft.edgemac"_qs},
        {u"com.microsoft.edgemac"_qs, u"com.microsoft.edgemac"_qs},
        // Password managers and keyring tools: each under one id of the denylist, whichever of
        // its desktop-file ids, Flatpak ids or window classes the window shows.
        {u"1password"_qs, u"com.agilebits.onepassword7"_qs},
        {u"com.onepassword.onepassword"_qs, u"com.agilebits.onepassword7"_qs},
        {u"bitwarden"_qs, u"com.bitwarden.desktop"_qs},
        {u"com.bitwarden.desktop"_qs, u"com.bitwarden.desktop"_qs},
        {u"org.gnome.seahorse.application"_qs, u"com.apple.keychainaccess"_qs},
        {u"seahorse"_qs, u"com.apple.keychainaccess"_qs},
        {u"keepassxc"_qs, u"org.keepassxc.KeePassXC"_qs},
        {u"org.keepassxc.keepassxc"_qs, u"org.keepassxc.KeePassXC"_qs},
        {u"com.github.keepassxreboot.keepassxc"_qs, u"org.keepassxc.KeePassXC"_qs},
        {u"keepass"_qs, u"keepass2"_qs},
        {u"keepass2"_qs, u"keepass2"_qs},
        {u"kwalletmanager"_qs, u"org.kde.kwalletmanager5"_qs},
        {u"kwalletmanager5"_qs, u"org.kde.kwalletmanager5"_qs},
        {u"org.kde.kwalletmanager"_qs, u"org.kde.kwalletmanager5"_qs},
        {u"org.kde.kwalletmanager5"_qs, u"org.kde.kwalletmanager5"_qs},
        {u"secrets"_qs, u"org.gnome.World.Secrets"_qs},
        {u"org.gnome.world.secrets"_qs, u"org.gnome.World.Secrets"_qs},
        {u"org.gnome.passwordsafe"_qs, u"org.gnome.World.Secrets"_qs},
        {u"gnome-passwordsafe"_qs, u"org.gnome.World.Secrets"_qs},
        {u"enpass"_qs, u"in.sinew.Enpass-Desktop"_qs},
        {u"in.sinew.enpass"_qs, u"in.sinew.Enpass-Desktop"_qs},
        {u"in.sinew.enpass-desktop"_qs, u"in.sinew.Enpass-Desktop"_qs},
        {u"keeweb"_qs, u"net.keeweb.KeeWeb"_qs},
        {u"net.keeweb.keeweb"_qs, u"net.keeweb.KeeWeb"_qs},
        {u"proton-pass"_qs, u"me.proton.Pass"_qs},
        {u"proton pass"_qs, u"me.proton.Pass"_qs},
        {u"me.proton.pass"_qs, u"me.proton.Pass"_qs},
        {u"nordpass"_qs, u"com.nordpass.NordPass"_qs},
        {u"com.nordpass.nordpass"_qs, u"com.nordpass.NordPass"_qs},
        {u"qtpass"_qs, u"IJHack.QtPass"_qs},
        {u"ijhack.qtpass"_qs, u"IJHack.QtPass"_qs},
        {u"kleopatra"_qs, u"org.kde.kleopatra"_qs},
        {u"org.kde.kleopatra"_qs, u"org.kde.kleopatra"_qs},
        {u"keysmith"_qs, u"org.kde.keysmith"_qs},
        {u"org.kde.keysmith"_qs, u"org.kde.keysmith"_qs},
        {u"gpa"_qs, u"org.gnupg.GPA"_qs},
        {u"org.gnupg.gpa"_qs, u"org.gnupg.GPA"_qs},
        {u"com.belmoussaoui.authenticator"_qs, u"com.belmoussaoui.Authenticator"_qs},
    };
    QString key = linuxId.toLower();
    if (key.endsWith(u".desktop")) {
        key.chop(8);
    }
    return kTable.value(key, linuxId);
}

QString AppIds::resolve(const DesktopIds& ids, const std::function<QString()>& desktopFile)
{
    if (!ids.declared.isEmpty()) {
        return knownId(ids.declared);
    }
    for (const QString& name : ids.names) {
        if (const QString mapped = knownId(name); !name.isEmpty() && mapped != name) {
            return mapped;
        }
    }
    if (!ids.names.isEmpty() && desktopFile) {
        if (const QString desktop = desktopFile(); !desktop.isEmpty()) {
            return knownId(desktop);
        }
    }
    return ids.fallback;
}

}  // namespace lexiward

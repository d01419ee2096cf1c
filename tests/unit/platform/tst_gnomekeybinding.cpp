// Lexiward's GNOME custom keybinding through the real gsettings tool, on a private keyfile
// backend: added once, updated in place, others' entries left alone, a taken binding refused,
// and every write read back.
#include "platform/gnome/GnomeKeybinding.h"
#include "platform/gnome/GnomeKeybindingHotKeyApi.h"
#include "triggers/ShortcutRoute.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace lexiward;
using namespace Qt::StringLiterals;
using Kind = GnomeKeybinding::Outcome::Kind;

namespace {
const QString kBase = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
const QString kListSchema = QString::fromLatin1(GnomeKeybinding::kListSchema);
}  // namespace

class TestGnomeKeybinding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) {
            QFAIL("gsettings is missing (libglib2.0-bin)");
        }
    }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
        QVERIFY2(run({QStringLiteral("list-keys"), kListSchema}).has_value(),
                 "the media-keys schemas are missing (gnome-settings-daemon-common)");
    }

    void addsOnceAndUpdatesInPlace()
    {
        // Someone else's shortcut is there first.
        setOther(QStringLiteral("custom0/"), QStringLiteral("Terminal"), QStringLiteral("<Super>t"));
        const GnomeKeybinding keybinding(QStringLiteral("gsettings"), m_env);
        QVERIFY(keybinding.isAvailable());
        QVERIFY(!keybinding.ownEntry());

        const GnomeKeybinding::Entry entry{QStringLiteral("Lexiward: Rewrite Selection"),
                                           QStringLiteral("/usr/bin/lexiward --rewrite"),
                                           QStringLiteral("<Control><Alt>space")};
        QCOMPARE(keybinding.write(entry).kind, Kind::written);
        QCOMPARE(keybinding.ownEntry(), std::optional(entry));
        const QStringList listed = {kBase + u"custom0/"_s, QString::fromLatin1(GnomeKeybinding::kOwnPath)};
        QCOMPARE(list(), listed);

        // Again, and with another binding: the same one entry, changed in place.
        QCOMPARE(keybinding.write(entry).kind, Kind::written);
        GnomeKeybinding::Entry changed = entry;
        changed.binding = QStringLiteral("<Control><Alt>r");
        QCOMPARE(keybinding.write(changed).kind, Kind::written);
        QCOMPARE(list(), listed);
        QCOMPARE(keybinding.ownEntry(), std::optional(changed));
        // The other entry is as it was.
        QCOMPARE(get(kBase + u"custom0/"_s, QStringLiteral("binding")), QStringLiteral("'<Super>t'"));
        QCOMPARE(get(kBase + u"custom0/"_s, QStringLiteral("name")), QStringLiteral("'Terminal'"));
    }

    void aTakenBindingIsRefusedAndNothingWritten()
    {
        setOther(QStringLiteral("custom3/"), QStringLiteral("Screenshot tool"), QStringLiteral("<Primary><Alt>space"));
        const GnomeKeybinding keybinding(QStringLiteral("gsettings"), m_env);
        const GnomeKeybinding::Outcome outcome =
            keybinding.write({QStringLiteral("n"), QStringLiteral("c"), QStringLiteral("<Control><Alt>space")});
        QCOMPARE(outcome.kind, Kind::taken);
        QCOMPARE(outcome.takenBy, QStringLiteral("Screenshot tool"));
        QCOMPARE(list(), QStringList{kBase + u"custom3/"_s});
        QVERIFY(!keybinding.ownEntry());
    }

    void theHotKeyBackendOnlyRewritesAnEntryTheUserAdded()
    {
        GnomeKeybindingHotKeyApi api(GnomeKeybinding(QStringLiteral("gsettings"), m_env),
                                     QStringLiteral("/opt/Lexi ward/lexiward"), true);
        // Not added yet: registering writes nothing (the offer in Settings asks first).
        QCOMPARE(api.registerHotKey(49, 6144, {}).status, HotKeyApi::kNoErr);
        QVERIFY(!api.keybinding().ownEntry());
        QCOMPARE(api.registerHotKey(99, 6144, {}).status, GnomeKeybindingHotKeyApi::kStatusNoAccelerator);

        QCOMPARE(api.add(49, 6144).kind, Kind::written);
        QCOMPARE(api.keybinding().ownEntry()->command, QStringLiteral("'/opt/Lexi ward/lexiward' --rewrite"));
        QCOMPARE(api.registerHotKey(35, 4096 | 256, {}).status, HotKeyApi::kNoErr);
        QCOMPARE(api.keybinding().ownEntry()->binding, QStringLiteral("<Control><Super>p"));

        setOther(QStringLiteral("custom1/"), QStringLiteral("Player"), QStringLiteral("<Control>Return"));
        QCOMPARE(api.registerHotKey(36, 4096, {}).status, GnomeKeybindingHotKeyApi::kStatusTaken);
        QCOMPARE(api.keybinding().ownEntry()->binding, QStringLiteral("<Control><Super>p"));
    }

    // Undo and Paste Last Rewrite's shortcuts: a keybinding of ours each, running their own option,
    // written only once the rewrite's exists; a taken one is refused alone; a removed one keeps no keys.
    void otherActionsGetKeybindingsOfTheirOwn()
    {
        using Binding = HotKeyApi::Binding;
        GnomeKeybindingHotKeyApi api(GnomeKeybinding(QStringLiteral("gsettings"), m_env),
                                     QStringLiteral("/usr/bin/lexiward"), true);
        const QList<Binding> three{{49, 6144, {}, u"rewrite"_s, {}},
                                   {36, 6144, {}, u"undo-last"_s, {}},
                                   {35, 6144, {}, u"paste-last"_s, {}}};
        const QString undoPath = GnomeKeybinding::pathFor(u"undo-last"_s);
        const QString pastePath = GnomeKeybinding::pathFor(u"paste-last"_s);
        QCOMPARE(undoPath, kBase + u"lexiward-undo-last/"_s);
        // Not added yet: nothing written for any of them.
        for (const HotKeyApi::Result& result : api.registerHotKeys(three)) {
            QCOMPARE(result.status, HotKeyApi::kNoErr);
        }
        QVERIFY(list().isEmpty());

        QCOMPARE(api.add(49, 6144).kind, Kind::written);
        setOther(QStringLiteral("custom1/"), QStringLiteral("Player"), QStringLiteral("<Control><Alt>p"));
        const QList<HotKeyApi::Result> results = api.registerHotKeys(three);
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[0].status, HotKeyApi::kNoErr);
        QCOMPARE(results[1].status, HotKeyApi::kNoErr);
        QCOMPARE(results[2].status, GnomeKeybindingHotKeyApi::kStatusTaken);
        const GnomeKeybinding& keybinding = api.keybinding();
        QCOMPARE(keybinding.ownEntry(undoPath),
                 std::optional(GnomeKeybinding::Entry{u"Lexiward: Undo Last Rewrite"_s,
                                                      u"/usr/bin/lexiward --undo-last"_s, u"<Control><Alt>Return"_s}));
        QVERIFY(!keybinding.ownEntry(pastePath));
        QCOMPARE(list(), (QStringList{QString::fromLatin1(GnomeKeybinding::kOwnPath), kBase + u"custom1/"_s, undoPath}));

        // Undo's shortcut removed in Settings: its entry stays listed, without keys; the rewrite's is untouched.
        QCOMPARE(api.registerHotKeys({three.first()}).first().status, HotKeyApi::kNoErr);
        QCOMPARE(keybinding.ownEntry(undoPath)->binding, QString());
        QCOMPARE(keybinding.ownEntry()->binding, u"<Control><Alt>space"_s);
        QCOMPARE(get(kBase + u"custom1/"_s, QStringLiteral("binding")), QStringLiteral("'<Control><Alt>p'"));
    }

    // Rewrite and Apply: its own keybinding too, named for it, running `lexiward --rewrite-apply`.
    void rewriteAndApplyGetsAKeybindingOfItsOwn()
    {
        GnomeKeybindingHotKeyApi api(GnomeKeybinding(QStringLiteral("gsettings"), m_env),
                                     QStringLiteral("/usr/bin/lexiward"), true);
        QCOMPARE(api.add(49, 6144).kind, Kind::written);
        const QList<HotKeyApi::Result> results =
            api.registerHotKeys({{49, 6144, {}, u"rewrite"_s, {}}, {36, 6144, {}, u"rewrite-apply"_s, {}}});
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[1].status, HotKeyApi::kNoErr);
        const QString path = GnomeKeybinding::pathFor(u"rewrite-apply"_s);
        QCOMPARE(path, kBase + u"lexiward-rewrite-apply/"_s);
        QCOMPARE(api.keybinding().ownEntry(path),
                 std::optional(GnomeKeybinding::Entry{u"Lexiward: Rewrite and Apply"_s,
                                                      u"/usr/bin/lexiward --rewrite-apply"_s, u"<Control><Alt>Return"_s}));
    }

    void onlyAnInstalledCopyIsEverBound_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("a build in a temporary folder") << QDir::tempPath() + u"/build/src/app/lexiward"_s;
        QTest::newRow("a path nobody created yet") << u"/home/shared/bin/lexiward"_s;
        QTest::newRow("this test") << QCoreApplication::applicationFilePath();
    }

    void onlyAnInstalledCopyIsEverBound()
    {
        // Nothing is written for a copy outside the install prefix: GNOME would later start
        // whatever lies at that path.
        QFETCH(QString, program);
        const GnomeKeybindingHotKeyApi stray(GnomeKeybinding(QStringLiteral("gsettings"), m_env), program);
        QCOMPARE(stray.add(49, 6144).kind, Kind::notInstalled);
        QVERIFY(!stray.keybinding().ownEntry());

        // Nor is the installed copy's entry rewritten to point at it.
        GnomeKeybindingHotKeyApi installed(GnomeKeybinding(QStringLiteral("gsettings"), m_env),
                                           QStringLiteral("/usr/bin/lexiward"), true);
        QCOMPARE(installed.add(49, 6144).kind, Kind::written);
        GnomeKeybindingHotKeyApi strayHotKeys(GnomeKeybinding(QStringLiteral("gsettings"), m_env), program);
        QCOMPARE(strayHotKeys.registerHotKey(36, 4096, {}).status, GnomeKeybindingHotKeyApi::kStatusNotInstalled);
        QCOMPARE(strayHotKeys.keybinding().ownEntry()->command, QStringLiteral("/usr/bin/lexiward --rewrite"));
        QCOMPARE(strayHotKeys.keybinding().ownEntry()->binding, QStringLiteral("<Control><Alt>space"));
    }

    void aCommandRunsTheProgram_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("runs");
        QTest::newRow("by name, found on PATH") << u"lexiward --rewrite"_s << true;
        QTest::newRow("by path") << u"/usr/bin/lexiward --rewrite"_s << true;
        QTest::newRow("quoted, spaced") << u"  '/usr/bin/lexiward'   \"--rewrite\" "_s << true;
        QTest::newRow("another action") << u"/usr/bin/lexiward --undo-last"_s << false;
        QTest::newRow("no action") << u"lexiward"_s << false;
        QTest::newRow("more arguments") << u"lexiward --rewrite lexiward://settings"_s << false;
        QTest::newRow("another copy") << u"/tmp/lexiward --rewrite"_s << false;
        QTest::newRow("another program") << u"lexiward-beta --rewrite"_s << false;
        QTest::newRow("one quoted word") << u"'lexiward --rewrite'"_s << false;
        QTest::newRow("unclosed quote") << u"'lexiward --rewrite"_s << false;
        QTest::newRow("through a shell") << u"sh -c 'lexiward --rewrite'"_s << false;
    }

    void aCommandRunsTheProgram()
    {
        QFETCH(QString, command);
        QFETCH(bool, runs);
        const auto which = [](const QString& name) {
            return name == QLatin1String("lexiward") ? u"/usr/bin/lexiward"_s : QString();
        };
        QCOMPARE(GnomeKeybinding::commandRuns(command, u"/usr/bin/lexiward"_s, u"rewrite"_s, which), runs);
    }

    void aKeybindingTheUserMadeIsRecognised()
    {
        // Made by hand, as guides tell people: any name, the installed program by name on PATH.
        QTemporaryDir bin;
        const QString program = bin.filePath(u"lexiward"_s);
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        QProcessEnvironment env = m_env;
        env.insert(u"PATH"_s, bin.path() + u":/usr/bin:/bin"_s);
        setOther(u"custom0/"_s, u"Rewrite selection"_s, u"<Super>r"_s, u"lexiward --rewrite"_s);
        setOther(u"custom1/"_s, u"Terminal"_s, u"<Super>t"_s, u"x-terminal-emulator"_s);

        GnomeKeybindingHotKeyApi hotKeys(GnomeKeybinding(u"gsettings"_s, env), program, true);
        QCOMPARE(hotKeys.rewriteEntry()->binding, u"<Super>r"_s);
        ShortcutRoute route(ShortcutRoute::Kind::gnomeKeybinding, u"GNOME"_s, &hotKeys);
        route.refreshKeybinding();
        QCOMPARE(route.keybindingState(), ShortcutRoute::KeybindingState::added);
        QCOMPARE(route.keybindingText(), u"Super\u2013R"_s);
        // Registering leaves the user's entry as the user made it, and adds none of ours.
        QCOMPARE(hotKeys.registerHotKey(49, 6144, {}).status, 0);
        QVERIFY(!hotKeys.keybinding().ownEntry());
        QCOMPARE(get(kBase + u"custom0/"_s, u"binding"_s), u"'<Super>r'"_s);

        // Another copy of the program is not what that keybinding runs.
        const GnomeKeybindingHotKeyApi other(GnomeKeybinding(u"gsettings"_s, env), u"/opt/lexiward/lexiward"_s, true);
        QVERIFY(!other.rewriteEntry());
    }

    void noSchemaIsUnavailable()
    {
        QProcessEnvironment env = m_env;
        const QTemporaryDir empty;
        env.insert(QStringLiteral("GSETTINGS_SCHEMA_DIR"), empty.path());
        env.insert(QStringLiteral("XDG_DATA_DIRS"), empty.path());
        const GnomeKeybinding keybinding(QStringLiteral("gsettings"), env);
        QVERIFY(!keybinding.isAvailable());
        QCOMPARE(keybinding.write({QStringLiteral("n"), QStringLiteral("c"), QStringLiteral("<Control>r")}).kind,
                 Kind::unavailable);
    }

private:
    std::optional<QString> run(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(m_env);
        tool.start(QStringLiteral("gsettings"), arguments);
        if (!tool.waitForFinished(5000) || tool.exitCode() != 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    QString get(const QString& path, const QString& key)
    {
        return run({QStringLiteral("get"), QString::fromLatin1(GnomeKeybinding::kEntrySchema) + QLatin1Char(':') + path, key})
            .value_or(QString());
    }
    QStringList list()
    {
        return GnomeKeybinding::parseStringArray(
                   run({QStringLiteral("get"), kListSchema, QStringLiteral("custom-keybindings")}).value_or(QString()))
            .value_or(QStringList{QStringLiteral("<unreadable>")});
    }
    void setOther(const QString& leaf, const QString& name, const QString& binding,
                  const QString& command = QStringLiteral("true"))
    {
        const QString schema = QString::fromLatin1(GnomeKeybinding::kEntrySchema) + QLatin1Char(':') + kBase + leaf;
        QVERIFY(run({QStringLiteral("set"), schema, QStringLiteral("name"), GnomeKeybinding::quote(name)}));
        QVERIFY(run({QStringLiteral("set"), schema, QStringLiteral("command"), GnomeKeybinding::quote(command)}));
        QVERIFY(run({QStringLiteral("set"), schema, QStringLiteral("binding"), GnomeKeybinding::quote(binding)}));
        QStringList paths = list();
        paths.append(kBase + leaf);
        QVERIFY(run({QStringLiteral("set"), kListSchema, QStringLiteral("custom-keybindings"),
                     GnomeKeybinding::formatStringArray(paths)}));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_env;
};

QTEST_GUILESS_MAIN(TestGnomeKeybinding)
#include "tst_gnomekeybinding.moc"

#include "state/UserDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace lexiward;

class TestUserDefaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typedValuesPersist();
    void missingDirectoryIsCreatedWithPrivateFile();
    void corruptFileIsKeptAside_data();
    void corruptFileIsKeptAside();
    void killedWriterNeverLeavesATornFile();
    void twoWritersNeverTearTheFile();
};

void TestUserDefaults::typedValuesPersist()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"settings.json"_qs);
    {
        UserDefaults defaults(path);
        QSignalSpy changed(&defaults, &UserDefaults::changed);
        defaults.setBool(u"isPaused"_qs, true);
        defaults.setInteger(u"shortcutKeyCode"_qs, 36);
        defaults.setString(u"model.groq"_qs, u"llama"_qs);
        defaults.setString(u"gone"_qs, u"x"_qs);
        defaults.remove(u"gone"_qs);
        QCOMPARE(changed.size(), 5);
        QCOMPARE(changed.last().first().toString(), u"gone"_qs);
    }
    const UserDefaults reread(path);
    QVERIFY(reread.boolValue(u"isPaused"_qs));
    QCOMPARE(reread.integerValue(u"shortcutKeyCode"_qs), std::optional<qint64>(36));
    QCOMPARE(reread.stringValue(u"model.groq"_qs), std::optional(u"llama"_qs));
    QVERIFY(!reread.contains(u"gone"_qs));
    // Typed reads refuse other types; the untyped read shows what is there.
    QCOMPARE(reread.integerValue(u"model.groq"_qs), std::nullopt);
    QCOMPARE(reread.stringValue(u"shortcutKeyCode"_qs), std::nullopt);
    QVERIFY(!reread.boolValue(u"model.groq"_qs));
    QVERIFY(reread.object(u"isPaused"_qs).isBool());
    QVERIFY(reread.object(u"absent"_qs).isUndefined());
}

void TestUserDefaults::missingDirectoryIsCreatedWithPrivateFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"deep/lexiward/settings.json"_qs);
    UserDefaults defaults(path);
    QVERIFY(!QFile::exists(path));  // reading writes nothing
    defaults.setBool(u"onboardingCompleted"_qs, true);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"settings.json"_qs});  // no temporary file left behind
}

void TestUserDefaults::corruptFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << QByteArray("{\"isPaused\": tr");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
}

void TestUserDefaults::corruptFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"settings.json"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"starting from defaults"_qs));
    UserDefaults defaults(path);
    QVERIFY(!defaults.contains(u"isPaused"_qs));
    const QStringList aside = QDir(dir.path()).entryList({u"settings.json.corrupt-*"_qs});
    QCOMPARE(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);  // nothing the user had is deleted

    defaults.setBool(u"isPaused"_qs, true);
    QVERIFY(UserDefaults(path).boolValue(u"isPaused"_qs));
}

void TestUserDefaults::killedWriterNeverLeavesATornFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"settings.json"_qs);
    QRandomGenerator rng(7);
    qint64 lastCounter = -1;
    for (int round = 0; round < 25; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(LEXIWARD_SETTINGS_WRITER), {path});
        QVERIFY(writer.waitForStarted());
        QVERIFY(writer.waitForReadyRead(30000));  // its first write is on disk
        QTest::qWait(rng.bounded(60));
        writer.kill();  // SIGKILL: no chance to finish a write
        QVERIFY(writer.waitForFinished());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(error.errorString()));
        QVERIFY(document.object().value(u"counter"_qs).isDouble());
        lastCounter = document.object().value(u"counter"_qs).toInteger();
    }
    QVERIFY(lastCounter >= 0);
    QVERIFY(QDir(dir.path()).entryList({u"*.corrupt-*"_qs}).isEmpty());
}

// Two processes writing the same settings (two Lexiwards started at once): every read sees one
// writer's whole file.
void TestUserDefaults::twoWritersNeverTearTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"settings.json"_qs);
    QProcess writers[2];
    const auto stop = qScopeGuard([&] {
        for (QProcess& writer : writers) {
            writer.kill();
            writer.waitForFinished();
        }
    });
    for (QProcess& writer : writers) {
        writer.start(QStringLiteral(LEXIWARD_SETTINGS_WRITER), {path});
        QVERIFY(writer.waitForStarted());
    }
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path); }, 10000));
    QElapsedTimer reading;
    reading.start();
    while (reading.elapsed() < 2000) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(error.errorString()));
        QVERIFY(document.object().value(u"counter"_qs).isDouble());
    }
    for (QProcess& writer : writers) {
        writer.kill();
        QVERIFY(writer.waitForFinished());
    }
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
}

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"

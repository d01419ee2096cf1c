// The focused-element lookup on an office-sized accessible tree (LibreOffice Writer, ~2,000
// objects) against a small editor (gedit) in the same run, for each way of finding it: the
// object kept from focus events, the application's own search (Collection), and a walk of the
// tree. Also the very first lookup, before any focus event of the application was seen. Needs
// the private desktop session:
//   scripts/desktop-session.sh run -- ctest --test-dir build -L bench -R focuslookup -V
// Every accessibility call gives up after 250 ms, and a watchdog ends the run (and the
// applications it started) if one step takes longer than it ever should.

#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/x11/X11Workspace.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace lexiward;

namespace {

// Ends the process when a step overruns: a stuck benchmark must fail, not hang the run.
class Watchdog final {
public:
    Watchdog()
        : m_thread([this] {
              std::unique_lock lock(m_mutex);
              while (!m_stop) {
                  if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && !m_stop &&
                      std::chrono::steady_clock::now() >= m_deadline) {
                      std::fprintf(stderr, "watchdog: \"%s\" took longer than %lld s; giving up\n", m_step,
                                   static_cast<long long>(m_limit.count()));
                      for (const qint64 pid : m_children) {
                          ::kill(pid_t(pid), SIGKILL);
                      }
                      std::fflush(stderr);
                      ::_exit(3);
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void step(const char* name, std::chrono::seconds limit)
    {
        std::lock_guard lock(m_mutex);
        m_step = name;
        m_limit = limit;
        m_deadline = std::chrono::steady_clock::now() + limit;
        m_wake.notify_all();
    }
    void child(qint64 pid)
    {
        std::lock_guard lock(m_mutex);
        m_children.push_back(pid);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const char* m_step = "start";
    std::chrono::seconds m_limit{60};
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<qint64> m_children;
    bool m_stop = false;
    std::thread m_thread;
};

const char* const kWriterProfile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"FirstStartWizardCompleted\" "
    "oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" "
    "oor:op=\"fuse\"><value>false</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"ShowTipOfTheDay\" "
    "oor:op=\"fuse\"><value>false</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
    "oor:op=\"fuse\"><value>7.4</value></prop></item>\n"
    "</oor:items>\n";

const char* const kWriterDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
    "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
    "<office:body><office:text><text:p>hello wonderful world</text:p></office:text></office:body>\n"
    "</office:document>\n";

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

QString firstLine(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

struct Timing {
    double median = 0;
    double p95 = 0;
    QString found;  // the role of what was found, "-" for nothing
};

Timing time(AtspiAccessibilityApi& api, int runs)
{
    QList<double> times;
    QString found;
    for (int k = 0; k < runs; ++k) {
        QElapsedTimer clock;
        clock.start();
        const ElementRef element = api.focusedElement();
        times.append(double(clock.nsecsElapsed()) / 1e6);
        found = element ? api.role(element).value_or(u"?"_qs) : u"-"_qs;
        QCoreApplication::processEvents();  // focus events, as the program's event loop would
    }
    std::sort(times.begin(), times.end());
    return {times.at(times.size() / 2), times.at(std::min<qsizetype>(times.size() - 1, qsizetype(0.95 * double(times.size())))),
            found};
}

struct Target {
    const char* name;
    QString program;
    QStringList arguments;
    QString windowClass;
    QMap<QString, QString> environment;
};

struct Result {
    Timing eventKept;
    Timing search;
    Timing walk;
    double firstLookup = 0;  // a fresh lookup that has seen no focus event of the application
    QString firstFound;
    double secondLookup = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("skipped: needs the private desktop session\n");
        return 0;
    }
    Watchdog watchdog;
    QTemporaryDir dir;
    if (!write(dir.filePath(u"lo/user/registrymodifications.xcu"_qs), kWriterProfile) ||
        !write(dir.filePath(u"document.fodt"_qs), kWriterDocument) ||
        !write(dir.filePath(u"note.txt"_qs), "hello wonderful world\n")) {
        std::fprintf(stderr, "cannot write the fixtures\n");
        return 1;
    }
    const Target targets[] = {
        {"gedit (small editor, baseline)", u"gedit"_qs, {u"--standalone"_qs, dir.filePath(u"note.txt"_qs)}, u"gedit"_qs, {}},
        {"LibreOffice Writer", u"libreoffice"_qs,
         {u"--writer"_qs, u"--norestore"_qs, u"--nologo"_qs,
          u"-env:UserInstallation="_qs + QUrl::fromLocalFile(dir.filePath(u"lo"_qs)).toString(),
          dir.filePath(u"document.fodt"_qs)},
         u"libreoffice"_qs,
         {{u"SAL_USE_VCLPLUGIN"_qs, u"gtk3"_qs}}},
    };

    X11Workspace workspace;
    const auto activePid = [&] { return workspace.activeProcessId(); };
    // Listening from the start, as the running program does: focus events are seen as they come.
    AtspiAccessibilityApi api(activePid);
    QList<std::pair<const char*, Result>> results;
    for (const Target& target : targets) {
        if (QStandardPaths::findExecutable(target.program).isEmpty()) {
            std::fprintf(stderr, "%s is not installed (scripts/deps/apps.txt lists it)\n", qPrintable(target.program));
            return 1;
        }
        watchdog.step("start the application", std::chrono::seconds(90));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"NO_AT_BRIDGE"_qs);
        for (auto it = target.environment.begin(); it != target.environment.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(target.program, target.arguments);
        if (!process.waitForStarted(5000)) {
            std::fprintf(stderr, "%s did not start\n", target.name);
            return 1;
        }
        watchdog.child(process.processId());
        QString window;
        if (!waitFor([&] {
                window = firstLine(u"xdotool"_qs, {u"search"_qs, u"--onlyvisible"_qs, u"--class"_qs, target.windowClass});
                return !window.isEmpty();
            },
                     60'000)) {
            std::fprintf(stderr, "no window of %s appeared\n", target.name);
            return 1;
        }
        QProcess::execute(u"xdotool"_qs, {u"windowactivate"_qs, u"--sync"_qs, window});
        if (const std::optional<qint64> pid = workspace.activeProcessId()) {
            watchdog.child(*pid);  // LibreOffice's window belongs to a child of the launcher
        }
        waitFor([] { return false; }, 3000);  // the document loads and gets the caret

        // First, a lookup that has seen no focus event of the application, on a tree nobody
        // has asked about yet (the program started after the user put the caret there). The
        // second lookup starts from what the first found.
        Result result;
        watchdog.step("first lookup without a focus event", std::chrono::seconds(30));
        {
            AtspiAccessibilityApi fresh(activePid);
            QElapsedTimer clock;
            clock.start();
            const ElementRef first = fresh.focusedElement();
            result.firstLookup = double(clock.nsecsElapsed()) / 1e6;
            result.firstFound = first ? fresh.role(first).value_or(u"?"_qs) : u"-"_qs;
            clock.restart();
            (void)fresh.focusedElement();
            result.secondLookup = double(clock.nsecsElapsed()) / 1e6;
        }

        watchdog.step("wait for the focused text", std::chrono::seconds(60));
        ElementRef field;
        if (!waitFor([&] {
                field = api.focusedElement();
                return field && api.role(field) == u"AXTextArea";
            },
                     45'000)) {
            std::fprintf(stderr, "%s: no focused text element\n", target.name);
            return 1;
        }
        watchdog.step("lookups with the kept object", std::chrono::seconds(30));
        api.setFocusLookup(AtspiAccessibilityApi::FocusLookup::fast);
        result.eventKept = time(api, 200);
        watchdog.step("lookups by the application's search", std::chrono::seconds(60));
        api.setFocusLookup(AtspiAccessibilityApi::FocusLookup::search);
        result.search = time(api, 10);
        watchdog.step("lookups by a tree walk", std::chrono::seconds(60));
        api.setFocusLookup(AtspiAccessibilityApi::FocusLookup::treeWalk);
        result.walk = time(api, 5);
        api.setFocusLookup(AtspiAccessibilityApi::FocusLookup::fast);
        results.append({target.name, result});

        watchdog.step("stop the application", std::chrono::seconds(30));
        const std::optional<qint64> windowPid = workspace.activeProcessId();
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
        if (windowPid && *windowPid != process.processId()) {
            ::kill(pid_t(*windowPid), SIGTERM);
        }
        waitFor([] { return false; }, 1000);
    }

    std::printf("focused-element lookup, median / p95 ms (what was found)\n");
    for (const auto& [name, r] : results) {
        std::printf("  %s\n", name);
        std::printf("    kept from focus events: %8.3f / %8.3f  (%s)\n", r.eventKept.median, r.eventKept.p95,
                    qPrintable(r.eventKept.found));
        std::printf("    application's search:   %8.3f / %8.3f  (%s)\n", r.search.median, r.search.p95,
                    qPrintable(r.search.found));
        std::printf("    tree walk:              %8.3f / %8.3f  (%s)\n", r.walk.median, r.walk.p95,
                    qPrintable(r.walk.found));
        std::printf("    no focus event seen: first %.3f ms (%s), second %.3f ms\n", r.firstLookup,
                    qPrintable(r.firstFound), r.secondLookup);
    }
    if (results.size() == 2) {
        const Result& small = results[0].second;
        const Result& office = results[1].second;
        std::printf("office / small editor, kept object: %.2f×; office search / office kept object: %.0f×\n",
                    office.eventKept.median / small.eventKept.median, office.search.median / office.eventKept.median);
    }
    return 0;
}

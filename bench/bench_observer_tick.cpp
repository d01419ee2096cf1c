// One poll tick of the selection observer with a large application in front (thousands of
// accessible objects), against a search of that application's tree for the focused element
// (what a tick would cost without the kept element), in the same run. Then the CPU the
// process uses over a stretch of idle time with the observer running, against the same
// stretch with it stopped. Needs the private desktop session:
//   scripts/desktop-session.sh run -- ctest --test-dir build -L bench -R observer -V

#include "BenchSupport.h"
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/fake/FakeEventMonitors.h"
#include "platform/x11/X11Workspace.h"
#include "selection/AccessibilityManager.h"
#include "selection/AppCapabilityManager.h"
#include "support/AppStateFixture.h"
#include "support/FakeDiscoveryTrigger.h"
#include "triggers/SelectionObserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace lexiward;
using namespace lexiward::bench;

namespace {

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size()))));
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/** CPU share of this process over `seconds` of an idle event loop, in percent. */
double idleCpuPercent(int seconds)
{
    const double cpuStart = cpuMilliseconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (cpuMilliseconds() - cpuStart) / double(wall.elapsed());
}

/** Median of `runs` calls, in milliseconds. */
double medianOf(int runs, const std::function<void()>& work)
{
    QList<double> times;
    for (int k = 0; k < runs; ++k) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.append(double(clock.nsecsElapsed()) / 1e6);
    }
    return percentile(times, 0.5);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::printf("skipped: needs the private desktop session\n");
        return 0;
    }
    const int idleSeconds = qEnvironmentVariableIntValue("LEXIWARD_BENCH_IDLE_SECONDS") > 0
                                ? qEnvironmentVariableIntValue("LEXIWARD_BENCH_IDLE_SECONDS")
                                : 20;

    QProcess fixture;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    fixture.setProcessEnvironment(env);
    fixture.start(QStringLiteral(LEXIWARD_WIDE_TREE_APP), {});
    if (!fixture.waitForStarted() || !waitFor([&] { return fixture.canReadLine(); }, 15000)) {
        std::fprintf(stderr, "the fixture application did not start\n");
        return 1;
    }
    const QByteArray ready = fixture.readLine().trimmed();
    X11Workspace workspace;
    if (!waitFor([&] { return workspace.activeProcessId() == fixture.processId(); }, 5000)) {
        std::fprintf(stderr, "the fixture application did not become active\n");
        return 1;
    }

    AtspiAccessibilityApi api([&] { return workspace.activeProcessId(); });
    AccessibilityManager accessibility(api);
    // A search from the application's root, as a tick without a kept element would do.
    (void)accessibility.getFocusedElement();  // libatspi's own start-up is not the search
    QList<double> searches;
    for (int k = 0; k < 5; ++k) {
        QElapsedTimer clock;
        clock.start();
        if (!accessibility.getFocusedElement()) {
            std::fprintf(stderr, "no focused element found in the fixture\n");
            return 1;
        }
        searches.append(double(clock.nsecsElapsed()) / 1e6);
    }

    AppStateFixture state;
    state.realAccessibility = &api;
    state.defaults().setBool(AppCapabilityManager::kOtherAppsKey, true);
    AppCapabilityManager capabilities(state.defaults());
    FakeEventMonitors monitors;
    FakeDiscoveryTrigger trigger;
    SelectionObserver observer(SelectionObserver::Services{state.state(), state.defaults(), capabilities,
                                                           accessibility, workspace, monitors, trigger});
    if (!waitFor([&] { return observer.isStarted(); }, 5000)) {
        std::fprintf(stderr, "the observer did not start\n");
        return 1;
    }
    observer.pollAXSelection();  // the first tick finds the element (or a focus event brought it)
    if (trigger.showings.isEmpty()) {
        std::fprintf(stderr, "the observer did not see the fixture's selection\n");
        return 1;
    }

    QList<double> ticks;
    for (int k = 0; k < 200; ++k) {
        QElapsedTimer clock;
        clock.start();
        observer.pollAXSelection();
        ticks.append(double(clock.nsecsElapsed()) / 1e6);
    }
    if (trigger.showings.size() != 1) {
        std::fprintf(stderr, "an unchanged selection was shown again\n");
        return 1;
    }

    const double searchMedian = percentile(searches, 0.5);
    const double tickMedian = percentile(ticks, 0.5);
    std::printf("fixture: %s accessible widgets\n", ready.mid(6).constData());
    std::printf("focused-element search from the root: median %.2f ms\n", searchMedian);
    std::printf("poll tick with the kept element: median %.3f ms, p95 %.3f ms, max %.3f ms (budget 2 ms)\n",
                tickMedian, percentile(ticks, 0.95), percentile(ticks, 1.0));
    std::printf("search / tick: %.0f×\n", searchMedian / tickMedian);
    const ElementRef element = trigger.showings.constFirst().capture->axElement;
    std::printf("parts of a tick (median ms): frontmost application %.3f, focus check %.3f, selected text %.3f, "
                "selection bounds %.3f\n",
                medianOf(50, [&] { (void)workspace.frontmostApplication(); }),
                medianOf(50, [&] { (void)api.isFocused(element); }),
                medianOf(50, [&] { (void)accessibility.getSelectedText(element); }),
                medianOf(50, [&] { (void)accessibility.getSelectionBounds(element); }));

    const double withSelection = idleCpuPercent(idleSeconds);
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("End")});  // selection gone
    if (!waitFor([&] { return !trigger.visible; }, 3000)) {
        std::fprintf(stderr, "the cleared selection did not hide the button\n");
        return 1;
    }
    QList<double> emptyTicks;
    for (int k = 0; k < 200; ++k) {
        QElapsedTimer clock;
        clock.start();
        observer.pollAXSelection();
        emptyTicks.append(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("poll tick, nothing selected: median %.3f ms, p95 %.3f ms\n", percentile(emptyTicks, 0.5),
                percentile(emptyTicks, 0.95));
    const double withoutSelection = idleCpuPercent(idleSeconds);
    observer.stop();
    const double stopped = idleCpuPercent(idleSeconds);
    std::printf("idle CPU over %d s each: observer running %.3f %% (a selection kept) / %.3f %% (nothing selected), "
                "stopped %.3f %%\n",
                idleSeconds, withSelection, withoutSelection, stopped);

    fixture.kill();
    fixture.waitForFinished();
    return 0;
}

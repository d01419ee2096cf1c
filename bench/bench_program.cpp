// The running program on a real X server (run inside scripts/desktop-session.sh): start-up to
// the tray icon docked, idle CPU with the trust timer running, idle resident memory, and the
// hot key (XTest) to the card mapped on the accessibility path. The project's small Qt test
// editor, started the same way, is the baseline: a plain Qt Widgets process on this machine.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kCardMinWidth = 300;  // the card is 430 wide, the trigger button 90
constexpr double kPressTargetMs = 30;
constexpr double kFirstPressRatio = 1.25;  // the first press is as fast as the rest, give or take

struct Free {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

double sinceMs(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

class X {
public:
    X() : c(xcb_connect(nullptr, nullptr)), root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root) {}
    ~X() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name)
    {
        const Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
        return r ? r->atom : XCB_NONE;
    }
    std::optional<uint32_t> pid(xcb_window_t w)
    {
        const Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, m_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!r || xcb_get_property_value_length(r.get()) < 4) {
            return std::nullopt;
        }
        return *static_cast<uint32_t*>(xcb_get_property_value(r.get()));
    }
    /** Viewable windows of a process: (window, parent is root or a window manager frame). */
    std::vector<std::pair<xcb_window_t, bool>> viewable(uint32_t process)
    {
        std::vector<std::pair<xcb_window_t, bool>> found;
        walk(root, 0, process, found);
        return found;
    }
    /** Returns once the server has handled every request sent before. */
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void key(uint8_t type, xcb_keycode_t code)
    {
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    }
    xcb_keycode_t keycode(xcb_keysym_t sym)
    {
        const xcb_setup_t* s = xcb_get_setup(c);
        const Reply<xcb_get_keyboard_mapping_reply_t> m(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, s->min_keycode, uint8_t(s->max_keycode - s->min_keycode + 1)), nullptr));
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m.get());
        for (int k = 0; k <= s->max_keycode - s->min_keycode; ++k) {
            if (syms[k * m->keysyms_per_keycode] == sym) {
                return xcb_keycode_t(s->min_keycode + k);
            }
        }
        return 0;
    }

    /** A viewable window of the process at least `minWidth` wide (the card, not the trigger button). */
    bool hasWide(uint32_t process, int minWidth)
    {
        for (const auto& [window, topLevel] : viewable(process)) {
            const Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
            if (g && g->width >= minWidth) {
                return true;
            }
        }
        return false;
    }

    /** Watches top-level windows being mapped (frames and override-redirect windows). */
    void watchRoot()
    {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            free(e);
        }
    }
    /** Waits for a top-level window holding a window of `process` at least `minWidth` wide to be mapped. */
    double waitForMapped(const QElapsedTimer& since, uint32_t process, int minWidth, int timeoutMs)
    {
        while (sinceMs(since) < timeoutMs) {
            xcb_generic_event_t* e = xcb_poll_for_event(c);
            if (!e) {
                QThread::usleep(100);
                continue;
            }
            const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : XCB_NONE;
            free(e);
            if (mapped) {
                const double at = sinceMs(since);
                if (holds(window, process, minWidth, 0)) {
                    return at;
                }
            }
        }
        return -1;
    }

    xcb_connection_t* c;
    xcb_window_t root;

private:
    bool holds(xcb_window_t w, uint32_t process, int minWidth, int depth)
    {
        if (pid(w) == process) {
            const Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
            if (g && g->width >= minWidth) {
                return true;
            }
        }
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree || depth > 3) {
            return false;
        }
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (holds(children[i], process, minWidth, depth + 1)) {
                return true;
            }
        }
        return false;
    }
    void walk(xcb_window_t w, int depth, uint32_t process, std::vector<std::pair<xcb_window_t, bool>>& found)
    {
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) {
            return;
        }
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
            if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) {
                continue;
            }
            if (pid(children[i]) == process) {
                found.emplace_back(children[i], depth <= 1);
            }
            walk(children[i], depth + 1, process, found);
        }
    }
    xcb_atom_t m_pid = atom("_NET_WM_PID");
};

/** Polls `ready` every half millisecond; the milliseconds it took, or -1 after `timeoutMs`. */
double waitMs(const QElapsedTimer& since, const std::function<bool()>& ready, int timeoutMs)
{
    while (sinceMs(since) < timeoutMs) {
        if (ready()) {
            return sinceMs(since);
        }
        QThread::usleep(500);
    }
    return -1;
}

struct ProcStats {
    double cpuSeconds = 0;
    double rssMiB = 0;
};
ProcStats stats(qint64 pid)
{
    ProcStats s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        s.cpuSeconds = (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                s.rssMiB = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            }
        }
    }
    return s;
}

QString editorCommand(QProcess& editor, const QByteArray& line)
{
    editor.write(line + '\n');
    editor.waitForReadyRead(10'000);
    return QString::fromUtf8(editor.readLine()).trimmed();
}

void row(const char* what, double value, const char* unit, double target, double baseline)
{
    std::printf("%-42s %9.2f %-3s target %-7.1f %s baseline %8.2f  ratio %.2f\n", what, value, unit, target,
                value <= target ? "met " : "MISS", baseline, baseline > 0 ? value / baseline : 0.0);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("bench_program: run it inside the private desktop: scripts/desktop-session.sh run -- build/bench/bench_program");
        return 0;
    }
    const int idleSeconds = qEnvironmentVariableIsSet("LEXIWARD_BENCH_IDLE_SECONDS")
                                ? qEnvironmentVariableIntValue("LEXIWARD_BENCH_IDLE_SECONDS")
                                : 60;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));

    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/lexiward");
    QDir().mkpath(config);
    QFile settings(config + QStringLiteral("/settings.json"));
    if (!settings.open(QIODevice::WriteOnly)) {
        return 1;
    }
    settings.write(R"({"selectedProvider":"demo","onboardingCompleted":true,"enabled_other_apps":true})");
    settings.close();

    X x;
    const xcb_keycode_t ctrl = x.keycode(0xffe3), alt = x.keycode(0xffe9), space = x.keycode(0x20),
                        escape = x.keycode(0xff1b), shift = x.keycode(0xffe1);
    // A user's keyboard is already the one typing. The first synthesized key would make the
    // server switch keyboards and announce a keymap change to every client in the middle of the
    // measured press: switch now, before anything starts.
    x.key(XCB_KEY_PRESS, shift);
    x.key(XCB_KEY_RELEASE, shift);
    x.sync();
    QProcess tray;
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request")});
    QThread::msleep(500);

    // Baseline: the Qt test editor's start-up to its window on screen.
    QProcess editor;
    editor.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    editor.start(QStringLiteral(LEXIWARD_QT_EDITOR));
    editor.waitForStarted();
    const double editorStart = waitMs(clock, [&] { return !x.viewable(uint32_t(editor.processId())).empty(); }, 10'000);
    editor.waitForReadyRead(10'000);
    editor.readLine();  // "ready"

    QProcess lexiward;
    lexiward.setProcessEnvironment(env);
    clock.restart();
    lexiward.start(QStringLiteral(LEXIWARD_BINARY));
    lexiward.waitForStarted();
    const auto lexPid = uint32_t(lexiward.processId());
    // Docked: a viewable window of ours inside another client's window (the tray).
    const double trayDocked = waitMs(clock, [&] {
        const auto windows = x.viewable(lexPid);
        return std::any_of(windows.begin(), windows.end(), [](const auto& w) { return !w.second; });
    }, 10'000);

    QThread::msleep(2000);  // let both settle
    const ProcStats lexBefore = stats(lexPid), editorBefore = stats(editor.processId());
    std::printf("bench_program: measuring idle CPU over %d s...\n", idleSeconds);
    std::fflush(stdout);
    QThread::sleep(idleSeconds);
    const ProcStats lexAfter = stats(lexPid), editorAfter = stats(editor.processId());
    const double lexCpu = 100.0 * (lexAfter.cpuSeconds - lexBefore.cpuSeconds) / std::max(1, idleSeconds);
    const double editorCpu = 100.0 * (editorAfter.cpuSeconds - editorBefore.cpuSeconds) / std::max(1, idleSeconds);

    // Hot key → card on screen, with a selection in the focused editor (accessibility capture).
    editorCommand(editor, "set multi the%20build%20are%20broke%20since%20yesterday");
    editorCommand(editor, "focus multi");
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                  QStringLiteral("Qt test editor"), QStringLiteral("windowactivate"),
                                                  QStringLiteral("--sync")});
    std::vector<double> latencies;
    for (int run = 0; run < 8; ++run) {
        editorCommand(editor, "select multi 0 9");
        QThread::msleep(300);
        x.watchRoot();
        for (xcb_keycode_t k : {ctrl, alt, space}) x.key(XCB_KEY_PRESS, k);
        x.sync();
        // The press is delivered at the hot key's release: time from there.
        clock.restart();
        for (xcb_keycode_t k : {space, alt, ctrl}) x.key(XCB_KEY_RELEASE, k);
        latencies.push_back(x.waitForMapped(clock, lexPid, kCardMinWidth, 3000));
        QThread::msleep(300);
        x.key(XCB_KEY_PRESS, escape);
        x.key(XCB_KEY_RELEASE, escape);
        waitMs(clock, [&] { return !x.hasWide(lexPid, kCardMinWidth); }, 6000);
    }
    std::printf("bench_program: key release to card mapped, each press (ms):");
    for (const double ms : latencies) {
        std::printf(" %.1f", ms);
    }
    std::printf("\n");
    const double first = latencies.front();
    std::vector<double> warm(latencies.begin() + 1, latencies.end());
    std::sort(warm.begin(), warm.end());
    const double median = warm[warm.size() / 2];

    std::puts("\nbench_program: Lexiward against the Qt test editor (a plain Qt Widgets process)");
    row("start-up to tray icon docked (ms)", trayDocked, "ms", 300, editorStart);
    row("idle CPU, % of one core", lexCpu, "%", 0.2, editorCpu);
    row("idle resident memory (MiB)", lexAfter.rssMiB, "MiB", 45, editorAfter.rssMiB);
    // From the hot key's release (when the press is delivered) to the card's window mapped. The
    // first press must cost what the others do: the start-up prepares its first-time work.
    const auto press = [](const char* what, double value) {
        std::printf("%-42s %9.2f ms  target %-7.1f %s\n", what, value, kPressTargetMs,
                    value >= 0 && value <= kPressTargetMs ? "met " : "MISS");
    };
    press("key release to card mapped, first (ms)", first);
    press("key release to card mapped, median (ms)", median);
    std::printf("%-42s %9.2f     target %-7.2f %s baseline %8.2f  (the median press)\n", "first press against the rest",
                median > 0 ? first / median : 0.0, kFirstPressRatio,
                first >= 0 && median > 0 && first / median <= kFirstPressRatio ? "met " : "MISS", median);

    lexiward.terminate();
    lexiward.waitForFinished(5000);
    editor.kill();
    tray.kill();
    editor.waitForFinished();
    tray.waitForFinished();
    return 0;
}

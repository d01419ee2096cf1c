#include "platform/wayland/WaylandWorkspace.h"

#include "platform/DeviceCoordinates.h"
#include "platform/xdg/ProcessInfo.h"

#include "platform/kwin/KWinScripting.h"
#include "platform/x11/X11Workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <tuple>

namespace lexiward {

namespace {

// Field 22 of /proc/PID/stat: with the pid it names one process, even after the pid is reused.
qint64 startTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return -1;
    }
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.value(19).toLongLong();  // field 22, counted from field 3 (the state)
}

// The desktop file a GIO launcher (GNOME Shell, most GTK docks) started this very process from;
// children that inherited the variables carry another pid and are not taken for it.
QString launchedDesktopFile(qint64 pid)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString file;
    qint64 launchedPid = 0;
    for (const QByteArray& entry : environ.readAll().split('\0')) {
        if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE=")) {
            file = QString::fromLocal8Bit(entry.mid(26));
        } else if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE_PID=")) {
            launchedPid = entry.mid(30).toLongLong();
        }
    }
    if (file.isEmpty() || launchedPid != pid) {
        return {};
    }
    QString id = QFileInfo(file).fileName();
    if (id.endsWith(u".desktop")) {
        id.chop(8);
    }
    return id;
}

QString executableName(qint64 pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

}  // namespace

WaylandWorkspace::WaylandWorkspace(X11Workspace& xwayland, KWinScripting* kwin)
    : m_xwayland(xwayland)
    , m_kwin(kwin)
{
    m_active.setChangeHandler([this](const std::optional<AtspiActiveWindow::Window>& window) {
        activeWindowChanged(window);
    });
    m_deactivation.setSingleShot(true);
    m_deactivation.setInterval(kDeactivationGrace);
    QObject::connect(&m_deactivation, &QTimer::timeout, [this] {
        // Nothing accessible is active; KWin may still know an application without accessibility.
        const std::optional<qint64> pid = activeProcessId();
        notifyActivation(pid ? applicationOf(*pid, {}) : std::nullopt);
    });
    // A window that was active before Lexiward started sent its activation before anyone
    // listened, so the desktop is searched for it: once the event loop runs, not while starting
    // (every application on the bus is asked). Observers hear of it as of an activation.
    m_active.postponeSearch();
    m_firstSearch.setSingleShot(true);
    m_firstSearch.setInterval(0);
    QObject::connect(&m_firstSearch, &QTimer::timeout, [this] { std::ignore = m_active.searchActive(); });
    m_firstSearch.start();
}

WaylandWorkspace::~WaylandWorkspace() = default;

DesktopIds WaylandWorkspace::desktopIds(qint64 processId, const QString& applicationName)
{
    const QPair<qint64, qint64> key(processId, startTime(processId));
    if (const auto known = m_desktopIds.constFind(key); known != m_desktopIds.constEnd()) {
        return *known;
    }
    if (m_desktopIds.size() >= kApplicationIdCacheSize) {
        m_desktopIds.clear();
    }
    const DesktopIds ids = readDesktopIds(processId, applicationName);
    if (!ids.isEmpty()) {
        m_desktopIds.insert(key, ids);
    }
    return ids;
}

DesktopIds WaylandWorkspace::readDesktopIds(qint64 processId, const QString& applicationName)
{
    DesktopIds ids;
    if (const QString flatpak = process::flatpakId(processId); !flatpak.isEmpty()) {
        ids.declared = flatpak;
    } else if (const QString launched = launchedDesktopFile(processId); !launched.isEmpty()) {
        ids.declared = launched;
    }
    const QString name = applicationName.isEmpty() ? AtspiActiveWindow::applicationName(processId) : applicationName;
    const QString executable = executableName(processId);
    for (const QString& candidate : {name, executable}) {
        if (!candidate.isEmpty()) {
            ids.names.append(candidate);
        }
    }
    ids.fallback = name.isEmpty() ? executable : name;
    return ids;
}

QString WaylandWorkspace::desktopFileOf(const RunningApplication& application)
{
    if (application.desktopIds.names.isEmpty()) {
        return {};
    }
    if (!m_desktopFiles) {
        m_desktopFiles = DesktopFileIndex::scan(QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation));
    }
    for (const QString& candidate : application.desktopIds.names) {  // the accessible name, then the program
        if (const QString desktop = m_desktopFiles->match(candidate, candidate); !desktop.isEmpty()) {
            return desktop;
        }
    }
    return {};
}

std::optional<RunningApplication> WaylandWorkspace::applicationOf(qint64 processId, const QString& applicationName)
{
    if (processId <= 0) {
        return std::nullopt;
    }
    return RunningApplication{{}, processId, !process::isAlive(processId), desktopIds(processId, applicationName)};
}

std::optional<qint64> WaylandWorkspace::activeProcessId()
{
    if (const std::optional<AtspiActiveWindow::Window> window = m_active.active()) {
        return window->processId;
    }
    if (!m_kwin) {
        return std::nullopt;
    }
    // Asked on every selection poll: one KWin round trip per poll interval at most.
    if (!m_kwinActiveAge.isValid() || m_kwinActiveAge.elapsed() > kKWinAnswerLifetime.count()) {
        const auto active = m_kwin->activeWindow();
        m_kwinActiveProcess = active && *active ? std::optional<qint64>((*active)->processId) : std::nullopt;
        m_kwinActiveAge.start();
    }
    return m_kwinActiveProcess;
}

std::optional<RunningApplication> WaylandWorkspace::frontmostApplication()
{
    if (const std::optional<AtspiActiveWindow::Window> window = m_active.active()) {
        return applicationOf(window->processId, window->applicationName);
    }
    const std::optional<qint64> pid = activeProcessId();
    return pid ? applicationOf(*pid, {}) : std::nullopt;
}

std::optional<RunningApplication> WaylandWorkspace::findFrontmostApplication()
{
    if (const std::optional<AtspiActiveWindow::Window> window = m_active.searchActive()) {
        return applicationOf(window->processId, window->applicationName);
    }
    return frontmostApplication();  // KWin may know an application without accessibility
}

QList<RunningApplication> WaylandWorkspace::runningApplications()
{
    QList<RunningApplication> result;
    for (const qint64 pid : m_active.recentProcesses()) {
        if (!process::isAlive(pid)) {
            continue;
        }
        if (const std::optional<RunningApplication> app = applicationOf(pid, {})) {
            result.append(*app);
        }
    }
    return result;
}

bool WaylandWorkspace::activate(const RunningApplication& application)
{
    if (isActive(application)) {
        return true;
    }
    if (!m_kwin || !m_kwin->isAvailable()) {
        return false;
    }
    m_kwinActiveAge.invalidate();
    return m_kwin->activateProcess(application.processId);
}

bool WaylandWorkspace::isActive(const RunningApplication& application)
{
    return activeProcessId() == application.processId;
}

QPointF WaylandWorkspace::mouseLocation()
{
    if (m_kwin && m_kwin->isAvailable()) {
        if (!m_kwinPointerAge.isValid() || m_kwinPointerAge.elapsed() > kKWinAnswerLifetime.count()) {
            if (const std::optional<QPointF> pointer = m_kwin->cursorPosition()) {
                // KWin's coordinates are XWayland's device pixels (KWin scales X11 clients itself).
                const QList<ScreenInfo> screens = m_xwayland.screens();
                const qreal height = screens.isEmpty() ? 0 : screens.first().frame.height();
                const QPointF logical = DeviceCoordinates::toLogical(*pointer, screens);
                m_kwinPointer = QPointF(logical.x(), height - logical.y());
                m_kwinPointerAge.start();
            }
        }
        if (m_kwinPointerAge.isValid()) {
            return m_kwinPointer;
        }
    }
    return m_xwayland.mouseLocation();  // where XWayland last saw it
}

QList<ScreenInfo> WaylandWorkspace::screens()
{
    return m_xwayland.screens();
}

bool WaylandWorkspace::openUrl(const QUrl& url)
{
    return m_xwayland.openUrl(url);
}

void WaylandWorkspace::keepOnEveryDesktop(quintptr windowId)
{
    m_xwayland.keepOnEveryDesktop(windowId);  // our windows are X11 windows, managed as such
}

void WaylandWorkspace::setInputRegion(quintptr windowId, const QRect& region)
{
    m_xwayland.setInputRegion(windowId, region);
}

std::optional<QPointF> WaylandWorkspace::windowOrigin(qint64 processId, const QString& title)
{
    if (!m_kwin || !m_kwin->isAvailable()) {
        return std::nullopt;
    }
    const std::optional<QList<KWinWindow>> windows = m_kwin->windows();
    if (!windows) {
        return std::nullopt;
    }
    QList<KWinWindow> ofProcess;
    for (const KWinWindow& window : *windows) {
        if (window.processId == processId) {
            ofProcess.append(window);
        }
    }
    const auto pick = [&]() -> std::optional<KWinWindow> {
        for (const KWinWindow& window : ofProcess) {
            if (!title.isEmpty() && window.caption == title) {
                return window;
            }
        }
        if (ofProcess.size() == 1) {
            return ofProcess.first();
        }
        for (const KWinWindow& window : ofProcess) {
            if (window.active) {
                return window;
            }
        }
        return std::nullopt;  // several windows and none fits: a guess could be far off
    };
    const std::optional<KWinWindow> window = pick();
    if (!window) {
        return std::nullopt;
    }
    // Accessibility extents count from the client's surface (client-side shadows included).
    return window->bufferGeometry.topLeft();
}

int WaylandWorkspace::addActivationObserver(ActivationHandler handler)
{
    if (!m_active.isValid()) {
        return 0;
    }
    if (m_activationObservers.isEmpty()) {
        // While the first search is due, it reports what it finds as an activation.
        m_lastActiveProcess = m_firstSearch.isActive() ? std::nullopt : activeProcessId();
    }
    m_activationObservers.insert(++m_nextActivationObserver, std::move(handler));
    return m_nextActivationObserver;
}

void WaylandWorkspace::removeActivationObserver(int token)
{
    m_activationObservers.remove(token);
}

void WaylandWorkspace::activeWindowChanged(const std::optional<AtspiActiveWindow::Window>& window)
{
    m_kwinActiveAge.invalidate();
    if (m_activationObservers.isEmpty()) {
        return;
    }
    if (!window) {
        m_deactivation.start();
        return;
    }
    m_deactivation.stop();
    notifyActivation(applicationOf(window->processId, window->applicationName));
}

void WaylandWorkspace::notifyActivation(const std::optional<RunningApplication>& application)
{
    // A switch between windows of one process is no new application.
    const std::optional<qint64> process = application ? std::optional<qint64>(application->processId) : std::nullopt;
    if (process == m_lastActiveProcess) {
        return;
    }
    m_lastActiveProcess = process;
    for (const ActivationHandler& handler : QMap(m_activationObservers)) {  // handlers may unsubscribe
        handler(application);
    }
}

}  // namespace lexiward

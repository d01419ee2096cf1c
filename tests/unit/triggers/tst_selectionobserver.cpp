// The selection observer's decisions over fakes: when the "Rewrite" button is shown, with which
// capture and where, when it goes away, and how little the poll asks of the accessibility bus.
#include "platform/fake/FakeEventMonitors.h"
#include "platform/fake/FakeWorkspace.h"
#include "selection/AccessibilityManager.h"
#include "selection/AppCapabilityManager.h"
#include "support/AppStateFixture.h"
#include "support/FakeDiscoveryTrigger.h"
#include "triggers/SelectionObserver.h"

#include <QTest>

using namespace lexiward;

namespace {
const RunningApplication kEditor{u"org.gnome.gedit"_qs, 4100, false};
const RunningApplication kOtherEditor{u"com.google.Chrome"_qs, 4200, false};
const RunningApplication kSlack{u"com.tinyspeck.slackmacgap"_qs, 4300, false};
const RunningApplication kPasswordManager{u"com.bitwarden.desktop"_qs, 4400, false};
}  // namespace

class TestSelectionObserver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void signatureEquality_data();
    void signatureEquality();
    void pollShowsAtTheSelectionAndHidesWhenCleared();
    void sameSelectionIsNotReshownByThePollButIsByAnEvent();
    void afterEscapeOnlyAChangedSelectionShowsAgain();
    void clipboardFirstApplicationsGetNoCapture();
    void pauseAndTrustStopAndRestart();
    void settingsChangeRetargetsTheObserver();
    void activationRetargetsAndDisabledApplicationsHide();
    void mouseDrags_data();
    void mouseDrags();
    void passwordFieldsNeverShow();
    void eventsOfUnfocusedElementsAreIgnored();
    void pollKeepsTheFocusedElement();
    void emptySearchesBackOff();
    void ownWindowsAreNeverAsked();

private:
    std::shared_ptr<FakeElement> element(const QString& selected, const QRectF& bounds = QRectF(200, 300, 80, 16))
    {
        auto e = std::make_shared<FakeElement>();
        e->selectedText = selected;
        e->range = TextRange{0, selected.size()};
        e->bounds = bounds;
        return e;
    }
    /** The observer is constructed, primed and started: trusted, not paused. */
    void startObserver();
    FakeAccessibilityApi& api() { return m_fixture->accessibility; }

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<AppCapabilityManager> m_capabilities;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    FakeWorkspace m_workspace;
    FakeEventMonitors m_monitors;
    FakeDiscoveryTrigger m_trigger;
    std::chrono::steady_clock::time_point m_now;  // the observer's clock: moved only by a test
    std::unique_ptr<SelectionObserver> m_observer;
};

void TestSelectionObserver::init()
{
    m_fixture = std::make_unique<AppStateFixture>();
    m_fixture->accessibility.trusted = true;
    m_capabilities = std::make_unique<AppCapabilityManager>(m_fixture->defaults());
    m_accessibility = std::make_unique<AccessibilityManager>(m_fixture->accessibility);
    m_workspace.frontmost = kEditor;
    m_workspace.displays = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 876)}};
    m_workspace.mouse = QPointF(700, 450);
    m_trigger = FakeDiscoveryTrigger();
    m_now = {};
}

void TestSelectionObserver::cleanup()
{
    m_observer.reset();
    m_accessibility.reset();
    m_capabilities.reset();
    m_fixture.reset();
    QCOMPARE(m_workspace.activationObservers(), 0);
    QCOMPARE(m_monitors.installed(), 0);
}

void TestSelectionObserver::startObserver()
{
    m_observer = std::make_unique<SelectionObserver>(SelectionObserver::Services{
        m_fixture->state(), m_fixture->defaults(), *m_capabilities, *m_accessibility, m_workspace, m_monitors,
        m_trigger, [this] { return m_now; }});
    QVERIFY(!m_observer->isStarted());  // the first evaluation is delivered later, on the loop
    QTRY_VERIFY(m_observer->isStarted());
    QCOMPARE(m_observer->observedProcess(), std::optional<qint64>(m_workspace.frontmost->processId));
    QCOMPARE(m_monitors.installed(), 2);  // left button down and up
}

void TestSelectionObserver::signatureEquality_data()
{
    QTest::addColumn<SelectionSignature>("other");
    QTest::addColumn<bool>("equal");
    const SelectionSignature base{u"text"_qs, QRectF(1, 2, 3, 4), 7};
    QTest::newRow("identical") << base << true;
    QTest::newRow("other text") << SelectionSignature{u"text2"_qs, base.bounds, 7} << false;
    QTest::newRow("moved") << SelectionSignature{u"text"_qs, QRectF(1, 3, 3, 4), 7} << false;
    QTest::newRow("no bounds") << SelectionSignature{u"text"_qs, std::nullopt, 7} << false;
    QTest::newRow("other process") << SelectionSignature{u"text"_qs, base.bounds, 8} << false;
}

void TestSelectionObserver::signatureEquality()
{
    QFETCH(SelectionSignature, other);
    QFETCH(bool, equal);
    QCOMPARE(SelectionSignature({u"text"_qs, QRectF(1, 2, 3, 4), 7}) == other, equal);
}

void TestSelectionObserver::pollShowsAtTheSelectionAndHidesWhenCleared()
{
    const auto field = element(u"some words"_qs, QRectF(200, 300, 80, 16));
    api().focused = field;
    startObserver();

    m_observer->pollAXSelection();
    QCOMPARE(m_trigger.showings.size(), 1);
    const FakeDiscoveryTrigger::Showing& shown = m_trigger.showings.constFirst();
    QCOMPARE(shown.anchor, QPointF(280, 900 - 300));  // the selection's top-right, y flipped
    QVERIFY(shown.isAX);
    QVERIFY(shown.capture);
    QCOMPARE(shown.capture->text, u"some words"_qs);
    QCOMPARE(shown.capture->method, CaptureMethod::accessibility);
    QCOMPARE(shown.capture->bounds, std::optional<QRectF>(QRectF(200, 300, 80, 16)));
    QCOMPARE(shown.capture->axElement, ElementRef(field));
    QCOMPARE(shown.capture->sourceBundleIdentifier, std::optional<QString>(kEditor.bundleIdentifier));
    QCOMPARE(m_observer->lastSelectionSignature(),
             std::optional<SelectionSignature>({u"some words"_qs, QRectF(200, 300, 80, 16), kEditor.processId}));

    m_observer->pollAXSelection();  // nothing changed
    QCOMPARE(m_trigger.showings.size(), 1);

    field->selectedText = QString();  // selection cleared
    m_observer->pollAXSelection();
    QVERIFY(!m_trigger.visible);
    QVERIFY(!m_observer->lastSelectionSignature());
    const int hides = m_trigger.hides;
    m_observer->pollAXSelection();  // still nothing: no further hiding
    QCOMPARE(m_trigger.hides, hides);

    // Without bounds the button goes to the pointer.
    field->selectedText = u"again"_qs;
    field->bounds.reset();
    m_observer->pollAXSelection();
    QCOMPARE(m_trigger.showings.constLast().anchor, QPointF(700, 450));

    // The poll itself runs on a timer.
    field->selectedText = u"timer"_qs;
    QTRY_COMPARE_WITH_TIMEOUT(m_trigger.showings.size(), 3, 2000);
}

void TestSelectionObserver::sameSelectionIsNotReshownByThePollButIsByAnEvent()
{
    const auto field = element(u"same"_qs);
    api().focused = field;
    startObserver();
    // An event before the first tick after re-targeting: the tick does not show it a second time.
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, field);
    QCOMPARE(m_trigger.showings.size(), 1);
    m_observer->pollAXSelection();
    QCOMPARE(m_trigger.showings.size(), 1);

    m_monitors.mouseDown();  // a click elsewhere hides it; the selection is unchanged
    m_monitors.mouseUp();
    QVERIFY(!m_trigger.visible);
    m_observer->pollAXSelection();
    QCOMPARE(m_trigger.showings.size(), 1);

    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, field);
    QCOMPARE(m_trigger.showings.size(), 2);
    QVERIFY(m_trigger.visible);
    QVERIFY(m_trigger.showings.constLast().isAX);

    // An event for an emptied selection hides it and forgets the signature.
    field->selectedText = QString();
    api().emitEvent(kEditor.processId, AccessibilityEvent::valueChanged, field);
    QVERIFY(!m_trigger.visible);
    QVERIFY(!m_observer->lastSelectionSignature());
}

void TestSelectionObserver::afterEscapeOnlyAChangedSelectionShowsAgain()
{
    const auto field = element(u"some words"_qs);
    api().focused = field;
    startObserver();
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, field);
    QCOMPARE(m_trigger.showings.size(), 1);

    // Escape, then the application's late news of the same selection (its selection, its text,
    // its focus) and the poll: the button stays away.
    m_trigger.dismiss();
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, field);
    api().emitEvent(kEditor.processId, AccessibilityEvent::valueChanged, field);
    api().emitEvent(kEditor.processId, AccessibilityEvent::focusChanged, field);
    m_observer->pollAXSelection();
    QCOMPARE(m_trigger.showings.size(), 1);
    QVERIFY(!m_trigger.visible);

    // Another selection shows it.
    field->selectedText = u"words"_qs;
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, field);
    QCOMPARE(m_trigger.showings.size(), 2);
    QVERIFY(m_trigger.visible);

    // So does the same one selected again after it was cleared.
    m_trigger.dismiss();
    field->selectedText = QString();
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, field);
    field->selectedText = u"words"_qs;
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, field);
    QCOMPARE(m_trigger.showings.size(), 3);
    QVERIFY(m_trigger.visible);
}

void TestSelectionObserver::clipboardFirstApplicationsGetNoCapture()
{
    m_workspace.frontmost = kSlack;
    api().focused = element(u"chat message"_qs, QRectF(100, 100, 50, 10));
    startObserver();
    m_observer->pollAXSelection();
    QCOMPARE(m_trigger.showings.size(), 1);
    QVERIFY(!m_trigger.showings.constFirst().capture);
    QVERIFY(!m_trigger.showings.constFirst().isAX);
    QCOMPARE(m_trigger.showings.constFirst().anchor, QPointF(150, 800));
}

void TestSelectionObserver::pauseAndTrustStopAndRestart()
{
    api().focused = element(u"words"_qs);
    startObserver();
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.visible);

    m_fixture->state().setIsPaused(true);
    QTRY_VERIFY(!m_observer->isStarted());
    QVERIFY(!m_trigger.visible);
    QCOMPARE(m_monitors.installed(), 0);
    QVERIFY(!api().observer);
    QVERIFY(!m_observer->lastSelectionSignature());
    m_observer->pollAXSelection();  // a stopped observer does nothing
    QVERIFY(!m_trigger.visible);

    m_fixture->state().setIsPaused(false);  // resumed without a relaunch
    QTRY_VERIFY(m_observer->isStarted());
    QCOMPARE(m_monitors.installed(), 2);
    QCOMPARE(api().observedProcess, std::optional<qint64>(kEditor.processId));
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.visible);

    api().trusted = false;  // trust withdrawn
    m_fixture->state().checkAccessibility(false);
    QTRY_VERIFY(!m_observer->isStarted());
    QVERIFY(!m_trigger.visible);
    api().trusted = true;
    m_fixture->state().checkAccessibility(false);
    QTRY_VERIFY(m_observer->isStarted());
}

void TestSelectionObserver::settingsChangeRetargetsTheObserver()
{
    const auto field = element(u"note text"_qs);
    api().focused = field;
    startObserver();
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.visible);

    // Turning the frontmost application off in Settings hides the button and stops observing it.
    m_fixture->defaults().setBool(AppCapabilityManager::enabledKey(AppGroup::gedit), false);
    QTRY_VERIFY(!api().observer);
    QVERIFY(!m_trigger.visible);
    QVERIFY(m_observer->isStarted());
    m_observer->pollAXSelection();
    QVERIFY(!m_trigger.visible);
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, field);
    QVERIFY(!m_trigger.visible);

    // Any other setting re-targets too; on again, the next tick shows the selection.
    m_fixture->defaults().setBool(AppCapabilityManager::enabledKey(AppGroup::gedit), true);
    QTRY_COMPARE(api().observedProcess, std::optional<qint64>(kEditor.processId));
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.visible);
}

void TestSelectionObserver::activationRetargetsAndDisabledApplicationsHide()
{
    api().focused = element(u"words"_qs);
    startObserver();
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.visible);

    // Another enabled application whose focused field has no selection: the next tick hides.
    api().focused = element(QString());
    m_workspace.activateApplication(kOtherEditor);
    QCOMPARE(api().observedProcess, std::optional<qint64>(kOtherEditor.processId));
    QVERIFY(!m_observer->lastSelectionSignature());
    m_observer->pollAXSelection();
    QVERIFY(!m_trigger.visible);

    // Its focused field gets a selection: an event shows it at once.
    api().focused->selectedText = u"chrome text"_qs;
    api().emitEvent(kOtherEditor.processId, AccessibilityEvent::focusChanged, api().focused);
    QVERIFY(m_trigger.visible);
    QCOMPARE(m_trigger.showings.constLast().capture->sourceBundleIdentifier,
             std::optional<QString>(kOtherEditor.bundleIdentifier));

    // A password manager: hidden, not observed, nothing shown by the poll or a drag.
    m_workspace.activateApplication(kPasswordManager);
    QVERIFY(!m_trigger.visible);
    QVERIFY(!api().observer);
    m_observer->pollAXSelection();
    m_workspace.mouse = QPointF(100, 100);
    m_monitors.mouseDown();
    m_workspace.mouse = QPointF(200, 100);
    m_monitors.mouseUp();
    QVERIFY(!m_trigger.visible);

    // No active window at all: nothing observed.
    m_workspace.activateApplication(std::nullopt);
    QVERIFY(!api().observer);
    m_observer->pollAXSelection();
    QVERIFY(!m_trigger.visible);
}

void TestSelectionObserver::mouseDrags_data()
{
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<bool>("shown");
    QTest::newRow("4 points: a click") << QPointF(504, 300) << false;
    QTest::newRow("exactly 5: not more than the threshold") << QPointF(503, 304) << false;
    QTest::newRow("6 points: a drag") << QPointF(506, 300) << true;
    QTest::newRow("diagonal 5.7") << QPointF(504, 304) << true;
}

void TestSelectionObserver::mouseDrags()
{
    QFETCH(QPointF, to);
    QFETCH(bool, shown);
    startObserver();  // no focused element: only the drag can tell
    QCOMPARE(m_observer->dragThreshold(), 5.0);

    m_monitors.mouseUp();  // an up without a down does nothing
    QVERIFY(m_trigger.showings.isEmpty());

    m_workspace.mouse = QPointF(500, 300);
    m_monitors.mouseDown();
    QCOMPARE(m_trigger.hides, 1);
    m_workspace.mouse = to;
    m_monitors.mouseUp();
    QCOMPARE(m_trigger.visible, shown);
    if (shown) {
        QCOMPARE(m_trigger.showings.constFirst().anchor, to);  // at the mouse-up location
        QVERIFY(!m_trigger.showings.constFirst().capture);
        QVERIFY(!m_trigger.showings.constFirst().isAX);
    }
    m_monitors.mouseUp();  // the down was used up
    QCOMPARE(m_trigger.showings.size(), shown ? 1 : 0);

    // A press on the visible button itself is its click, not a new drag: it stays.
    m_trigger.visible = true;
    m_trigger.frame = QRectF(600, 600, 90, 30);
    m_workspace.mouse = QPointF(640, 615);
    const int hides = m_trigger.hides;
    m_monitors.mouseDown();
    m_monitors.mouseUp();
    QCOMPARE(m_trigger.hides, hides);
    QVERIFY(m_trigger.visible);
}

void TestSelectionObserver::passwordFieldsNeverShow()
{
    const auto password = element(u"hunter2"_qs);
    password->role = u"AXSecureTextField"_qs;
    api().focused = password;
    startObserver();
    m_observer->pollAXSelection();
    api().emitEvent(kEditor.processId, AccessibilityEvent::focusChanged, password);
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, password);
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.showings.isEmpty());
    QCOMPARE(api().textReads, 0);  // never even read

    const auto subrolePassword = element(u"hunter2"_qs);
    subrolePassword->subrole = u"AXSecureTextField"_qs;
    api().focused = subrolePassword;
    api().emitEvent(kEditor.processId, AccessibilityEvent::focusChanged, subrolePassword);
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.showings.isEmpty());
}

void TestSelectionObserver::eventsOfUnfocusedElementsAreIgnored()
{
    const auto field = element(QString());
    api().focused = field;
    startObserver();
    api().emitEvent(kEditor.processId, AccessibilityEvent::focusChanged, field);

    const auto log = element(u"scrolling log line"_qs);  // another element of the same process
    api().emitEvent(kEditor.processId, AccessibilityEvent::valueChanged, log);
    api().emitEvent(kEditor.processId, AccessibilityEvent::selectionChanged, log);
    QVERIFY(m_trigger.showings.isEmpty());

    api().emitEvent(kOtherEditor.processId, AccessibilityEvent::selectionChanged, field);  // not observed
    QVERIFY(m_trigger.showings.isEmpty());
}

void TestSelectionObserver::pollKeepsTheFocusedElement()
{
    const auto field = element(QString());
    api().focused = field;
    startObserver();

    // Nothing known yet: the first tick searches once; later ticks only check the focus.
    m_observer->pollAXSelection();
    QCOMPARE(api().focusLookups, 1);
    for (int k = 0; k < 5; ++k) {
        m_observer->pollAXSelection();
    }
    QCOMPARE(api().focusLookups, 1);
    QCOMPARE(api().focusChecks, 5);

    // A focus event hands over the new element: still no search.
    const auto second = element(u"picked"_qs);
    api().focused = second;
    api().emitEvent(kEditor.processId, AccessibilityEvent::focusChanged, second);
    QVERIFY(m_trigger.visible);
    m_observer->pollAXSelection();
    QCOMPARE(api().focusLookups, 1);

    // Focus moved without an event: the check fails and one search finds the new element.
    const auto third = element(u"found"_qs);
    api().focused = third;
    m_observer->pollAXSelection();
    QCOMPARE(api().focusLookups, 2);
    QCOMPARE(m_trigger.showings.constLast().capture->text, u"found"_qs);

    // A search that finds nothing is not repeated every tick (the clock stands still here), but
    // at once after a click.
    api().focused = nullptr;
    m_observer->pollAXSelection();
    QCOMPARE(api().focusLookups, 3);
    m_observer->pollAXSelection();
    m_observer->pollAXSelection();
    QCOMPARE(api().focusLookups, 3);
    m_monitors.mouseDown();
    m_monitors.mouseUp();
    api().focused = field;
    m_observer->pollAXSelection();
    QCOMPARE(api().focusLookups, 4);
}

void TestSelectionObserver::emptySearchesBackOff()
{
    // An application that sends no focus events and whose search finds nothing at first.
    api().focused = nullptr;
    startObserver();
    using std::chrono::milliseconds;
    const auto searchesAfter = [this](milliseconds step) {
        const int before = api().focusLookups;
        m_now += step;
        m_observer->pollAXSelection();
        return api().focusLookups - before;
    };
    QCOMPARE(searchesAfter(milliseconds{0}), 1);

    // Each empty search waits twice as long as the one before, up to the longest wait.
    const QList<int> waits{250, 500, 1000, 2000, 4000, 4000, 4000};
    for (const int wait : waits) {
        QCOMPARE(searchesAfter(milliseconds{wait - 1}), 0);
        QCOMPARE(searchesAfter(milliseconds{1}), 1);
    }
    QCOMPARE(SelectionObserver::kLongestSearchWait, milliseconds{4000});

    // A click searches on the next tick and starts the schedule again.
    m_monitors.mouseDown();
    m_monitors.mouseUp();
    QCOMPARE(searchesAfter(milliseconds{0}), 1);
    QCOMPARE(searchesAfter(milliseconds{249}), 0);
    QCOMPARE(searchesAfter(milliseconds{1}), 1);

    // So does a focus event, and another application.
    api().emitEvent(kEditor.processId, AccessibilityEvent::focusChanged, element(QString()));
    api().focused = nullptr;
    m_observer->pollAXSelection();  // the kept element lost focus unannounced: one search
    QCOMPARE(searchesAfter(milliseconds{249}), 0);
    QCOMPARE(searchesAfter(milliseconds{1}), 1);
    m_workspace.activateApplication(kOtherEditor);
    QCOMPARE(searchesAfter(milliseconds{0}), 1);
    m_workspace.activateApplication(kEditor);
    QCOMPARE(searchesAfter(milliseconds{0}), 1);
    QCOMPARE(searchesAfter(milliseconds{249}), 0);

    // A selection made with the keyboard, announced by nothing, shows the button once the wait is over.
    api().focused = element(u"keyboard words"_qs);
    QVERIFY(!m_trigger.visible);
    QCOMPARE(searchesAfter(milliseconds{1}), 1);
    QVERIFY(m_trigger.visible);
    QCOMPARE(m_trigger.showings.constLast().capture->text, u"keyboard words"_qs);
    QCOMPARE(searchesAfter(milliseconds{10000}), 0);  // found: later ticks only check its focus
}


void TestSelectionObserver::ownWindowsAreNeverAsked()
{
    // "Other Apps" on, and Lexiward's own window (Settings) comes to the front: its process is
    // never observed, searched or read, since each call would wait on Lexiward's own thread.
    m_fixture->defaults().setBool(AppCapabilityManager::kOtherAppsKey, true);
    api().focused = element(u"words"_qs);
    startObserver();
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.visible);

    const RunningApplication lexiward{u"com.lexiward.Lexiward"_qs, QCoreApplication::applicationPid(), false};
    m_workspace.activateApplication(lexiward);
    QVERIFY(!api().observer);
    const int lookups = api().focusLookups;
    const int checks = api().focusChecks;
    const int reads = api().textReads;
    for (int tick = 0; tick < 3; ++tick) {
        m_now += SelectionObserver::kLongestSearchWait;
        m_observer->pollAXSelection();
    }
    m_workspace.mouse = QPointF(100, 100);
    m_monitors.mouseDown();
    m_workspace.mouse = QPointF(200, 100);
    m_monitors.mouseUp();
    QCOMPARE(api().focusLookups, lookups);
    QCOMPARE(api().focusChecks, checks);
    QCOMPARE(api().textReads, reads);
    QVERIFY(!m_trigger.visible);

    // Back in the editor, the observer works as before.
    m_workspace.activateApplication(kEditor);
    QCOMPARE(api().observedProcess, std::optional<qint64>(kEditor.processId));
    m_observer->pollAXSelection();
    QVERIFY(m_trigger.visible);
}

QTEST_GUILESS_MAIN(TestSelectionObserver)
#include "tst_selectionobserver.moc"

#include "platform/atspi/AtspiAccessibilityApi.h"

#include <atspi/atspi.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cmath>

namespace lexiward {

namespace {

QDBusMessage statusCall(const QString& method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), method);
    message << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    return message;
}

// Owns one reference of a GObject.
template <typename T>
struct GRef {
    T* ptr = nullptr;
    GRef() = default;
    explicit GRef(T* p) : ptr(p) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    GRef(GRef&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    GRef& operator=(GRef&& o) noexcept
    {
        if (this != &o) {
            if (ptr) {
                g_object_unref(ptr);
            }
            ptr = std::exchange(o.ptr, nullptr);
        }
        return *this;
    }
    ~GRef()
    {
        if (ptr) {
            g_object_unref(ptr);
        }
    }
    T* get() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
};

// Collects and drops a GError; true when the call failed.
struct Error {
    GError* error = nullptr;
    ~Error()
    {
        if (error) {
            g_error_free(error);
        }
    }
    GError** out() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

class AtspiElement final : public AccessibleElement {
public:
    explicit AtspiElement(AtspiAccessible* object) : m_object(object) { g_object_ref(object); }
    ~AtspiElement() override { g_object_unref(m_object); }
    [[nodiscard]] AtspiAccessible* object() const { return m_object; }
    // libatspi keeps one object per remote element, so the pointer names the element.
    [[nodiscard]] const void* identity() const override { return m_object; }

private:
    AtspiAccessible* m_object;
};

AtspiAccessible* objectOf(const ElementRef& element)
{
    const auto* atspi = dynamic_cast<const AtspiElement*>(element.get());
    return atspi ? atspi->object() : nullptr;
}

bool hasText(AtspiAccessible* object)
{
    GRef<AtspiText> text(atspi_accessible_get_text_iface(object));
    return bool(text);
}

// Depth-first search for the focused object, skipping hidden subtrees and the large generated
// ones (tables, lists) that manage their descendants. More than one object can be FOCUSED
// (Chromium marks a page's document as well as the field in another): an editable one with
// text ends the search; the first other one is kept in `candidate` (one reference) in case no
// editable one turns up. A call that fails at the application's root means the application
// does not answer: `unresponsive` stops the search and its retries.
AtspiAccessible* findFocusedIn(AtspiAccessible* object, int depth, int& budget, bool& unresponsive,
                               AtspiAccessible*& candidate)
{
    if (depth > 64 || --budget < 0) {
        return nullptr;
    }
    // One call that runs into the timeout anywhere means the application does not answer: each
    // further object would cost the timeout again (a dozen of them made a frozen editor cost 3 s).
    QElapsedTimer clock;
    clock.start();
    Error countError;
    const gint children = atspi_accessible_get_child_count(object, countError.out());
    if ((countError && depth == 0) || clock.elapsed() >= AtspiAccessibilityApi::kCallTimeout.count()) {
        unresponsive = true;
        return nullptr;
    }
    if (depth > 0) {
        clock.restart();
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(object));
        if (clock.elapsed() >= AtspiAccessibilityApi::kCallTimeout.count()) {
            unresponsive = true;
            return nullptr;
        }
        if (!states) {
            return nullptr;
        }
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
            if (atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE) && hasText(object)) {
                g_object_ref(object);
                return object;
            }
            if (!candidate) {
                candidate = static_cast<AtspiAccessible*>(g_object_ref(object));
            }
        }
        if ((!atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) && depth > 1) ||
            atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
            return nullptr;
        }
    }
    for (gint k = 0; !countError && k < children && !unresponsive; ++k) {
        Error childError;
        clock.restart();
        GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, k, childError.out()));
        if (clock.elapsed() >= AtspiAccessibilityApi::kCallTimeout.count()) {
            unresponsive = true;
            return nullptr;
        }
        if (childError || !child) {
            continue;
        }
        if (AtspiAccessible* found = findFocusedIn(child.get(), depth + 1, budget, unresponsive, candidate)) {
            return found;
        }
    }
    return nullptr;
}

// KDE's editors put FOCUSED on a `filler` around the text view, and the view itself is FOCUSED
// further down; LibreOffice puts it on a `panel` and again on the paragraph, a child of a
// document that manages its descendants. Look below a focused object without text for a
// focused one with text, only among the first children of a managed container (those are the
// visible ones in LibreOffice; a long list or table is not walked).
AtspiAccessible* focusedTextBelow(AtspiAccessible* object, int depth, int& budget, bool managed = false)
{
    if (depth > 16 || --budget < 0) {
        return nullptr;
    }
    Error countError;
    const gint children = atspi_accessible_get_child_count(object, countError.out());
    for (gint k = 0; !countError && k < std::min(children, managed ? 64 : 256); ++k) {
        Error childError;
        GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, k, childError.out()));
        if (childError || !child) {
            continue;
        }
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(child.get()));
        if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) {
            continue;
        }
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED) && hasText(child.get())) {
            g_object_ref(child.get());
            return child.get();
        }
        const bool manages = atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS);
        if (AtspiAccessible* found = focusedTextBelow(child.get(), depth + 1, budget, manages)) {
            return found;
        }
    }
    return nullptr;
}

// Toolkits bridged through ATK (GTK, LibreOffice, Firefox, Chromium) answer a search for the
// focused object themselves in one call, instead of one call per object from here. Null when
// the application has no Collection interface (Qt) or finds nothing.
AtspiAccessible* focusedByCollection(AtspiAccessible* app)
{
    GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(app));
    if (!collection) {
        return nullptr;
    }
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted, focused);
    GRef<AtspiStateSet> states(atspi_state_set_new(wanted));
    g_array_free(wanted, TRUE);
    GRef<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                   ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                   nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    Error error;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   0, TRUE, error.out());
    if (error || !matches) {
        if (matches) {
            g_array_free(matches, TRUE);
        }
        return nullptr;
    }
    // The field: the last (deepest) editable match with text, else the last with text, else
    // the last match. Chromium marks a page's document FOCUSED next to the field in it.
    const auto rank = [](AtspiAccessible* match) {
        if (!hasText(match)) {
            return 0;
        }
        GRef<AtspiStateSet> matchStates(atspi_accessible_get_state_set(match));
        return matchStates && atspi_state_set_contains(matchStates.get(), ATSPI_STATE_EDITABLE) ? 2 : 1;
    };
    AtspiAccessible* best = nullptr;
    int bestRank = -1;
    for (guint k = 0; k < matches->len; ++k) {
        AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, k);
        if (const int r = rank(match); r >= bestRank) {
            best = match;
            bestRank = r;
        }
    }
    if (best) {
        g_object_ref(best);
    }
    for (guint k = 0; k < matches->len; ++k) {
        g_object_unref(g_array_index(matches, AtspiAccessible*, k));
    }
    g_array_free(matches, TRUE);
    return best;
}

// Qt answers the toolkit name only on its application object.
QByteArray toolkitName(AtspiAccessible* object)
{
    const auto nameOf = [](AtspiAccessible* o) {
        Error error;
        gchar* name = atspi_accessible_get_toolkit_name(o, error.out());
        const QByteArray result(name ? name : "");
        g_free(name);
        return result;
    };
    QByteArray result = nameOf(object);
    if (result.isEmpty()) {
        Error error;
        GRef<AtspiAccessible> app(atspi_accessible_get_application(object, error.out()));
        if (!error && app) {
            result = nameOf(app.get());
        }
    }
    return result;
}

// The text interface of an element, if it has one.
GRef<AtspiText> textOf(const ElementRef& element)
{
    AtspiAccessible* object = objectOf(element);
    return GRef<AtspiText>(object ? atspi_accessible_get_text_iface(object) : nullptr);
}

struct Selection {
    gint start = 0;
    gint end = 0;
};

// Without a selection the range is the caret; `withCaret` false skips that read (an empty
// range at 0), which keeps the observer's twice-a-second look at an unselected field cheap.
std::optional<Selection> selectionOf(AtspiText* text, bool withCaret = true)
{
    Error error;
    const gint count = atspi_text_get_n_selections(text, error.out());
    if (error) {
        return std::nullopt;
    }
    if (count < 1 && !withCaret) {
        return Selection{0, 0};
    }
    if (count < 1) {
        Error caretError;
        const gint caret = atspi_text_get_caret_offset(text, caretError.out());
        return caretError ? std::nullopt : std::optional<Selection>(Selection{caret, caret});
    }
    Error rangeError;
    AtspiRange* range = atspi_text_get_selection(text, 0, rangeError.out());
    if (rangeError || !range) {
        return std::nullopt;
    }
    const Selection selection{std::min(range->start_offset, range->end_offset),
                              std::max(range->start_offset, range->end_offset)};
    g_free(range);
    return selection;
}

// The length argument means UTF-16 units to Qt (which pads with NULs when it is too large)
// and bytes to GTK.
bool insertUtf8(AtspiAccessible* object, AtspiEditableText* editable, gint offset, const QString& inserted)
{
    const QByteArray utf8 = inserted.toUtf8();
    const bool qtToolkit = toolkitName(object).toLower().startsWith("qt");
    const gint length = qtToolkit ? gint(inserted.size()) : gint(utf8.size());
    Error insertError;
    return atspi_editable_text_insert_text(editable, offset, utf8.constData(), length, insertError.out()) &&
           !insertError;
}

}  // namespace

namespace {

const char* const kObservedEvents[] = {"object:state-changed:focused", "object:text-selection-changed",
                                       "object:text-changed"};

void onAtspiEvent(AtspiEvent* event, void* self)
{
    static_cast<AtspiAccessibilityApi*>(self)->deliver(event);
}

void onFocusEvent(AtspiEvent* event, void* self)
{
    static_cast<AtspiAccessibilityApi*>(self)->rememberFocus(event);
}

}  // namespace

AtspiAccessibilityApi::AtspiAccessibilityApi(std::function<std::optional<qint64>()> activeProcessId)
    : m_activeProcessId(std::move(activeProcessId))
{
    atspi_init();
    atspi_set_timeout(int(kCallTimeout.count()), int(kCallTimeout.count()));
    auto* listener = atspi_event_listener_new(onFocusEvent, this, nullptr);
    if (atspi_event_listener_register(listener, "object:state-changed:focused", nullptr)) {
        m_focusListener = listener;
    } else {
        g_object_unref(listener);
    }
}

void AtspiAccessibilityApi::rememberFocus(void* rawEvent)
{
    auto* event = static_cast<AtspiEvent*>(rawEvent);  // ours to free
    const auto freeEvent = qScopeGuard([event] { g_boxed_free(ATSPI_TYPE_EVENT, event); });
    if (event->detail1 == 0 || !event->source) {
        return;
    }
    Error error;
    const guint pid = atspi_accessible_get_process_id(event->source, error.out());
    if (!error) {
        rememberFor(qint64(pid), event->source);
    }
}

void AtspiAccessibilityApi::rememberFor(qint64 processId, void* object)
{
    for (auto it = m_focusByProcess.begin(); it != m_focusByProcess.end(); ++it) {
        if (it->first == processId) {
            g_object_unref(it->second);
            m_focusByProcess.erase(it);
            break;
        }
    }
    m_focusByProcess.insert(m_focusByProcess.begin(), {processId, g_object_ref(object)});
    if (m_focusByProcess.size() > kRememberedApplications) {
        g_object_unref(m_focusByProcess.back().second);
        m_focusByProcess.pop_back();
    }
}

void* AtspiAccessibilityApi::rememberedFor(qint64 processId) const
{
    for (const auto& [pid, object] : m_focusByProcess) {
        if (pid == processId) {
            return object;
        }
    }
    return nullptr;
}

AtspiAccessibilityApi::~AtspiAccessibilityApi()
{
    if (auto* listener = static_cast<AtspiEventListener*>(m_focusListener)) {
        atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
        g_object_unref(listener);
    }
    for (const auto& [pid, object] : m_focusByProcess) {
        g_object_unref(object);
    }
    stopObserving();
}

bool AtspiAccessibilityApi::observe(qint64 processId, AccessibilityObserver observer)
{
    stopObserving();
    auto* listener = atspi_event_listener_new(onAtspiEvent, this, nullptr);
    bool registered = true;
    for (const char* type : kObservedEvents) {
        Error error;
        registered = atspi_event_listener_register(listener, type, error.out()) && !error && registered;
    }
    if (!registered) {
        for (const char* type : kObservedEvents) {
            atspi_event_listener_deregister(listener, type, nullptr);
        }
        g_object_unref(listener);
        return false;
    }
    m_listener = listener;
    m_observedProcess = processId;
    m_observer = std::move(observer);
    return true;
}

void AtspiAccessibilityApi::stopObserving()
{
    if (auto* listener = static_cast<AtspiEventListener*>(m_listener)) {
        for (const char* type : kObservedEvents) {
            atspi_event_listener_deregister(listener, type, nullptr);
        }
        g_object_unref(listener);
    }
    m_listener = nullptr;
    m_observedProcess.reset();
    m_observer = nullptr;
}

void AtspiAccessibilityApi::deliver(void* rawEvent)
{
    auto* event = static_cast<AtspiEvent*>(rawEvent);  // ours to free
    const auto freeEvent = qScopeGuard([event] { g_boxed_free(ATSPI_TYPE_EVENT, event); });
    if (!m_observer || !event->source) {
        return;
    }
    Error error;
    const guint pid = atspi_accessible_get_process_id(event->source, error.out());
    if (error || qint64(pid) != m_observedProcess) {
        return;
    }
    const QByteArray type(event->type);
    AccessibilityEvent kind = AccessibilityEvent::valueChanged;
    if (type.startsWith("object:state-changed:focused")) {
        if (event->detail1 == 0) {
            return;  // focus left this element; the one that got it reports separately
        }
        kind = AccessibilityEvent::focusChanged;
    } else if (type.startsWith("object:text-selection-changed")) {
        kind = AccessibilityEvent::selectionChanged;
    }
    AccessibilityObserver observer = m_observer;  // the observer may stop observing
    observer(kind, std::make_shared<AtspiElement>(event->source));
}

bool AtspiAccessibilityApi::isProcessTrusted()
{
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(statusCall(QStringLiteral("Get")), QDBus::Block, int(kBusTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool AtspiAccessibilityApi::requestTrust()
{
    QDBusMessage set = statusCall(QStringLiteral("Set"));
    set << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, int(kBusTimeout.count()));
    return isProcessTrusted();
}

bool AtspiAccessibilityApi::openAccessibilitySettings()
{
    // The accessibility pages of the desktops that have one.
    const std::pair<const char16_t*, QStringList> candidates[] = {
        {u"gnome-control-center", {QStringLiteral("universal-access")}},
        {u"systemsettings", {QStringLiteral("kcm_access")}},
        {u"xfce4-accessibility-settings", {}},
        {u"mate-at-properties", {}},
    };
    for (const auto& [program, arguments] : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromUtf16(program));
        if (!path.isEmpty() && QProcess::startDetached(path, arguments)) {
            return true;
        }
    }
    return false;
}

void AtspiAccessibilityApi::prepare()
{
    // libatspi's first calls set up its proxies and caches (the desktop's applications, the
    // application's objects and their interfaces), which the first press would otherwise pay for.
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (desktop) {
        Error error;
        (void)atspi_accessible_get_child_count(desktop.get(), error.out());
    }
    const ElementRef element = focusedElement();
    if (!element) {
        return;
    }
    (void)role(element);
    (void)subrole(element);
    if (const std::optional<TextRange> range = selectedTextRange(element)) {
        (void)boundsForRange(element, *range);
    }
}

ElementRef AtspiAccessibilityApi::focusedElement()
{
    m_unresponsive = false;
    // The object that last reported focus in the active application, when it still has it: a
    // few calls instead of a search of a tree that can hold thousands of objects.
    const std::optional<qint64> pid = m_activeProcessId ? m_activeProcessId() : std::nullopt;
    auto* cached = pid && m_lookup == FocusLookup::fast ? static_cast<AtspiAccessible*>(rememberedFor(*pid)) : nullptr;
    if (cached) {
        QElapsedTimer clock;
        clock.start();
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(cached));
        // Only a call that got no answer means a frozen application, not one that answered late
        // (on a busy machine Firefox answered this one in 270 ms right after a keyboard selection).
        // libatspi answers a call that failed with the object marked defunct.
        const bool answered = states && !atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT);
        if (!answered && clock.elapsed() >= kCallTimeout.count()) {
            m_unresponsive = true;
            return nullptr;  // the call timed out: a frozen application, asking more would only wait more
        }
        if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED) &&
            !atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
            if (hasText(cached)) {
                return std::make_shared<AtspiElement>(cached);
            }
            // A container announced the focus (KDE's filler, LibreOffice's panel): the field is below.
            int below = 2'000;
            if (AtspiAccessible* text = focusedTextBelow(cached, 0, below)) {
                rememberFor(*pid, text);
                auto element = std::make_shared<AtspiElement>(text);
                g_object_unref(text);
                return element;
            }
        }
    }
    for (int attempt = 0; attempt < kFocusAttempts; ++attempt) {
        bool unresponsive = false;
        if (ElementRef element = findFocused(unresponsive)) {
            return element;
        }
        if (unresponsive) {
            m_unresponsive = true;
            return nullptr;  // a frozen application: asking again would only wait again
        }
        if (attempt + 1 < kFocusAttempts) {
            QThread::msleep(quint64(kFocusRetryDelay.count()));
        }
    }
    return nullptr;
}

ElementRef AtspiAccessibilityApi::findFocused(bool& unresponsive)
{
    const std::optional<qint64> pid = m_activeProcessId ? m_activeProcessId() : std::nullopt;
    if (!pid) {
        return nullptr;
    }
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    Error error;
    const gint applications = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (gint k = 0; !error && k < applications; ++k) {
        Error appError;
        GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), k, appError.out()));
        if (appError || !app) {
            continue;
        }
        Error pidError;
        const guint appPid = atspi_accessible_get_process_id(app.get(), pidError.out());
        if (pidError || qint64(appPid) != *pid) {
            continue;
        }
        // One cheap call first: a frozen application fails it, and then nothing more is asked.
        Error probeError;
        QElapsedTimer probe;
        probe.start();
        atspi_accessible_get_child_count(app.get(), probeError.out());
        if (probeError || probe.elapsed() >= kCallTimeout.count()) {
            unresponsive = true;
            return nullptr;
        }
        AtspiAccessible* found = m_lookup != FocusLookup::treeWalk ? focusedByCollection(app.get()) : nullptr;
        int budget = 20'000;
        if (!found) {
            AtspiAccessible* candidate = nullptr;
            found = findFocusedIn(app.get(), 0, budget, unresponsive, candidate);
            if (found && candidate) {
                g_object_unref(candidate);
            } else if (!found) {
                found = candidate;
            }
        }
        if (found && !hasText(found)) {
            int below = 2'000;
            if (AtspiAccessible* text = focusedTextBelow(found, 0, below)) {
                g_object_unref(found);
                found = text;
            }
        }
        if (found) {
            if (m_lookup == FocusLookup::fast && hasText(found)) {
                rememberFor(*pid, found);  // the next lookup starts here instead of searching again
            }
            auto element = std::make_shared<AtspiElement>(found);
            g_object_unref(found);
            return element;
        }
        if (unresponsive) {
            return nullptr;
        }
    }
    return nullptr;
}

bool AtspiAccessibilityApi::isFocused(const ElementRef& element)
{
    AtspiAccessible* object = objectOf(element);
    if (!object) {
        return false;
    }
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED) &&
           !atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT);
}

std::optional<QString> AtspiAccessibilityApi::role(const ElementRef& element)
{
    AtspiAccessible* object = objectOf(element);
    if (!object) {
        return std::nullopt;
    }
    Error error;
    const AtspiRole role = atspi_accessible_get_role(object, error.out());
    if (error) {
        return std::nullopt;
    }
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT: return QStringLiteral("AXSecureTextField");
    case ATSPI_ROLE_ENTRY: return QStringLiteral("AXTextField");
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT: return QStringLiteral("AXTextArea");
    default: break;
    }
    gchar* name = atspi_accessible_get_role_name(object, nullptr);
    const QString result = name ? QString::fromUtf8(name) : QString();
    g_free(name);
    return result;
}

std::optional<QString> AtspiAccessibilityApi::subrole(const ElementRef& element)
{
    // AT-SPI has no subroles; a password field is told by its role alone.
    Q_UNUSED(element)
    return std::nullopt;
}

std::optional<QString> AtspiAccessibilityApi::selectedText(const ElementRef& element)
{
    GRef<AtspiText> text = textOf(element);
    const std::optional<Selection> selection = text ? selectionOf(text.get(), false) : std::nullopt;
    if (!selection) {
        return std::nullopt;
    }
    if (selection->start == selection->end) {
        return QString();
    }
    Error error;
    gchar* bytes = atspi_text_get_text(text.get(), selection->start, selection->end, error.out());
    if (error || !bytes) {
        g_free(bytes);
        return std::nullopt;
    }
    const QString result = QString::fromUtf8(bytes);
    g_free(bytes);
    return result;
}

std::optional<TextRange> AtspiAccessibilityApi::selectedTextRange(const ElementRef& element)
{
    GRef<AtspiText> text = textOf(element);
    const std::optional<Selection> selection = text ? selectionOf(text.get()) : std::nullopt;
    if (!selection) {
        return std::nullopt;
    }
    return TextRange{selection->start, selection->end - selection->start};
}

void* AtspiAccessibilityApi::topLevelOf(void* rawObject)
{
    auto* object = static_cast<AtspiAccessible*>(rawObject);
    if (!object) {
        return nullptr;
    }
    // The top-level window: the ancestor whose parent is the application.
    GRef<AtspiAccessible> window(static_cast<AtspiAccessible*>(g_object_ref(object)));
    for (int depth = 0; depth < kMaxWindowDepth; ++depth) {
        Error error;
        GRef<AtspiAccessible> parent(atspi_accessible_get_parent(window.get(), error.out()));
        if (error || !parent) {
            return nullptr;
        }
        if (atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_APPLICATION) {
            return std::exchange(window.ptr, nullptr);
        }
        window = std::move(parent);
    }
    return nullptr;
}

std::optional<QPointF> AtspiAccessibilityApi::windowOriginOf(void* rawObject)
{
    auto* object = static_cast<AtspiAccessible*>(rawObject);
    if (!object) {
        return std::nullopt;
    }
    Error pidError;
    const guint pid = atspi_accessible_get_process_id(object, pidError.out());
    if (pidError) {
        return std::nullopt;
    }
    GRef<AtspiAccessible> window(static_cast<AtspiAccessible*>(topLevelOf(object)));
    if (!window) {
        return std::nullopt;
    }
    gchar* name = atspi_accessible_get_name(window.get(), nullptr);
    const QString title = QString::fromUtf8(name ? name : "");
    g_free(name);
    return m_windowOrigin(qint64(pid), title);
}

QRectF AtspiAccessibilityApi::terminalViewPlace(void* rawObject, const QRectF& range)
{
    // Konsole answers relative to its terminal view whatever is asked. A terminal's range that
    // lies outside the view itself, but inside it once moved by the view's corner, was such an
    // answer. (Other terminals, VTE's, answer on the screen and are left as they are.)
    auto* object = static_cast<AtspiAccessible*>(rawObject);
    if (!object || atspi_accessible_get_role(object, nullptr) != ATSPI_ROLE_TERMINAL) {
        return range;
    }
    GRef<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    if (!component) {
        return range;
    }
    Error error;
    AtspiRect* extents = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out());
    const QRectF view =
        !error && extents ? QRectF(extents->x, extents->y, extents->width, extents->height) : QRectF();
    g_free(extents);
    const QRectF moved = range.translated(view.topLeft());
    if (view.isEmpty() || view.contains(range.center()) || !view.contains(moved.center())) {
        return range;
    }
    return moved;
}

qreal AtspiAccessibilityApi::toolkitScaleOf(void* object, const QRectF& device, QPointF& reportedCorner)
{
    GRef<AtspiAccessible> window(static_cast<AtspiAccessible*>(topLevelOf(object)));
    GRef<AtspiComponent> component(window ? atspi_accessible_get_component_iface(window.get()) : nullptr);
    if (!component) {
        return 1;
    }
    Error error;
    AtspiRect* reported = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out());
    const qreal width = !error && reported ? reported->width : 0;
    reportedCorner = !error && reported ? QPointF(reported->x, reported->y) : QPointF();
    g_free(reported);
    if (width < 50 || device.width() < 50) {
        return 1;  // too small to tell
    }
    // Scales come in quarters (GTK's are whole); GTK's reported frame may hold the window
    // manager's border, a few pixels more.
    const qreal ratio = device.width() / width;
    const qreal quarters = std::round(ratio * 4) / 4;
    return quarters > 1 && std::abs(ratio - quarters) < 0.05 ? quarters : 1;
}

std::optional<QRectF> AtspiAccessibilityApi::boundsForRange(const ElementRef& element, const TextRange& range)
{
    GRef<AtspiText> text = textOf(element);
    if (!text) {
        return std::nullopt;
    }
    // Relative to the window where applications cannot know their place on the screen (Wayland),
    // or where they count logical pixels (a scaled toolkit on X11): then the window's device
    // origin is added and the range scaled.
    std::optional<QPointF> origin;
    qreal scale = 1;
    bool screenRelative = false;
    if (m_windowOrigin) {
        origin = windowOriginOf(objectOf(element));
        if (!origin) {
            return std::nullopt;
        }
    } else if (m_windowGeometry) {
        Error pidError;
        const guint pid = atspi_accessible_get_process_id(objectOf(element), pidError.out());
        const std::optional<QRectF> window = pidError ? std::nullopt : m_windowGeometry(qint64(pid));
        QPointF reportedCorner;
        scale = window ? toolkitScaleOf(objectOf(element), *window, reportedCorner) : 1;
        if (scale != 1) {
            // GTK counts relative to its window on request; Qt answers in screen terms whatever
            // is asked, so its window's own corner is taken off.
            origin = window->topLeft();
            if (toolkitName(static_cast<AtspiAccessible*>(objectOf(element))).toLower().startsWith("qt")) {
                origin = *origin - reportedCorner * scale;
                screenRelative = true;
            }
        }
    }
    const AtspiCoordType coordinates = origin && !screenRelative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    // Firefox answers the first question after a selection change with zeros; the second is right.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Error error;
        AtspiRect* rect = atspi_text_get_range_extents(text.get(), gint(range.location),
                                                       gint(range.location + range.length), coordinates,
                                                       error.out());
        if (error || !rect) {
            g_free(rect);
            return std::nullopt;
        }
        const QRectF result(rect->x, rect->y, rect->width, rect->height);
        g_free(rect);
        if (!result.isNull() || attempt == 1) {
            if (origin) {
                // (Under Wayland a view's "screen" place is its place in its window, like the range.)
                const QRectF inWindow = m_windowOrigin ? terminalViewPlace(objectOf(element), result) : result;
                return QRectF(*origin + inWindow.topLeft() * scale, inWindow.size() * scale);
            }
            return terminalViewPlace(objectOf(element), result);
        }
    }
    return std::nullopt;
}

bool AtspiAccessibilityApi::setSelectedText(const ElementRef& element, const QString& replacement)
{
    AtspiAccessible* object = objectOf(element);
    if (!object) {
        return false;
    }
    GRef<AtspiText> text(atspi_accessible_get_text_iface(object));
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    if (!text || !editable) {
        return false;  // Chromium and Electron: no editable text, the paste path takes over
    }
    const std::optional<Selection> selection = selectionOf(text.get());
    if (!selection) {
        return false;
    }
    if (selection->end > selection->start) {
        Error deleteError;
        if (!atspi_editable_text_delete_text(editable.get(), selection->start, selection->end, deleteError.out()) ||
            deleteError) {
            return false;
        }
    }
    return insertUtf8(object, editable.get(), selection->start, replacement);
}

bool AtspiAccessibilityApi::selectRange(const ElementRef& element, const TextRange& range)
{
    GRef<AtspiText> text = textOf(element);
    if (!text) {
        return false;
    }
    const auto start = gint(range.location);
    const auto end = gint(range.location + range.length);
    // The caret first, at the range's start: Firefox keeps its caret as a range of its own beside
    // a selection set from here, and a paste deletes the selection but inserts at that caret.
    // Moving the caret collapses everything there, so the insertion lands where the range starts.
    atspi_text_set_caret_offset(text.get(), start, Error().out());
    Error countError;
    const gint count = atspi_text_get_n_selections(text.get(), countError.out());
    if (countError) {
        return false;
    }
    Error error;
    const bool done = count > 0 ? atspi_text_set_selection(text.get(), 0, start, end, error.out())
                                : atspi_text_add_selection(text.get(), start, end, error.out());
    return done && !error;
}

std::optional<QString> AtspiAccessibilityApi::textContents(const ElementRef& element)
{
    GRef<AtspiText> text = textOf(element);
    if (!text) {
        return std::nullopt;
    }
    Error error;
    gchar* bytes = atspi_text_get_text(text.get(), 0, -1, error.out());
    if (error || !bytes) {
        g_free(bytes);
        return std::nullopt;
    }
    const QString result = QString::fromUtf8(bytes);
    g_free(bytes);
    return result;
}

std::optional<QString> AtspiAccessibilityApi::textInRange(const ElementRef& element, const TextRange& range)
{
    GRef<AtspiText> text = textOf(element);
    if (!text || range.location < 0 || range.length < 0) {
        return std::nullopt;
    }
    // Toolkits differ on an end past the text (GTK clamps, others refuse): clamp it here.
    Error countError;
    const gint count = atspi_text_get_character_count(text.get(), countError.out());
    if (countError) {
        return std::nullopt;
    }
    const gint start = gint(std::min<qint64>(range.location, count));
    const gint end = gint(std::min<qint64>(range.location + range.length, count));
    if (start >= end) {
        return QString();
    }
    Error error;
    gchar* bytes = atspi_text_get_text(text.get(), start, end, error.out());
    if (error || !bytes) {
        g_free(bytes);
        return std::nullopt;
    }
    const QString result = QString::fromUtf8(bytes);
    g_free(bytes);
    return result;
}

bool AtspiAccessibilityApi::insertText(const ElementRef& element, qint64 offset, const QString& inserted)
{
    AtspiAccessible* object = objectOf(element);
    GRef<AtspiEditableText> editable(object ? atspi_accessible_get_editable_text_iface(object) : nullptr);
    return editable && insertUtf8(object, editable.get(), gint(offset), inserted);
}

}  // namespace lexiward

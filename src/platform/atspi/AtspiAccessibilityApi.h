#pragma once

#include "platform/AccessibilityApi.h"

#include <QPointF>
#include <QRectF>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lexiward {

/**
 * Accessibility through AT-SPI (libatspi). The focused element is found from the active
 * window's process: its application on the accessibility bus, searched depth first for the
 * FOCUSED object. Every call gives up after kCallTimeout, so a frozen application cannot
 * freeze Lexiward. Password fields (PASSWORD_TEXT) report the role "AXSecureTextField".
 *
 * Trust on Linux: the accessibility bus launcher answers on the session bus and its
 * org.a11y.Status.IsEnabled is true. Asking for trust turns that on.
 */
class AtspiAccessibilityApi final : public AccessibilityApi {
public:
    /** A frozen session bus must not freeze the once-a-second trust check for long. */
    static constexpr std::chrono::milliseconds kBusTimeout{500};
    /** Longest wait for one accessibility call to another application. */
    static constexpr std::chrono::milliseconds kCallTimeout{250};
    /** GTK drops FOCUSED while a key grab is held: look again a few times. */
    static constexpr int kFocusAttempts = 4;
    static constexpr std::chrono::milliseconds kFocusRetryDelay{20};

    /** `activeProcessId` tells which process owns the active window (from the window system). */
    explicit AtspiAccessibilityApi(std::function<std::optional<qint64>()> activeProcessId = {});
    ~AtspiAccessibilityApi() override;
    AtspiAccessibilityApi(const AtspiAccessibilityApi&) = delete;
    AtspiAccessibilityApi& operator=(const AtspiAccessibilityApi&) = delete;

    bool isProcessTrusted() override;
    bool requestTrust() override;
    bool openAccessibilitySettings() override;
    void prepare() override;

    ElementRef focusedElement() override;
    bool focusedApplicationUnresponsive() const override { return m_unresponsive; }
    bool isFocused(const ElementRef& element) override;
    std::optional<QString> role(const ElementRef& element) override;
    std::optional<QString> subrole(const ElementRef& element) override;
    std::optional<QString> selectedText(const ElementRef& element) override;
    std::optional<TextRange> selectedTextRange(const ElementRef& element) override;
    std::optional<QRectF> boundsForRange(const ElementRef& element, const TextRange& range) override;
    bool setSelectedText(const ElementRef& element, const QString& text) override;
    std::optional<QString> textContents(const ElementRef& element) override;
    std::optional<QString> textInRange(const ElementRef& element, const TextRange& range) override;
    bool insertText(const ElementRef& element, qint64 offset, const QString& text) override;
    bool observe(qint64 processId, AccessibilityObserver observer) override;
    /** Selects `range` in a text element, as a user would by dragging over it. */
    bool selectRange(const ElementRef& element, const TextRange& range) override;
    void stopObserving() override;

    /**
     * Where a top-level window's surface starts on the screen (y down), given its process and
     * accessible name; nothing when unknown. Set in Wayland sessions, where applications report
     * extents relative to their window: boundsForRange() then adds the window's origin, and
     * reports nothing when it is unknown rather than a position in the wrong place.
     */
    using WindowOrigin = std::function<std::optional<QPointF>(qint64 processId, const QString& windowTitle)>;
    void setWindowOrigin(WindowOrigin origin) { m_windowOrigin = std::move(origin); }
    /**
     * Where the process's active window lies on the screen in device pixels, or nothing. Set on
     * X11 to tell applications that report logical extents: GTK 3 scaled by GDK_SCALE (or the
     * desktop's window scaling) and Qt scaled by QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS or
     * Xft.dpi. Their window's reported width against this one gives the scale; boundsForRange()
     * then takes the range relative to the window, scales it and adds this origin, so every
     * application's rectangles are device pixels, on any monitor.
     */
    using WindowGeometry = std::function<std::optional<QRectF>(qint64 processId)>;
    void setWindowGeometry(WindowGeometry geometry) { m_windowGeometry = std::move(geometry); }

    /** Called by libatspi for every registered event; filters by process. */
    void deliver(void* event);
    /** Called by libatspi for every focus change on the desktop: keeps the latest focused object. */
    void rememberFocus(void* event);

    /**
     * How the focused element is found. `fast`: the object that last reported focus in the
     * active application (kept per application, from focus events and from earlier searches)
     * when it still has focus, else `search`. `search`: the application's own search
     * (Collection), else a walk of its tree. `treeWalk`: the walk alone. The last two are the
     * benchmark's baselines.
     */
    enum class FocusLookup { fast, search, treeWalk };
    void setFocusLookup(FocusLookup lookup) { m_lookup = lookup; }

private:
    /** Deepest parent chain searched for an element's window. */
    static constexpr int kMaxWindowDepth = 64;

    ElementRef findFocused(bool& unresponsive);
    /** The screen origin of the window holding an AtspiAccessible, through m_windowOrigin. */
    [[nodiscard]] std::optional<QPointF> windowOriginOf(void* object);
    /** The top-level window holding an AtspiAccessible (a new reference), or null. */
    [[nodiscard]] static void* topLevelOf(void* object);
    /**
     * How many device pixels one pixel of the object's extents spans (1 when unknown), given its
     * window's place in device pixels; `reportedCorner` takes the window's corner as reported.
     */
    [[nodiscard]] qreal toolkitScaleOf(void* object, const QRectF& window, QPointF& reportedCorner);
    /** A range's screen rectangle, moved onto the terminal view `object` where it was relative to it. */
    [[nodiscard]] static QRectF terminalViewPlace(void* object, const QRectF& range);
    /** Keeps `object` (one more reference) as the focused object of `processId`. */
    void rememberFor(qint64 processId, void* object);
    [[nodiscard]] void* rememberedFor(qint64 processId) const;

    std::function<std::optional<qint64>()> m_activeProcessId;
    WindowOrigin m_windowOrigin;
    WindowGeometry m_windowGeometry;
    void* m_listener = nullptr;  // AtspiEventListener
    void* m_focusListener = nullptr;  // AtspiEventListener of every focus change
    /** The focused object per application, most recent first; each holds one reference. */
    std::vector<std::pair<qint64, void*>> m_focusByProcess;
    static constexpr std::size_t kRememberedApplications = 16;
    FocusLookup m_lookup = FocusLookup::fast;
    bool m_unresponsive = false;
    std::optional<qint64> m_observedProcess;
    AccessibilityObserver m_observer;
};

}  // namespace lexiward

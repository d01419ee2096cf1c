#pragma once

#include "rewrite/AsyncTask.h"
#include "rewrite/DiffToken.h"
#include "selection/CapturedText.h"
#include "selection/NearbyText.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace lexiward {

class Pasteboard;
class RewriteClient;
class TextInjector;

/**
 * State of one rewrite session in the card: the captured original, the tone or instruction
 * in force, the streamed rewrite and its word diff, errors and the outcome of the last accept.
 * One instance is reused for every session. GUI thread only; every property notifies on each
 * assignment. A generation counter drops results of superseded or closed requests.
 */
class PopupViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasContext READ hasContext NOTIFY hasContextChanged)
    Q_PROPERTY(QString contextMessage READ contextMessage NOTIFY contextMessageChanged)
    Q_PROPERTY(QString rewriteTitle READ rewriteTitle NOTIFY rewriteTitleChanged)
    Q_PROPERTY(lexiward::DiffTokens diffTokens READ diffTokens NOTIFY diffTokensChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY isErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isTierC READ isTierC NOTIFY isTierCChanged)
    Q_PROPERTY(bool isPasteSentUnconfirmable READ isPasteSentUnconfirmable NOTIFY isPasteSentUnconfirmableChanged)
    Q_PROPERTY(bool showReviseInput READ showReviseInput WRITE setShowReviseInput NOTIFY showReviseInputChanged)
    Q_PROPERTY(QString reviseText READ reviseText WRITE setReviseText NOTIFY reviseTextChanged)
    Q_PROPERTY(QString selectedTab READ selectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(bool isLoadingModel READ isLoadingModel NOTIFY isLoadingModelChanged)

public:
    PopupViewModel(RewriteClient& client, TextInjector& injector, Pasteboard& pasteboard, QObject* parent = nullptr);
    ~PopupViewModel() override;

    [[nodiscard]] bool hasContext() const { return m_hasContext; }
    [[nodiscard]] const QString& contextMessage() const { return m_contextMessage; }
    [[nodiscard]] const QString& rewriteTitle() const { return m_rewriteTitle; }
    [[nodiscard]] const DiffTokens& diffTokens() const { return m_diffTokens; }
    [[nodiscard]] bool isStreaming() const { return m_isStreaming; }
    [[nodiscard]] bool isError() const { return m_isError; }
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool isTierC() const { return m_isTierC; }
    [[nodiscard]] bool isPasteSentUnconfirmable() const { return m_isPasteSentUnconfirmable; }
    [[nodiscard]] bool showReviseInput() const { return m_showReviseInput; }
    [[nodiscard]] const QString& reviseText() const { return m_reviseText; }
    [[nodiscard]] const QString& selectedTab() const { return m_selectedTab; }
    /**
     * A model server of the user's has sent no token for kModelLoadingHint: it is most likely
     * loading the model, which can take a minute. Only ever said of the local provider.
     */
    [[nodiscard]] bool isLoadingModel() const { return m_isLoadingModel; }
    static constexpr std::chrono::milliseconds kModelLoadingHint{2000};
    /** Shortens that silence (tests). */
    void setModelLoadingHint(std::chrono::milliseconds after) { m_loadingHint.setInterval(after); }

    /** Written by the view: the instruction field opens and closes. */
    void setShowReviseInput(bool show);
    /** Written by the view: the instruction field's text. */
    void setReviseText(const QString& text);

    [[nodiscard]] const QString& originalText() const { return m_originalText; }
    [[nodiscard]] const QString& currentTargetText() const { return m_currentTargetText; }
    [[nodiscard]] qint64 generation() const { return m_generation; }

    /** Installed once by the window controller: hides the card and removes its monitors. */
    /**
     * Coalesces streamed updates: at most one diff per interval (one displayed frame), the first
     * of a burst at once and the latest at the interval's end; the stream's end shows the final
     * text at once. Zero (the default) diffs every update as it comes.
     */
    void setUpdateInterval(std::chrono::milliseconds interval) { m_updateInterval = interval; }
    void setCloseAction(std::function<void()> action) { m_closeAction = std::move(action); }
    /** Installed by the window controller: the card gives up keyboard focus before a paste. */
    void setResignKeyWindow(std::function<void()> action) { m_resignKeyWindow = std::move(action); }

    /**
     * Begins a session for a new capture, with an "improve" request; `context`, the text read
     * around the selection when the user allows it, goes with every request until dropped.
     */
    void configure(const CapturedText& capture, const std::optional<NearbyContext>& context = std::nullopt);

    /** How a rewrite-and-apply session ended. */
    enum class ApplyOutcome {
        applied,    // written back and confirmed by a read: the card is not needed
        needsCard,  // anything short of that: the card shows the session as it stands
    };
    using ApplyFinished = std::function<void(ApplyOutcome)>;
    /**
     * Rewrite and apply: the session configure() starts, run without the card; when the answer
     * is complete it is written back as accept() does. Only a write the injector confirms
     * (`success`) ends `applied`, and then the session closes. A capture whose write could never
     * be confirmed (a terminal) ends `needsCard` at once, before anything is written; a failed,
     * cut-off or empty answer, or a write that failed, went to the clipboard or was pasted
     * unconfirmed, ends `needsCard` with the session in the state the card would show.
     * `finished` runs once, unless configure(), close() or another apply comes first.
     */
    void configureAndApply(const CapturedText& capture, const std::optional<NearbyContext>& context,
                           ApplyFinished finished);
    [[nodiscard]] bool isApplying() const { return static_cast<bool>(m_applyFinished); }
    /** "Without context": forgets the nearby text and repeats the last request without it. */
    void dropContext();
    static const QString kNoContextMessage;
    static const QString kParagraphContextMessage;
    /** Ends the session: later results are dropped and the card hides. */
    void close();
    /** Writes the current rewrite back into the source application; never what a failed request left. */
    void accept();
    /** Puts the current rewrite on the clipboard as plain text. */
    void copy();
    void selectTab(const QString& tone);
    /** Requests the current tone again, or submits the open instruction field. */
    void regenerate();
    /** Repeats the last request exactly. */
    void retry();
    /** Requests a rewrite with the instruction typed into reviseText. */
    void submitRevise();

Q_SIGNALS:
    void hasContextChanged();
    void contextMessageChanged();
    void rewriteTitleChanged();
    void diffTokensChanged();
    void isStreamingChanged();
    void isErrorChanged();
    void errorMessageChanged();
    void isTierCChanged();
    void isPasteSentUnconfirmableChanged();
    void showReviseInputChanged();
    void reviseTextChanged();
    void selectedTabChanged();
    void isLoadingModelChanged();

private:
    void begin(const CapturedText& capture, const std::optional<NearbyContext>& context);
    void requestRewrite(const QString& tone, const std::optional<QString>& customInstruction);
    /** Ends a rewrite-and-apply session with `outcome` (nothing when none is waiting). */
    void finishApply(ApplyOutcome outcome);
    void applyUpdate(const QString& partial);
    /** Diffs the latest text now if an update is waiting for its frame. */
    void flushUpdate();
    void dropPendingUpdate();
    void applyInjectionResult(InjectionResult result);

    void setHasContext(bool value);
    void setContextMessage(const QString& value);
    void setRewriteTitle(const QString& value);
    void setDiffTokens(const DiffTokens& value);
    void setIsStreaming(bool value);
    void setIsError(bool value);
    void setErrorMessage(const QString& value);
    void setIsTierC(bool value);
    void setIsPasteSentUnconfirmable(bool value);
    void setSelectedTab(const QString& value);
    void setIsLoadingModel(bool value);
    void stopLoadingHint();

    RewriteClient& m_client;
    TextInjector& m_injector;
    Pasteboard& m_pasteboard;

    bool m_hasContext = false;
    QString m_contextMessage = QStringLiteral("Using selected text");
    QString m_rewriteTitle = QStringLiteral("Rewriting...");
    DiffTokens m_diffTokens;
    bool m_isStreaming = false;
    bool m_isError = false;
    QString m_errorMessage;
    bool m_isTierC = false;
    bool m_isPasteSentUnconfirmable = false;
    bool m_showReviseInput = false;
    QString m_reviseText;
    QString m_selectedTab = QStringLiteral("improve");
    bool m_isLoadingModel = false;
    QTimer m_loadingHint;

    QString m_originalText;
    QString m_currentTargetText;
    bool m_currentIsFragment = false;  // the request failed after this text came
    std::optional<CapturedText> m_originalCapture;
    std::optional<QString> m_context;  // held for this session only
    std::optional<QString> m_lastCustomInstruction;
    TaskHandle m_rewriteTask;
    qint64 m_generation = 0;
    std::chrono::milliseconds m_updateInterval{0};
    QTimer m_updateTimer;
    QElapsedTimer m_sinceDiff;
    qint64 m_lastUpdateCost = 0;  // ms the last shown update took
    bool m_updatePending = false;
    std::function<void()> m_closeAction = [] {};
    std::function<void()> m_resignKeyWindow = [] {};
    ApplyFinished m_applyFinished;  // set while a rewrite-and-apply session waits for its outcome
};

}  // namespace lexiward

#include "popup/PopupViewModel.h"

#include "platform/Pasteboard.h"
#include "rewrite/DiffEngine.h"
#include "rewrite/RewriteClient.h"
#include "selection/TextInjector.h"

#include <QPointer>

#include <utility>

namespace lexiward {

namespace {

QString titleFor(const QString& tone, const std::optional<QString>& instruction)
{
    if (tone == u"improve") {
        return QStringLiteral("Rewritten for clarity");
    }
    if (tone == u"concise") {
        return QStringLiteral("Tightened to the essentials");
    }
    if (tone == u"friendly") {
        return QStringLiteral("Warmer tone, same content");
    }
    if (tone == u"expand") {
        return QStringLiteral("Expanded with more detail");
    }
    if (tone == u"custom") {
        return QStringLiteral("Custom: \"") + instruction.value_or(QString()) + u'"';
    }
    return QStringLiteral("Rewritten");
}

}  // namespace

PopupViewModel::PopupViewModel(RewriteClient& client, TextInjector& injector, Pasteboard& pasteboard,
                               QObject* parent)
    : QObject(parent), m_client(client), m_injector(injector), m_pasteboard(pasteboard)
{
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_updateTimer, &QTimer::timeout, this, &PopupViewModel::flushUpdate);
    m_loadingHint.setSingleShot(true);
    m_loadingHint.setInterval(kModelLoadingHint);
    connect(&m_loadingHint, &QTimer::timeout, this, [this] { setIsLoadingModel(true); });
}

PopupViewModel::~PopupViewModel()
{
    if (m_rewriteTask) {
        m_rewriteTask->cancel();
    }
}

const QString PopupViewModel::kNoContextMessage =
    QStringLiteral("No thread context available \u2014 using only your selected text");
const QString PopupViewModel::kParagraphContextMessage = QStringLiteral("With the paragraph around your selection");

void PopupViewModel::configure(const CapturedText& capture, const std::optional<NearbyContext>& context)
{
    m_applyFinished = nullptr;
    begin(capture, context);
    requestRewrite(QStringLiteral("improve"), std::nullopt);
}

void PopupViewModel::configureAndApply(const CapturedText& capture, const std::optional<NearbyContext>& context,
                                       ApplyFinished finished)
{
    begin(capture, context);
    if (!m_injector.canConfirmWrite(capture)) {
        // Nothing written here could be read back: the card from the start, streaming as usual.
        m_applyFinished = nullptr;
        requestRewrite(QStringLiteral("improve"), std::nullopt);
        if (finished) {
            finished(ApplyOutcome::needsCard);
        }
        return;
    }
    // Set before the request: a provider may answer before rewriteStream returns.
    m_applyFinished = std::move(finished);
    requestRewrite(QStringLiteral("improve"), std::nullopt);
}

void PopupViewModel::finishApply(ApplyOutcome outcome)
{
    if (ApplyFinished finished = std::exchange(m_applyFinished, nullptr)) {
        qInfo("Rewrite and apply: %s", outcome == ApplyOutcome::applied ? "written and read back, no card"
                                                                        : "not confirmed, the card opens");
        finished(outcome);
    }
}

void PopupViewModel::begin(const CapturedText& capture, const std::optional<NearbyContext>& context)
{
    m_originalText = capture.text;
    m_originalCapture = capture;
    m_context = context ? std::optional(context->text) : std::nullopt;
    setIsTierC(false);
    setIsPasteSentUnconfirmable(false);
    setHasContext(m_context.has_value());
    setContextMessage(m_context ? kParagraphContextMessage : kNoContextMessage);
    setSelectedTab(QStringLiteral("improve"));
    setShowReviseInput(false);
    setReviseText(QString());  // an instruction belongs to the card it was typed in
}

void PopupViewModel::requestRewrite(const QString& tone, const std::optional<QString>& customInstruction)
{
    m_lastCustomInstruction = customInstruction;
    if (m_rewriteTask) {
        m_rewriteTask->cancel();
    }
    const qint64 generation = ++m_generation;
    dropPendingUpdate();
    setIsStreaming(true);
    setIsError(false);
    setDiffTokens({});
    m_currentTargetText.clear();
    m_currentIsFragment = false;
    setRewriteTitle(titleFor(tone, customInstruction));
    stopLoadingHint();
    if (m_client.isLocalModelSelected()) {
        m_loadingHint.start();
    }

    QPointer<PopupViewModel> weak(this);
    m_rewriteTask = m_client.rewriteStream(
        m_originalText, tone, customInstruction, m_context,
        [weak, generation](const QString& partial) {
            if (weak && weak->m_generation == generation) {
                weak->stopLoadingHint();
                weak->applyUpdate(partial);
            }
        },
        [weak, generation](const std::optional<RewriteError>& error) {
            if (!weak || weak->m_generation != generation) {
                return;
            }
            weak->flushUpdate();  // the final text shows with the end of the stream, not a frame later
            weak->stopLoadingHint();
            weak->setIsStreaming(false);
            if (error) {
                // Text that came before a failure (cut off, refused, failed) is a fragment: it may
                // be copied, never written over the selection.
                weak->m_currentIsFragment = true;
                weak->setIsError(true);
                weak->setErrorMessage(error->errorDescription());
            }
            if (weak->m_applyFinished) {
                if (error || weak->m_currentTargetText.isEmpty()) {
                    weak->finishApply(ApplyOutcome::needsCard);
                } else {
                    // Accept's own path, whose outcome decides; on a later turn, outside the
                    // stream's callback, and only if nothing superseded this session meanwhile.
                    QMetaObject::invokeMethod(
                        weak.data(),
                        [weak, generation] {
                            if (weak && weak->m_generation == generation && weak->m_applyFinished) {
                                weak->accept();
                            }
                        },
                        Qt::QueuedConnection);
                }
            }
        });
}

void PopupViewModel::applyUpdate(const QString& partial)
{
    m_currentTargetText = partial;
    // Fast providers send thousands of pieces a second: diffing (and laying out) each one would
    // leave the GUI thread behind the stream. Only the latest text matters for the picture.
    // A frame at most; on a long text, where one update costs a large part of a frame, longer, so
    // showing the stream never takes more than about a fifth of the GUI thread.
    const qint64 interval = m_updateInterval.count() > 0 ? std::max<qint64>(m_updateInterval.count(), 4 * m_lastUpdateCost) : 0;
    if (interval > 0 && m_sinceDiff.isValid() && m_sinceDiff.elapsed() < interval) {
        m_updatePending = true;
        if (!m_updateTimer.isActive()) {
            m_updateTimer.start(int(interval - m_sinceDiff.elapsed()));
        }
        return;
    }
    m_updatePending = true;
    flushUpdate();
}

void PopupViewModel::flushUpdate()
{
    m_updateTimer.stop();
    if (!m_updatePending) {
        return;
    }
    m_updatePending = false;
    m_sinceDiff.start();
    setDiffTokens(DiffEngine::diffWords(m_originalText, m_currentTargetText));
    m_lastUpdateCost = m_sinceDiff.elapsed();  // the diff and whatever the views do with it
}

void PopupViewModel::dropPendingUpdate()
{
    m_updateTimer.stop();
    m_updatePending = false;
    m_sinceDiff.invalidate();
    m_lastUpdateCost = 0;
}

void PopupViewModel::stopLoadingHint()
{
    m_loadingHint.stop();
    if (m_isLoadingModel) {
        setIsLoadingModel(false);
    }
}

void PopupViewModel::dropContext()
{
    if (!m_context) {
        return;
    }
    m_context.reset();
    setHasContext(false);
    setContextMessage(kNoContextMessage);
    requestRewrite(m_selectedTab, m_lastCustomInstruction);
}

void PopupViewModel::close()
{
    m_applyFinished = nullptr;
    ++m_generation;
    m_context.reset();  // the nearby text lives no longer than the card's session
    dropPendingUpdate();
    stopLoadingHint();
    if (m_rewriteTask) {
        m_rewriteTask->cancel();
        m_rewriteTask.reset();
    }
    m_closeAction();
}

void PopupViewModel::accept()
{
    if (!m_originalCapture || m_currentTargetText.isEmpty() || m_currentIsFragment) {
        return;
    }
    m_resignKeyWindow();
    QPointer<PopupViewModel> weak(this);
    m_injector.inject(m_currentTargetText, *m_originalCapture, [weak](InjectionResult result) {
        // Always acted on in a later turn, even when the injector answers synchronously.
        if (weak) {
            QMetaObject::invokeMethod(
                weak.data(), [weak, result] { if (weak) { weak->applyInjectionResult(result); } },
                Qt::QueuedConnection);
        }
    });
}

void PopupViewModel::applyInjectionResult(InjectionResult result)
{
    if (result == InjectionResult::success && m_applyFinished) {
        ApplyFinished finished = std::exchange(m_applyFinished, nullptr);
        qInfo("Rewrite and apply: written and read back, no card");
        close();
        finished(ApplyOutcome::applied);
        return;
    }
    switch (result) {
    case InjectionResult::success: close(); break;
    case InjectionResult::failed:
        setIsError(true);
        setErrorMessage(QStringLiteral("Failed to replace text."));
        break;
    case InjectionResult::unconfirmed: setIsTierC(true); break;
    case InjectionResult::pasteSentUnconfirmable: setIsPasteSentUnconfirmable(true); break;
    }
    finishApply(ApplyOutcome::needsCard);
}

void PopupViewModel::copy()
{
    if (!m_currentTargetText.isEmpty()) {
        m_pasteboard.copyPlainText(m_currentTargetText);  // the user's copy: clipboard history keeps it
    }
}

void PopupViewModel::selectTab(const QString& tone)
{
    setSelectedTab(tone);
    setShowReviseInput(false);
    requestRewrite(tone, std::nullopt);
}

void PopupViewModel::regenerate()
{
    if (m_showReviseInput && !m_reviseText.isEmpty()) {
        submitRevise();
        return;
    }
    requestRewrite(m_selectedTab, std::nullopt);
}

void PopupViewModel::retry()
{
    requestRewrite(m_selectedTab, m_lastCustomInstruction);
}

void PopupViewModel::submitRevise()
{
    if (m_reviseText.isEmpty()) {
        return;  // white space alone still counts as an instruction
    }
    setSelectedTab(QStringLiteral("custom"));
    setShowReviseInput(false);
    requestRewrite(QStringLiteral("custom"), m_reviseText);
}

// Setters notify on every assignment, also when the value is unchanged.
#define LEXIWARD_SETTER(Name, Type, member, signal) \
    void PopupViewModel::Name(Type value)           \
    {                                               \
        member = value;                             \
        Q_EMIT signal();                            \
    }

LEXIWARD_SETTER(setHasContext, bool, m_hasContext, hasContextChanged)
LEXIWARD_SETTER(setContextMessage, const QString&, m_contextMessage, contextMessageChanged)
LEXIWARD_SETTER(setRewriteTitle, const QString&, m_rewriteTitle, rewriteTitleChanged)
LEXIWARD_SETTER(setDiffTokens, const DiffTokens&, m_diffTokens, diffTokensChanged)
LEXIWARD_SETTER(setIsStreaming, bool, m_isStreaming, isStreamingChanged)
LEXIWARD_SETTER(setIsError, bool, m_isError, isErrorChanged)
LEXIWARD_SETTER(setErrorMessage, const QString&, m_errorMessage, errorMessageChanged)
LEXIWARD_SETTER(setIsTierC, bool, m_isTierC, isTierCChanged)
LEXIWARD_SETTER(setIsPasteSentUnconfirmable, bool, m_isPasteSentUnconfirmable, isPasteSentUnconfirmableChanged)
LEXIWARD_SETTER(setShowReviseInput, bool, m_showReviseInput, showReviseInputChanged)
LEXIWARD_SETTER(setReviseText, const QString&, m_reviseText, reviseTextChanged)
LEXIWARD_SETTER(setSelectedTab, const QString&, m_selectedTab, selectedTabChanged)
LEXIWARD_SETTER(setIsLoadingModel, bool, m_isLoadingModel, isLoadingModelChanged)

#undef LEXIWARD_SETTER

}  // namespace lexiward

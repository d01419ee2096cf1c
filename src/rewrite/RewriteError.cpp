#include "rewrite/RewriteError.h"

#include "rewrite/LLMProvider.h"

#include <QRegularExpression>

#include <vector>

namespace lexiward {

namespace {

// White space as the diff and the scrubbing patterns mean it: tab, LF, FF, CR and Unicode Z.
constexpr auto kSpaceClass = "[\\t\\n\\f\\r\\p{Z}]";

std::vector<QRegularExpression> buildScrubbers()
{
    const QString keyTail = QStringLiteral("[A-Za-z0-9_\\-]+");
    const QString space = QString::fromLatin1(kSpaceClass);
    const QString nonSpace = QStringLiteral("[^\\t\\n\\f\\r\\p{Z}]");
    const QStringList patterns{
        QRegularExpression::escape(LLMProvider(LLMProvider::anthropic).keyPrefix()) + keyTail,
        QRegularExpression::escape(LLMProvider(LLMProvider::openAI).keyPrefix()) + keyTail,
        QRegularExpression::escape(LLMProvider(LLMProvider::groq).keyPrefix()) + keyTail,
        QRegularExpression::escape(LLMProvider(LLMProvider::cerebras).keyPrefix()) + keyTail,
        QStringLiteral("(?i)bearer") + space + QStringLiteral("+[A-Za-z0-9_\\-\\.=]+"),
        QStringLiteral("(?i)(api[_-]?key|x-api-key)") + space + QStringLiteral("*[:=]") + space +
            QStringLiteral("*") + nonSpace + QStringLiteral("+"),
    };
    std::vector<QRegularExpression> result;
    for (const QString& pattern : patterns) {
        QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
        if (re.isValid()) {  // a pattern that does not compile is skipped; the others still apply
            result.push_back(std::move(re));
        }
    }
    return result;
}

}  // namespace

QString RewriteError::sanitize(const QString& text)
{
    static const std::vector<QRegularExpression> scrubbers = buildScrubbers();
    QString result = text;
    for (const QRegularExpression& re : scrubbers) {
        result.replace(re, QStringLiteral("[redacted]"));
    }
    return result;
}

QString RewriteError::errorDescription() const
{
    const QString& p = m_payload;
    switch (m_kind) {
    case missingAPIKey:
        return QStringLiteral("No %1 API key is active. Add one in Settings or choose On-device demo.").arg(p);
    case invalidConfiguration:
    case networkFailure:
    case apiError: return sanitize(p);
    case invalidKey:
        return QStringLiteral(
                   "%1 rejected this API key. Open Settings, enter a valid key, and update the remembered key.")
            .arg(p);
    case expiredOrRevokedKey:
        return QStringLiteral(
                   "This %1 API key is expired or revoked. Replace it in Settings and update the remembered "
                   "key.")
            .arg(p);
    case wrongModel:
        return QStringLiteral("%1 does not recognize this model. Choose a valid model for %1 in Settings.")
            .arg(p);
    case rateLimit: return QStringLiteral("%1 rate limit reached. Try again shortly.").arg(p);
    case providerOutage: return QStringLiteral("%1 is experiencing an outage. Try again later.").arg(p);
    case malformedResponse:
        return QStringLiteral("%1 returned a malformed response. Try again or choose another model.").arg(p);
    case offline: return QStringLiteral("You appear to be offline. Check your internet connection.");
    case emptyResponse:
        return QStringLiteral("The provider returned no rewritten text. Try again or choose another model.");
    }
    Q_UNREACHABLE();
    return {};
}

}  // namespace lexiward

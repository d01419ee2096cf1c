#include "app/LexiwardUrl.h"

#include <QUrlQuery>

namespace lexiward {

namespace {
const QString kPrefix = QStringLiteral("lexiward://");
}

std::optional<UrlAction> urlAction(const QString& text)
{
    // Read from the text itself: QUrl lower-cases scheme and host, and both must match exactly.
    if (!text.startsWith(kPrefix)) {
        return std::nullopt;
    }
    const QString rest = text.mid(kPrefix.size());
    qsizetype hostEnd = rest.size();
    for (const QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0 && at < hostEnd) {
            hostEnd = at;
        }
    }
    const QString host = rest.left(hostEnd);
    if (host == u"settings") {
        return OpenSettings{};
    }
    if (host == u"onboarding") {
        return OpenOnboarding{};
    }
    if (host != u"launch-at-login") {
        return std::nullopt;
    }
    QString query;
    if (const qsizetype mark = rest.indexOf(u'?'); mark >= 0) {
        query = rest.mid(mark + 1);
        query = query.left(query.indexOf(u'#') < 0 ? query.size() : query.indexOf(u'#'));
    }
    // The first item named "enabled" decides; only the value "1" turns the option on.
    for (const QString& item : query.split(u'&')) {
        const qsizetype eq = item.indexOf(u'=');
        const QString name = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8());
        if (name == u"enabled") {
            return SetLaunchAtLogin{eq >= 0 && QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8()) == u"1"};
        }
    }
    return SetLaunchAtLogin{false};
}

std::optional<UrlAction> urlAction(const QUrl& url)
{
    return urlAction(url.toString(QUrl::FullyEncoded));
}

}  // namespace lexiward

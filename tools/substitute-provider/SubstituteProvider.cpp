#include "SubstituteProvider.h"

#include "SubstituteConnection.h"

#include <QHostAddress>

namespace lexiward {

SubstituteProvider::SubstituteProvider(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            new SubstituteConnection(socket, *this);
        }
    });
}

SubstituteProvider::~SubstituteProvider()
{
    // Connections report back when they go; let them while the counters still exist.
    qDeleteAll(findChildren<SubstituteConnection*>(Qt::FindDirectChildrenOnly));
}

bool SubstituteProvider::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

QUrl SubstituteProvider::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

QStringList SubstituteProvider::scenarios()
{
    return {u"normal"_qs,         u"unicode"_qs,        u"whitespace"_qs,     u"done-first"_qs,   u"role-only"_qs,
            u"no-space-data"_qs,  u"stop-early"_qs,     u"error-rate-limit"_qs, u"error-overload"_qs,
            u"error-expired"_qs,  u"http-400"_qs,       u"http-401"_qs,       u"http-403"_qs,     u"http-404"_qs,
            u"http-422"_qs,       u"http-429"_qs,       u"http-500"_qs,       u"redirect"_qs,     u"slow-drip"_qs,
            u"reset"_qs,          u"stall"_qs,          u"stall-body"_qs,     u"invalid-utf8"_qs, u"endless-line"_qs,
            u"not-http"_qs,       u"empty-body"_qs};
}

QString SubstituteProvider::scenarioFor(const QJsonObject& body) const
{
    const QString model = body.value(QStringLiteral("model")).toString();
    const qsizetype at = model.lastIndexOf(u'@');
    return at >= 0 ? model.mid(at + 1) : m_defaultScenario;
}

}  // namespace lexiward

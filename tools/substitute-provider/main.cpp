// A loopback stand-in for the providers: point Lexiward at it to try everything without a key.
#include "SubstituteProvider.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace lexiward;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lexiward-substitute-provider"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Speaks the four provider protocols on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port({u"p"_qs, u"port"_qs}, u"Port to listen on (0: any free one)."_qs, u"port"_qs, u"8787"_qs);
    const QCommandLineOption scenario({u"s"_qs, u"scenario"_qs},
                                      u"Answer to play unless the model names one after '@': "_qs +
                                          SubstituteProvider::scenarios().join(u", "_qs),
                                      u"name"_qs, u"normal"_qs);
    const QCommandLineOption delay(u"delay"_qs, u"Milliseconds between streamed writes."_qs, u"ms"_qs, u"40"_qs);
    const QCommandLineOption local(u"local"_qs, u"Play a model server on this machine (models llama3.2:latest, "
                                                u"qwen3:0.6b) for the Local Model provider at http://127.0.0.1:PORT/v1."_qs);
    parser.addOptions({port, scenario, delay, local});
    parser.process(app);

    SubstituteProvider provider;
    provider.setDefaultScenario(parser.value(scenario));
    provider.setWriteDelay(std::chrono::milliseconds(parser.value(delay).toInt()));
    if (parser.isSet(local)) {
        provider.playLocalServer({});
    }
    if (!provider.listen(quint16(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(port)));
        return 1;
    }
    std::printf("Substitute provider on %s\n", qPrintable(provider.baseUrl().toString()));
    std::fflush(stdout);
    return app.exec();
}

#include "rewrite/LLMProvider.h"

#include <QTest>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::LLMProvider::Case)
using OptionalText = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalText)

namespace {
const OptionalText kOk = std::nullopt;
}

class TestLLMProvider : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void catalogue();
    void rawValues();
    void modelValidation_data();
    void modelValidation();
    void keyFormat_data();
    void keyFormat();
};

void TestLLMProvider::catalogue()
{
    struct Row {
        LLMProvider::Case provider;
        const char16_t* raw;
        const char16_t* name;
        const char16_t* model;
        const char16_t* placeholder;
        const char16_t* path;
    };
    const Row rows[] = {
        {LLMProvider::demo, u"demo", u"On-device demo", u"Local rules", u"", u""},
        {LLMProvider::openAI, u"openAI", u"OpenAI", u"gpt-4.1-mini", u"sk-...", u"/v1/responses"},
        {LLMProvider::groq, u"groq", u"Groq", u"llama-3.3-70b-versatile", u"gsk_...", u"/openai/v1/chat/completions"},
        {LLMProvider::cerebras, u"cerebras", u"Cerebras", u"gpt-oss-120b", u"csk-...", u"/v1/chat/completions"},
        {LLMProvider::anthropic, u"anthropic", u"Anthropic", u"claude-haiku-4-5", u"sk-ant-...", u"/v1/messages"},
        {LLMProvider::local, u"local", u"Local Model", u"llama3.2", u"Optional", u"/chat/completions"},
    };
    QCOMPARE(LLMProvider::allCases.size(), std::size(rows));
    for (size_t k = 0; k < std::size(rows); ++k) {
        const LLMProvider p = LLMProvider::allCases[k];
        QCOMPARE(p, rows[k].provider);  // the order of allCases is the picker's order
        QCOMPARE(p.rawValue(), QString::fromUtf16(rows[k].raw));
        QCOMPARE(p.id(), p.rawValue());
        QCOMPARE(p.displayName(), QString::fromUtf16(rows[k].name));
        QCOMPARE(p.defaultModel(), QString::fromUtf16(rows[k].model));
        QCOMPARE(p.apiKeyPlaceholder(), QString::fromUtf16(rows[k].placeholder));
        QCOMPARE(p.endpointPath(), QString::fromUtf16(rows[k].path));
        QCOMPARE(p.isRemote(), p != LLMProvider::demo);
        QCOMPARE(p.needsApiKey(), p != LLMProvider::demo && p != LLMProvider::local);
    }
    QCOMPARE(LLMProvider(LLMProvider::demo).privacyDescription(),
             u"Runs locally and never sends selected text off your computer."_qs);
    QCOMPARE(LLMProvider(LLMProvider::groq).privacyDescription(),
             u"Only text you explicitly rewrite is sent to Groq."_qs);
    QCOMPARE(LLMProvider(LLMProvider::local).privacyDescription(),
             u"Only text you explicitly rewrite is sent, to the server address above and nowhere else."_qs);
    // The Anthropic prefix begins with the OpenAI prefix; the checks depend on it.
    QVERIFY(LLMProvider(LLMProvider::anthropic).keyPrefix().startsWith(LLMProvider(LLMProvider::openAI).keyPrefix()));
}

void TestLLMProvider::rawValues()
{
    for (const auto c : LLMProvider::allCases) {
        QCOMPARE(LLMProvider::fromRawValue(LLMProvider(c).rawValue()), std::optional<LLMProvider>(c));
    }
    for (const char16_t* bad : {u"OpenAI", u"Demo", u"", u" groq", u"mistral", u"Local"}) {
        QVERIFY2(!LLMProvider::fromRawValue(QStringView(bad)).has_value(), qPrintable(QString::fromUtf16(bad)));
    }
}

void TestLLMProvider::modelValidation_data()
{
    QTest::addColumn<LLMProvider::Case>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<OptionalText>("expected");

    const QString spaces = u"Model names cannot contain spaces. Enter a single OpenAI model id."_qs;
    const QString looksLikeKey = u"That looks like an API key, not a model. Paste the key in the API Key field."_qs;
    const QString openAIPrefix = u"OpenAI model ids usually start with gpt- or o1/o3/o4. Try gpt-4.1-mini."_qs;
    QTest::newRow("demo accepts anything") << LLMProvider::demo << QString() << kOk;
    QTest::newRow("empty") << LLMProvider::openAI << u"  \n"_qs << OptionalText(u"Choose a OpenAI model in Settings."_qs);
    QTest::newRow("128 characters") << LLMProvider::groq << QString(128, u'm') << kOk;
    QTest::newRow("129 characters") << LLMProvider::groq << QString(129, u'm')
                                    << OptionalText(u"That model name is too long for Groq."_qs);
    QTest::newRow("length counts characters, not units")
        << LLMProvider::groq << QString(u"e\u0301"_qs).repeated(128) << kOk;
    QTest::newRow("spaces at the ends are trimmed") << LLMProvider::openAI << u"  gpt-4o \n"_qs << kOk;
    QTest::newRow("inner space") << LLMProvider::openAI << u"gpt 4o"_qs << OptionalText(spaces);
    QTest::newRow("inner line separator") << LLMProvider::openAI << u"gpt-4o\u2028x"_qs << OptionalText(spaces);
    QTest::newRow("inner tab is not a space") << LLMProvider::openAI << u"gpt-4o\tx"_qs << kOk;
    QTest::newRow("capital GPT") << LLMProvider::openAI << u"GPT-4.1"_qs << kOk;
    QTest::newRow("o3 family") << LLMProvider::openAI << u"o3-mini"_qs << kOk;
    QTest::newRow("Claude for OpenAI")
        << LLMProvider::openAI << u"ClAuDe-3"_qs
        << OptionalText(u"OpenAI models do not use Claude ids. Try something like gpt-4.1-mini."_qs);
    QTest::newRow("unknown OpenAI id") << LLMProvider::openAI << u"davinci"_qs << OptionalText(openAIPrefix);
    QTest::newRow("pasted key in capitals") << LLMProvider::openAI << u"SK-abc"_qs << OptionalText(looksLikeKey);
    QTest::newRow("Groq key for Cerebras") << LLMProvider::cerebras << u"gsk_123"_qs << OptionalText(looksLikeKey);
    QTest::newRow("Claude for Groq") << LLMProvider::groq << u"claude-x"_qs
                                     << OptionalText(u"Groq does not serve Claude models. Try llama-3.3-70b-versatile."_qs);
    QTest::newRow("Claude for Cerebras") << LLMProvider::cerebras << u"claude"_qs
                                         << OptionalText(u"Cerebras does not serve Claude models. Try gpt-oss-120b."_qs);
    QTest::newRow("anything else for Cerebras") << LLMProvider::cerebras << u"llama3.1-8b"_qs << kOk;
    QTest::newRow("bare claude") << LLMProvider::anthropic << u"claude"_qs << kOk;
    QTest::newRow("local: a tagged name") << LLMProvider::local << u"llama3.2:3b-instruct-q4_K_M"_qs << kOk;
    QTest::newRow("local: a path-like name") << LLMProvider::local << u"hf.co/org/model-GGUF:Q4_K_M"_qs << kOk;
    QTest::newRow("local: Claude is just a name") << LLMProvider::local << u"claude-distill"_qs << kOk;
    QTest::newRow("local: empty") << LLMProvider::local << QString()
                                  << OptionalText(u"Choose a Local Model model in Settings."_qs);
    QTest::newRow("local: inner space") << LLMProvider::local << u"llama 3"_qs
                                        << OptionalText(u"Model names cannot contain spaces. Enter a single Local Model "
                                                        u"model id."_qs);
    QTest::newRow("non-Claude for Anthropic")
        << LLMProvider::anthropic << u"gpt-4o"_qs
        << OptionalText(u"Anthropic model ids start with claude-. Try claude-haiku-4-5."_qs);
}

void TestLLMProvider::modelValidation()
{
    QFETCH(LLMProvider::Case, provider);
    QFETCH(QString, model);
    QFETCH(OptionalText, expected);
    QCOMPARE(LLMProvider(provider).modelValidationError(model), expected);
}

void TestLLMProvider::keyFormat_data()
{
    QTest::addColumn<LLMProvider::Case>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<OptionalText>("expected");

    const QString otherProvider = u"That key looks like it belongs to another provider."_qs;
    QTest::newRow("demo") << LLMProvider::demo << QString() << kOk;
    QTest::newRow("empty") << LLMProvider::anthropic << u" \t"_qs
                           << OptionalText(u"Enter a Anthropic API key in Settings."_qs);
    QTest::newRow("OpenAI key") << LLMProvider::openAI << u" sk-proj-abc\n"_qs << kOk;
    QTest::newRow("Anthropic key for OpenAI")
        << LLMProvider::openAI << u"sk-ant-api03-x"_qs
        << OptionalText(u"That looks like an Anthropic key. Paste an OpenAI key (sk-\u2026)."_qs);
    QTest::newRow("capital prefix for OpenAI") << LLMProvider::openAI << u"SK-abc"_qs
                                               << OptionalText(u"OpenAI API keys usually start with sk-."_qs);
    QTest::newRow("Groq key") << LLMProvider::groq << u"gsk_abc"_qs << kOk;
    QTest::newRow("capital prefix for Groq") << LLMProvider::groq << u"GSK_abc"_qs
                                             << OptionalText(u"Groq API keys usually start with gsk_."_qs);
    QTest::newRow("OpenAI-style key for Cerebras") << LLMProvider::cerebras << u"sk-abc"_qs << kOk;
    QTest::newRow("any key for Cerebras") << LLMProvider::cerebras << u"whatever"_qs << kOk;
    QTest::newRow("Groq key for Cerebras") << LLMProvider::cerebras << u"gsk_abc"_qs << OptionalText(otherProvider);
    QTest::newRow("Anthropic key for Cerebras") << LLMProvider::cerebras << u"sk-ant-x"_qs << OptionalText(otherProvider);
    QTest::newRow("Anthropic key") << LLMProvider::anthropic << u"sk-ant-api03"_qs << kOk;
    // A key wrapped over two lines by a copy must never reach a request header.
    QTest::newRow("line break inside") << LLMProvider::openAI << u"sk-proj-ab\r\nX-Injected: 1"_qs
                                       << OptionalText(u"API keys are one line of text. Paste the OpenAI key again "
                                                       u"without line breaks."_qs);
    QTest::newRow("control character inside") << LLMProvider::cerebras << u"csk-a\u0000b"_qs
                                              << OptionalText(u"API keys are one line of text. Paste the Cerebras key "
                                                              u"again without line breaks."_qs);
    QTest::newRow("line separator inside") << LLMProvider::anthropic << u"sk-ant-a\u2028b"_qs
                                           << OptionalText(u"API keys are one line of text. Paste the Anthropic key "
                                                           u"again without line breaks."_qs);
    QTest::newRow("local: no key") << LLMProvider::local << u"  "_qs << kOk;
    QTest::newRow("local: any token") << LLMProvider::local << u"my-server-token"_qs << kOk;
    QTest::newRow("local: line break inside") << LLMProvider::local << u"tok\r\nX: 1"_qs
                                              << OptionalText(u"API keys are one line of text. Paste the Local Model key "
                                                              u"again without line breaks."_qs);
    QTest::newRow("OpenAI key for Anthropic") << LLMProvider::anthropic << u"sk-proj-x"_qs
                                              << OptionalText(u"Anthropic API keys usually start with sk-ant-."_qs);
}

void TestLLMProvider::keyFormat()
{
    QFETCH(LLMProvider::Case, provider);
    QFETCH(QString, key);
    QFETCH(OptionalText, expected);
    QCOMPARE(LLMProvider(provider).apiKeyFormatError(key), expected);
}

QTEST_GUILESS_MAIN(TestLLMProvider)
#include "tst_llmprovider.moc"

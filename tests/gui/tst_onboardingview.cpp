// The onboarding view over a state on fakes: each onboarding state rendered for review, the
// enabling rules and accessible names by table, the flow's actions, Return and Tab.
#include "support/AppStateFixture.h"
#include "windows/FormCard.h"
#include "windows/OnboardingView.h"
#include "windows/StatusLine.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace lexiward;

namespace {

const QString kOpenAIKey = u"sk-test-0123456789"_qs;

QAccessibleInterface* accessible(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget);
}

QString accessibleText(QWidget* widget, QAccessible::Text t)
{
    return accessible(widget) ? accessible(widget)->text(t) : QString();
}

QAccessible::Role accessibleRole(QWidget* widget)
{
    return accessible(widget)->role();
}

int accessibleChildCount(QWidget* widget)
{
    return accessible(widget)->childCount();
}

// What a screen reader names the control: a combo box by the label of its row (its own name is its value).
QString accessibleName(QWidget* widget)
{
    if (qobject_cast<QComboBox*>(widget)) {
        const auto labels = accessible(widget)->relations(QAccessible::Label);
        return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
    }
    return accessibleText(widget, QAccessible::Name);
}

QString shown(const QPushButton* button)
{
    return button->text().replace(u"&&"_qs, u"&"_qs);
}

}  // namespace

class TestOnboardingView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void eachStateRendered_data();
    void eachStateRendered();
    void enablingByTable();
    void accessibleNames();
    void accessibilityStepActions();
    void providerStepActions();
    void returnPressesDefault();
    void onlyLeavingPermissionStepAnimates();
    void showingChecksTrustWithoutPrompt();
    void hostWindowFollowsTheStep();
    void tabReachesEveryControl();
    void everyStopAndGroupingIsNamed();
    void localModelStep();

private:
    OnboardingView& view();
    [[nodiscard]] const OnboardingView::Controls& c() { return view().controls(); }
    void render(const QString& name);

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<OnboardingView> m_view;
};

void TestOnboardingView::init()
{
    m_fixture = std::make_unique<AppStateFixture>();
}

void TestOnboardingView::cleanup()
{
    m_view.reset();
    m_fixture.reset();
}

OnboardingView& TestOnboardingView::view()
{
    if (!m_view) {
        m_view = std::make_unique<OnboardingView>(m_fixture->state());
        m_view->show();
        QCoreApplication::processEvents();
    }
    return *m_view;
}

void TestOnboardingView::render(const QString& name)
{
    if (QPropertyAnimation* fade = view().stepAnimation()) {
        fade->setCurrentTime(fade->duration());
    }
    // At the size it asks for (adjustSize would cap it at two thirds of the small test screen).
    QCoreApplication::processEvents();
    m_view->resize(m_view->sizeHint());
    QCoreApplication::processEvents();
    if (c().providerStep->isVisible()) {
        QCOMPARE(c().model->height(), c().model->sizeHint().height());
    }
    const QImage image = m_view->grab().toImage();
    QCOMPARE(qRound(image.width() / image.devicePixelRatio()), OnboardingView::kWidth);
    const QString dir = QStringLiteral(LEXIWARD_ARTIFACT_DIR);
    QDir().mkpath(dir);
    QVERIFY(image.save(dir + u"/onboarding-"_qs + name + u".png"_qs));
}

void TestOnboardingView::eachStateRendered_data()
{
    QTest::addColumn<int>("stateIndex");
    QTest::addColumn<bool>("accessibilityStep");
    QTest::addColumn<bool>("providerStep");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<bool>("finish");
    QTest::newRow("accessibility-missing") << int(OnboardingState::accessibilityMissing) << true << false << false << false;
    QTest::newRow("accessibility-granted") << int(OnboardingState::accessibilityGranted) << true << false << true << false;
    QTest::newRow("provider-missing") << int(OnboardingState::providerMissing) << false << true << false << false;
    QTest::newRow("provider-connected") << int(OnboardingState::providerConnected) << false << true << false << true;
    QTest::newRow("ready") << int(OnboardingState::ready) << false << false << false << false;
}

void TestOnboardingView::eachStateRendered()
{
    QFETCH(int, stateIndex);
    const auto state = OnboardingState(stateIndex);
    QFETCH(bool, accessibilityStep);
    QFETCH(bool, providerStep);
    QFETCH(bool, granted);
    QFETCH(bool, finish);
    m_fixture->useProvider(LLMProvider::openAI);
    AppState& appState = m_fixture->state();
    appState.setOnboardingState(state);
    if (state == OnboardingState::providerConnected) {
        appState.setApiKey(kOpenAIKey);
        appState.testProviderConnection();
        m_fixture->tests.takeFirst().finish(std::nullopt);
        appState.setOnboardingState(state);
    }
    view();
    QCOMPARE(c().title->text(), u"Welcome to Lexiward"_qs);
    QCOMPARE(c().subtitle->text(),
             u"Select text in your editor or chat app, press Control\u2013Alt\u2013Space, and choose a clearer rewrite."_qs);
    QVERIFY(c().icon->isVisible());
    QCOMPARE(c().accessibilityStep->isVisible(), accessibilityStep);
    QCOMPARE(c().providerStep->isVisible(), providerStep);
    if (accessibilityStep) {
        QCOMPARE(c().permissionDetail->text(), granted ? u"Granted \u2014 Lexiward is ready to read selections."_qs
                                                       : u"Required to read and replace only the text you select."_qs);
        QCOMPARE(c().permissionActions->isVisible(), !granted);
        QCOMPARE(c().continueToProvider->isEnabled(), granted);
    }
    if (providerStep) {
        QCOMPARE(c().finish->isVisible(), finish);
        QVERIFY(c().skip->isVisible());
        QCOMPARE(c().provider->currentText(), u"OpenAI"_qs);
        if (finish) {
            QCOMPARE(c().providerStatus->text(), u"Connected to OpenAI."_qs);
            QCOMPARE(c().providerStatus->symbol(), Symbols::Symbol::checkmarkCircleFill);
        }
    }
    render(QString::fromLatin1(QTest::currentDataTag()));
}

void TestOnboardingView::enablingByTable()
{
    m_fixture->useProvider(LLMProvider::groq);
    m_fixture->state().setOnboardingState(OnboardingState::providerMissing);
    view();
    struct Case {
        const char* name;
        QString key;
        QString model;
        bool testing;
        bool enabled;
        QString title;
    };
    const QString model = LLMProvider(LLMProvider::groq).defaultModel();
    const Case cases[] = {
        {"empty key", {}, model, false, false, u"Save & Test Connection"_qs},
        {"blank key", u"  "_qs, model, false, false, u"Save & Test Connection"_qs},
        {"key of another vendor", u"sk-abc"_qs, model, false, false, u"Save & Test Connection"_qs},
        {"valid key", u"gsk_abc"_qs, model, false, true, u"Save & Test Connection"_qs},
        {"valid key, empty model", u"gsk_abc"_qs, {}, false, false, u"Save & Test Connection"_qs},
        {"testing", u"gsk_abc"_qs, model, true, false, u"Testing\u2026"_qs},
    };
    for (const Case& row : cases) {
        AppState& state = m_fixture->state();
        state.setModelName(row.model);
        state.setApiKey(row.key);
        if (row.testing) {
            state.testProviderConnection();
        }
        const QByteArray what = row.name;
        QVERIFY2(c().saveAndTest->isEnabled() == row.enabled, what);
        QVERIFY2(shown(c().saveAndTest) == row.title, what);
        QVERIFY2((view().defaultButton() == c().saveAndTest) == row.enabled, what);
    }
    QCOMPARE(c().providerStatus->symbol(), Symbols::Symbol::clock);

    // The first Continue: enabled only once accessibility is granted.
    const std::pair<OnboardingState, bool> continueRows[] = {{OnboardingState::accessibilityMissing, false},
                                                             {OnboardingState::accessibilityGranted, true}};
    for (const auto& [state, enabled] : continueRows) {
        m_fixture->state().setOnboardingState(state);
        QCOMPARE(c().continueToProvider->isEnabled(), enabled);
        QCOMPARE(accessibleName(c().continueToProvider), enabled ? u"Continue to provider setup"_qs
                                                                  : u"Accessibility access required to continue"_qs);
        QCOMPARE(accessibleText(c().permissionRow, QAccessible::Value),
                 enabled ? u"Granted"_qs : u"Required"_qs);
    }
}

void TestOnboardingView::accessibleNames()
{
    m_fixture->useProvider(LLMProvider::anthropic);
    m_fixture->state().setOnboardingState(OnboardingState::providerConnected);
    view();
    const std::pair<QWidget*, QString> names[] = {
        {c().title->parentWidget(), u"Welcome to Lexiward"_qs},
        {c().headingCard, u"Connect a Provider"_qs},
        {c().provider, u"Rewrite provider"_qs},
        {c().apiKey, u"Anthropic API key"_qs},
        {c().saveAndTest, u"Save and test the Anthropic connection"_qs},
        {c().skip, u"Skip provider setup and start using Lexiward in Demo mode"_qs},
        {c().finish, u"Continue and start using Lexiward with Anthropic"_qs},
        {c().permissionRow, u"Accessibility Access"_qs},
        {c().turnOnAccessibility, u"Turn On Accessibility"_qs},
    };
    for (const auto& [widget, name] : names) {
        QCOMPARE(accessibleName(widget), name);
    }
    QCOMPARE(accessibleRole(c().title->parentWidget()), QAccessible::Heading);
    QCOMPARE(accessibleRole(c().headingCard), QAccessible::Heading);
    QCOMPARE(accessibleChildCount(c().headingCard), 0);  // one element
    QCOMPARE(accessibleChildCount(c().permissionRow), 0);
    QCOMPARE(accessibleText(c().apiKey, QAccessible::Description), u"Secure field. Value is not spoken."_qs);
    QCOMPARE(accessibleText(c().turnOnAccessibility, QAccessible::Description),
             u"Turns on the desktop accessibility bus"_qs);
    // The names follow the provider.
    m_fixture->state().setSelectedProvider(LLMProvider::cerebras);
    QCOMPARE(accessibleName(c().saveAndTest), u"Save and test the Cerebras connection"_qs);
    QCOMPARE(accessibleName(c().apiKey), u"Cerebras API key"_qs);
}

void TestOnboardingView::accessibilityStepActions()
{
    m_fixture->accessibility.trusted = false;
    view();  // demo selected, accessibilityMissing
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::accessibilityMissing);
    m_fixture->accessibility.grantOnRequest = true;
    QTest::mouseClick(c().turnOnAccessibility, Qt::LeftButton);
    QCOMPARE(m_fixture->accessibility.settingsOpened, 1);
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::accessibilityGranted);
    QVERIFY(c().continueToProvider->isEnabled());

    // Continue from the demo switches to OpenAI.
    QTest::mouseClick(c().continueToProvider, Qt::LeftButton);
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::openAI);
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::providerMissing);
    QVERIFY(c().providerStep->isVisible());

    // With another provider, Continue keeps it.
    m_fixture->useProvider(LLMProvider::groq);
    m_fixture->state().setOnboardingState(OnboardingState::accessibilityGranted);
    QTest::mouseClick(c().continueToProvider, Qt::LeftButton);
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::groq);
}

void TestOnboardingView::providerStepActions()
{
    m_fixture->accessibility.trusted = true;  // launch: trusted, onboarding not completed
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::providerMissing);
    view();
    // Launched at the provider step with the demo selected: the picker offers no demo.
    QCOMPARE(c().provider->count(), int(LLMProvider::onboardingCases.size()));
    QCOMPARE(c().provider->currentIndex(), -1);
    QCOMPARE(c().provider->currentText(), QString());

    c().provider->setCurrentIndex(0);
    Q_EMIT c().provider->activated(0);
    m_fixture->settle();
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::openAI);
    QCOMPARE(c().model->text(), LLMProvider(LLMProvider::openAI).defaultModel());
    QTest::keyClicks(c().model, u"-x"_qs);
    QCOMPARE(m_fixture->state().modelName(), LLMProvider(LLMProvider::openAI).defaultModel() + u"-x"_qs);
    QTest::mouseClick(c().modelDefault, Qt::LeftButton);
    QCOMPARE(m_fixture->state().modelName(), LLMProvider(LLMProvider::openAI).defaultModel());

    QTest::keyClicks(c().apiKey, kOpenAIKey);
    QTest::mouseClick(c().saveAndTest, Qt::LeftButton);
    QVERIFY(m_fixture->secrets.items.contains(AppState::keychainService(LLMProvider::openAI) + u"/user"_qs));
    QCOMPARE(m_fixture->tests.size(), 1);
    m_fixture->tests.takeFirst().finish(std::nullopt);
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::providerConnected);
    QVERIFY(c().finish->isVisible());

    // Skip after a successful test still chooses the demo and ends onboarding.
    QTest::mouseClick(c().skip, Qt::LeftButton);
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::demo);
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::ready);
    QCOMPARE(m_fixture->reread().boolValue(u"onboardingCompleted"_qs), true);
    QVERIFY(!c().providerStep->isVisible());
    QVERIFY(!c().accessibilityStep->isVisible());

    // Continue ends onboarding with the tested provider.
    m_fixture->useProvider(LLMProvider::openAI);
    m_fixture->state().setOnboardingState(OnboardingState::providerConnected);
    QTest::mouseClick(c().finish, Qt::LeftButton);
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::ready);
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::openAI);
}

void TestOnboardingView::returnPressesDefault()
{
    m_fixture->accessibility.trusted = false;
    view();
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));

    // Disabled Continue: Return does nothing.
    c().turnOnAccessibility->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::accessibilityMissing);
    QCOMPARE(m_fixture->accessibility.settingsOpened, 0);  // not the focused button either

    m_fixture->accessibility.trusted = true;
    m_fixture->state().checkAccessibility(false);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_view.get(), Qt::Key_Return);
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::providerMissing);

    // In the key field, Return saves and tests.
    m_fixture->settle();
    c().apiKey->setFocus();
    QTest::keyClicks(c().apiKey, kOpenAIKey);
    QTest::keyClick(c().apiKey, Qt::Key_Return);
    QCOMPARE(m_fixture->tests.size(), 1);
    QCOMPARE(shown(c().saveAndTest), u"Testing\u2026"_qs);
    QTest::keyClick(c().apiKey, Qt::Key_Enter);  // disabled while testing
    QCOMPARE(m_fixture->tests.size(), 1);
}

void TestOnboardingView::onlyLeavingPermissionStepAnimates()
{
    m_fixture->accessibility.trusted = true;
    m_fixture->state().setOnboardingState(OnboardingState::accessibilityGranted);
    view();
    QVERIFY(!view().stepAnimation());
    QTest::mouseClick(c().continueToProvider, Qt::LeftButton);
    QPropertyAnimation* fade = view().stepAnimation();
    QVERIFY(fade);
    QCOMPARE(fade->duration(), int(OnboardingView::kStepFade.count()));
    QVERIFY(qobject_cast<QGraphicsOpacityEffect*>(c().providerStep->graphicsEffect()));
    QTRY_VERIFY(!view().stepAnimation());
    QVERIFY(!c().providerStep->graphicsEffect());  // drawn plainly once faded in

    m_fixture->state().setOnboardingState(OnboardingState::ready);
    QVERIFY(!view().stepAnimation());
}

void TestOnboardingView::showingChecksTrustWithoutPrompt()
{
    m_fixture->accessibility.trusted = false;
    m_fixture->state();
    m_fixture->accessibility.trusted = true;  // granted while Lexiward was not looking
    view();
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::accessibilityGranted);
    QVERIFY(c().continueToProvider->isEnabled());
    QCOMPARE(m_fixture->accessibility.requests, 0);
}

void TestOnboardingView::hostWindowFollowsTheStep()
{
    // Hosted the way the program hosts it: a window whose layout takes the content's size.
    m_fixture->accessibility.trusted = true;
    m_fixture->state().setOnboardingState(OnboardingState::accessibilityGranted);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* view = new OnboardingView(m_fixture->state(), &window);
    layout->addWidget(view);
    window.show();
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), view->sizeHint());
    const int permissionHeight = window.height();

    view->controls().continueToProvider->click();
    QTRY_COMPARE(window.size(), view->sizeHint());
    QVERIFY(window.height() > permissionHeight);
    QCOMPARE(window.width(), OnboardingView::kWidth);

    view->controls().skip->click();
    QTRY_COMPARE(window.size(), view->sizeHint());
    QVERIFY(window.height() < permissionHeight);  // icon and header only
}

void TestOnboardingView::tabReachesEveryControl()
{
    const auto check = [this] {
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        QSet<QWidget*> expected;
        for (QWidget* widget : m_view->findChildren<QWidget*>()) {
            if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
                expected.insert(widget);
            }
        }
        QVERIFY(!expected.isEmpty());
        (*expected.begin())->setFocus();
        QSet<QWidget*> reached;
        for (int i = 0; i < 3 * expected.size() && reached.size() < expected.size(); ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(reached, expected);
    };
    m_fixture->accessibility.trusted = false;
    m_fixture->state().setOnboardingState(OnboardingState::accessibilityMissing);
    view();
    check();
    m_fixture->useProvider(LLMProvider::openAI);
    m_fixture->state().setOnboardingState(OnboardingState::providerConnected);
    m_fixture->state().setApiKey(kOpenAIKey);
    m_fixture->state().setOnboardingState(OnboardingState::providerConnected);
    QVERIFY(c().finish->isVisible());
    QVERIFY(c().saveAndTest->isEnabled());
    check();
}

void TestOnboardingView::everyStopAndGroupingIsNamed()
{
    // What a screen reader says on each Tab stop, and for the section around it: never nothing.
    const auto check = [this] {
        for (QWidget* widget : m_view->findChildren<QWidget*>()) {
            if (!widget->isVisible()) {
                continue;
            }
            QAccessibleInterface* item = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(item);
            if (widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
                QVERIFY2(!item->text(QAccessible::Name).trimmed().isEmpty(), widget->metaObject()->className());
            }
            if (qobject_cast<FormCard*>(widget)) {
                QVERIFY(item->role() == QAccessible::Grouping || item->role() == QAccessible::Heading);
                QVERIFY2(!item->text(QAccessible::Name).trimmed().isEmpty(), "an unnamed section");
            }
        }
    };
    m_fixture->accessibility.trusted = false;
    m_fixture->state().setOnboardingState(OnboardingState::accessibilityMissing);
    view();
    check();
    m_fixture->useProvider(LLMProvider::openAI);
    m_fixture->state().setOnboardingState(OnboardingState::providerConnected);
    check();
}

void TestOnboardingView::localModelStep()
{
    m_fixture->accessibility.trusted = true;
    view();
    const int index = int(LLMProvider::onboardingCases.size()) - 1;
    QCOMPARE(c().provider->itemText(index), u"Local Model"_qs);
    c().provider->setCurrentIndex(index);
    Q_EMIT c().provider->activated(index);
    m_fixture->settle();
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::local);
    QVERIFY(c().serverRow->isVisible());
    QCOMPARE(c().serverAddress->currentText(), u"http://127.0.0.1:11434/v1"_qs);
    QCOMPARE(c().privacy->text(),
             u"Only text you explicitly rewrite is sent, to http://127.0.0.1:11434/v1 and nowhere else."_qs);
    render(u"provider-local"_qs);

    // No key needed: the button tests the server straight away.
    QVERIFY(c().saveAndTest->isEnabled());
    QTest::mouseClick(c().saveAndTest, Qt::LeftButton);
    QCOMPARE(m_fixture->tests.size(), 1);
    QCOMPARE(m_fixture->tests.last().provider, LLMProvider::local);
    QVERIFY(m_fixture->secrets.items.isEmpty());
    m_fixture->tests.last().finish(std::nullopt);
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::providerConnected);
    QVERIFY(c().finish->isVisible());

    // A malformed address is refused in place.
    c().serverAddress->lineEdit()->clear();
    QTest::keyClicks(c().serverAddress->lineEdit(), u"http://127.0.0.1:11434 /v1"_qs);
    QVERIFY(c().serverStatus->isVisible());
    QVERIFY(!c().saveAndTest->isEnabled());
    QCOMPARE(m_fixture->state().onboardingState(), OnboardingState::providerMissing);
    render(u"provider-local-bad-address"_qs);

    c().provider->setCurrentIndex(0);
    Q_EMIT c().provider->activated(0);
    QVERIFY(!c().serverRow->isVisible());
}

QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"

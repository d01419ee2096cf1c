// Trust against the real accessibility bus of the private session.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "support/AppStateFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

using namespace lexiward;

namespace {

void setBusEnabled(bool enabled)
{
    QDBusMessage set = QDBusMessage::createMethodCall(u"org.a11y.Bus"_qs, u"/org/a11y/bus"_qs,
                                                      u"org.freedesktop.DBus.Properties"_qs, u"Set"_qs);
    set << u"org.a11y.Status"_qs << u"IsEnabled"_qs << QVariant::fromValue(QDBusVariant(enabled));
    QDBusConnection::sessionBus().call(set);
}

}  // namespace

class TestAccessibilityTrust : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void trustFollowsTheBus();
    void cleanupTestCase() { setBusEnabled(true); }
};

void TestAccessibilityTrust::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD")) {
        QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
    }
}

void TestAccessibilityTrust::trustFollowsTheBus()
{
    AtspiAccessibilityApi api;
    QVERIFY(api.isProcessTrusted());

    setBusEnabled(false);
    QVERIFY(!api.isProcessTrusted());

    AppStateFixture f;
    f.realAccessibility = &api;
    AppState& state = f.state();
    QCOMPARE(state.onboardingState(), OnboardingState::accessibilityMissing);
    setBusEnabled(true);  // as a desktop's accessibility switch would
    QTRY_COMPARE_WITH_TIMEOUT(state.onboardingState(), OnboardingState::accessibilityGranted, 3000);

    setBusEnabled(false);
    QTRY_VERIFY_WITH_TIMEOUT(!state.isAccessibilityTrusted(), 3000);
    QVERIFY(api.requestTrust());  // asking turns the bus on
    state.checkAccessibility(false);
    QVERIFY(state.isAccessibilityTrusted());
}

QTEST_GUILESS_MAIN(TestAccessibilityTrust)
#include "tst_accessibilitytrust.moc"

#pragma once

#include "platform/fake/FakeAccessibilityApi.h"
#include "platform/fake/FakeLoginItemService.h"
#include "platform/fake/FakeSecretStore.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace lexiward {

/**
 * An AppState over fakes and a settings file in a fresh directory. Arrange the fakes and the
 * settings first, then call state() (which constructs it on first use).
 */
class AppStateFixture {
public:
    struct PendingTest {
        LLMProvider provider;
        QString apiKey;
        QString model;
        RewriteCompletion finish;
    };

    AppStateFixture() : m_defaults(std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("settings.json")))) {}
    ~AppStateFixture() { m_state.reset(); }

    AppState& state()
    {
        if (!m_state) {
            m_state = std::make_unique<AppState>(AppState::Services{
                *m_defaults, realSecrets ? *realSecrets : static_cast<SecretStore&>(secrets), loginItems,
                realAccessibility ? *realAccessibility : static_cast<AccessibilityApi&>(accessibility),
                [this](LLMProvider p, const QString& key, const QString& model, RewriteCompletion done) -> TaskHandle {
                    tests.append({p, key, model, std::move(done)});
                    return nullptr;
                },
                [this](const QUrl& server, const QString&, std::function<void(const LocalModelList&)> done) -> TaskHandle {
                    modelLists.append({server, std::move(done)});
                    return nullptr;
                }});
        }
        return *m_state;
    }

    /** Selects a provider and waits until its silent key load has been applied. */
    void useProvider(LLMProvider provider)
    {
        state().setSelectedProvider(provider);
        settle();
    }
    /** Waits for pending silent key loads. */
    void settle()
    {
        (void)QTest::qWaitFor([this] { return !state().isLoadingStoredKey(); }, 5000);
    }

    /** Settings as the next launch would read them (also when state() already exists). */
    UserDefaults& defaults() { return *m_defaults; }
    /** A second reader of the same file: what is on disk now. */
    [[nodiscard]] UserDefaults reread() const { return UserDefaults(m_defaults->filePath()); }
    [[nodiscard]] QString settingsPath() const { return m_defaults->filePath(); }

    FakeSecretStore secrets;
    SecretStore* realSecrets = nullptr;              // set before state() to use a real backend
    AccessibilityApi* realAccessibility = nullptr;
    FakeLoginItemService loginItems;
    FakeAccessibilityApi accessibility;
    QList<PendingTest> tests;
    struct PendingList {
        QUrl server;
        std::function<void(const LocalModelList&)> finish;
    };
    QList<PendingList> modelLists;  // the local server's model-list requests

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<AppState> m_state;
};

}  // namespace lexiward

#pragma once

#include "platform/SecretStore.h"

namespace lexiward {

/** The three keyring operations the key flows use, over the installed secret store. */
class KeychainHelper final {
public:
    explicit KeychainHelper(SecretStore& store) : m_store(store) {}

    /** True when the item now holds `data`; storing again replaces. */
    bool save(const QByteArray& data, const QString& service, const QString& account)
    {
        return m_store.save(data, service, account);
    }
    /** Without interaction never prompts: a locked item is interactionRequired. */
    [[nodiscard]] KeychainReadResult read(const QString& service, const QString& account, bool allowInteraction)
    {
        return m_store.read(service, account, allowInteraction);
    }
    /** True when no item remains; an absent item counts as deleted. */
    bool deleteItem(const QString& service, const QString& account) { return m_store.remove(service, account); }

private:
    SecretStore& m_store;
};

}  // namespace lexiward

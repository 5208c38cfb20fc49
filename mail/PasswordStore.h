#pragma once
// The mail password in the desktop's secret store (the Secret Service, through QtKeychain),
// under the account ("user@server") it belongs to. Each call waits for the store's answer, serving
// events meanwhile, and gives up after StoreTimeOut so that a stalled store cannot hold a window.

#include "mail/MailAccount.h"

class TKeychainStore : public TSecretStore {
public:
    static constexpr int StoreTimeOut = 15000;

    TResult Read(const QString& Account) override;
    TResult Write(const QString& Account, const QString& Password) override;
    TResult Remove(const QString& Account) override;
};

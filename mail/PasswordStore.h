#pragma once
// The mail password in the desktop's secret store (the Secret Service, through QtKeychain),
// under the account ("user@server") it belongs to. Each call waits for the store's answer, serving
// events meanwhile, and gives up after StoreTimeOut so that a stalled store cannot hold a window.

#include <QString>
#include <optional>

namespace PasswordStore {
constexpr int StoreTimeOut = 15000;

struct Result {
    bool Ok = false;
    // Read: the password found; empty when none is stored or the store failed.
    QString Password;
    // Why the store failed (no Secret Service, locked, time-out); empty for "none stored".
    QString Error;
};

Result Read(const QString& Account);
Result Write(const QString& Account, const QString& Password);
// Removing an entry that is not there is no failure.
Result Remove(const QString& Account);
} // namespace PasswordStore

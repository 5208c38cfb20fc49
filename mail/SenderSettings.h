#pragma once
// Asking the user for what the account lacks: the window layer's part of the account. The rules
// (which keys, which file) are the account's and the session's.

#include "mail/MailSession.h"

#include <optional>
#include <string>

class QWidget;

// Tells the user that settings are needed, then asks for the address, the name, the server and
// the user ID, each preset with its present value; Cancel keeps that value. The boxes come from
// the Dialogs in use.
void AskSenderDetails(TMailAccount& Account, QWidget* Parent);

// The sender keys of the session's settings file into the session's account, or else
// AskSenderDetails and the four keys written back; the outgoing connection keys are read either
// way. A failed write raises, and the account keeps what was typed.
void LoadOrAskSenderDetails(TMailSession& Session, QWidget* Parent = nullptr);

// Asks for the password of UserName at Host ("Bejelentkezés", masked, the user name preset and
// open to correction); nothing: cancelled.
std::optional<TLoginAnswer> AskPassword(QWidget* Parent, const std::string& Host,
                                        const std::string& UserName);

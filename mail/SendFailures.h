#pragma once
// What a user can do about a failed send: a Hungarian advice line for the failures a user can
// act on (login, certificate, encryption, size, refused or silent server), from the text the
// SMTP component or the socket engine raised.

#include <QString>
#include <string>

// The advice for What, or an empty text when the failure is none of these.
// UserAborted: the user stopped the send, so an aborted wait is no silent server.
QString SendFailureAdvice(const std::string& What, bool UserAborted = false);
// The server refused the user name or password.
bool LoginRefused(const std::string& What);

#pragma once
// What the composer window and the command-line sender share: the charset choice, the date, and
// the one send sequence (connect, deliver, disconnect, keep the first failure).

#include <ctime>
#include <exception>
#include <string>
#include <vector>

class TPostMessage;
class TZenkSMTP;

// The charset to declare for the text: "us-ascii" while every byte of every text of the message
// (names, recipients, subject, body lines and body file, attachment names) is 7-bit, otherwise the MIME name
// of the system's 8-bit code page (for example "utf-8").
std::string MessageCharset(const TPostMessage& Message);

// When as an RFC 5322 date-time in the local zone ("Wed, 16 Dec 2026 09:05:06 +0100"), with the
// English names whatever the locale.
std::string MailDate(std::time_t When);
std::string MailDateNow();

// A recipient the server refused, with the reply line that said so.
struct TRefusedRecipient {
    std::string Entry;
    std::string Reply;
};

enum class TSendStep { None, Connect, Deliver, Disconnect };

struct TSendOutcome {
    // The step of the first failure, None when the mail went out and the connection closed.
    TSendStep FailedStep = TSendStep::None;
    // The first failure, rethrown by whoever reports it.
    std::exception_ptr Failure;
    // The server accepted the message.
    bool Delivered = false;
    // The recipients the server refused, in the order of the envelope.
    std::vector<TRefusedRecipient> Refused;
};

// Declares the message's charset, connects, delivers and, once connected, disconnects whatever
// the delivery did. A failed connect closes the socket without a word to the server, so that a
// later attempt opens a fresh one. Refused recipients are collected; a handler of the
// component's OnRecipientNotFound still hears of each.
TSendOutcome SendMail(TZenkSMTP& Smtp);

#pragma once
// What the composer window and the command-line sender share: the charset choice and the one
// send sequence (connect, deliver, disconnect, keep the first failure).

#include <exception>
#include <string>

class TPostMessage;
class TZenkSMTP;

// The charset to declare for a text part: "us-ascii" while every byte is 7-bit, otherwise the
// MIME name of the system's 8-bit code page (for example "utf-8").
std::string TextCharset(const std::string& Subject, const std::string& Text);
// The same choice over a message's subject and body lines.
std::string MessageCharset(const TPostMessage& Message);

enum class TSendStep { None, Connect, Deliver, Disconnect };

struct TSendOutcome {
    // The step of the first failure, None when the mail went out and the connection closed.
    TSendStep FailedStep = TSendStep::None;
    // The first failure, rethrown by whoever reports it.
    std::exception_ptr Failure;
    // The server accepted the message.
    bool Delivered = false;
};

// Declares the message's charset, connects, delivers and, once connected, disconnects whatever
// the delivery did. A failed connect closes the socket without a word to the server, so that a
// later attempt opens a fresh one.
TSendOutcome SendMail(TZenkSMTP& Smtp);

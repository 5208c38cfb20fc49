#pragma once
// What an answer to a mail holds: the recipients (a reply to all without the user's own
// address), the subject with one "Re: " or "Fw: ", the text shown quoted with "> ", and the
// thread's message ids.

#include "mail/MailtoLink.h"
#include "reader/MessageView.h"

#include <QString>

class TMailMessage;

enum class TReplyKind { Reply, ReplyAll, Forward };

struct TReplyDraft {
    TMailtoLink Link;   // recipients, copies, subject and text for the composer
    QString InReplyTo;  // "<id>", or empty
    QString References; // "<id> <id> ...", at most a header line's worth
};

// Subject with the prefix of Kind once: "Re: Re: x" answered is "Re: x".
QString ReplySubject(const QString& Subject, TReplyKind Kind);
// Every line of Text behind "> ".
QString QuotedText(const QString& Text);
// The text a reader was shown of Message in Format (the quote holds nothing the user did not see).
QString ShownText(const TMailMessage& Message, TMessageFormat Format);

TReplyDraft BuildReply(const TMailMessage& Message, TReplyKind Kind, const QString& OwnAddress,
                       TMessageFormat Format = TMessageFormat::Original);

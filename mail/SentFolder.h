#pragma once
// A copy of each mail the composer sent, in the Sent folder of the incoming IMAP account: which
// folder that is, putting the copy there, and what the user is told when it did not land. Qt Core
// only, like the send routine it follows.

#include "imap/Zenkimap.h"
#include "mail/MailAccount.h"

#include <QString>
#include <exception>
#include <string>
#include <vector>

class TStream;

// A copy is wanted: the incoming account is IMAP, names a server and keeps sent mail.
bool KeepsSentCopies(const TIncomingAccount& Incoming);

// The folder a new one for sent mail is created as, when the server has none.
extern const char* const NewSentFolderName;

// The folder for sent mail among Folders: the selectable one marked \Sent; else one named "Sent",
// then one named "Elküldött"; nullptr when there is none.
const TImapFolder* SentFolderOf(const std::vector<TImapFolder>& Folders);

// With Imap connected: Message, from its start, into the folder for sent mail (created as
// NewSentFolderName when the server has none), flagged \Seen. Returns the folder's wire name.
std::string AppendToSentFolder(TZenkIMAP& Imap, TStream& Message);

// Connects Imap to the incoming server as UserName with Password, appends Message as
// AppendToSentFolder does and logs out. Raises the first failure, with the connection closed; a
// failed logout after the copy landed counts as none. A plain connection is refused unless the
// account allows it (to this machine only), before anything is sent. The password is not kept.
std::string SaveSentCopy(TZenkIMAP& Imap, const TIncomingAccount& Incoming, const std::string& UserName,
                         const std::string& Password, TStream& Message);

// The server refused the user name or the password.
bool IsLoginRefusal(const std::exception_ptr& Failure);

// Why the copy did not land, by the failure's kind, in Hungarian (the server's own text made
// printable where it says more).
QString SentCopyFailureReason(const std::exception_ptr& Failure);
// "A levél elment, de az Elküldött mappába nem került: " Reason, with a full stop.
QString SentCopyFailureText(const QString& Reason);

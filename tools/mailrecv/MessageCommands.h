#pragma once
// mailrecv's commands on whole messages, whatever protocol brought them: a message shown as
// text, its attachments saved, and the POP3 mailbox fetched into its local Maildir and listed.

#include "mime/MailMessage.h"
#include "pop3/Zenkpop3.h"

#include <ostream>
#include <string>

// The decoded header lines (Date, From, To, Cc, Subject) and the text, printable.
void PrintMessage(const TMailMessage& Message, std::ostream& Out);
// Every attachment of Message into Folder under its safe name; one saved path a line.
void SaveAttachments(const TMailMessage& Message, const std::string& Folder, std::ostream& Out);

// Fetches what is new on the connected Pop3 into the Maildir Folder (nothing is deleted on the
// server) and lists every kept message: UIDL, date, flags (none), sender, subject, tab-separated.
void ListPop3(TZenkPOP3& Pop3, const std::string& Folder, std::ostream& Out);
// The kept message of Uidl in the Maildir Folder, fetched first when it is not kept yet.
TMailMessage Pop3Message(TZenkPOP3& Pop3, const std::string& Folder, const std::string& Uidl);

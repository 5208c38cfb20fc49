/*
 * Prints messages, saves their attachments and serves the POP3 commands from a local Maildir. The
 * POP3 functions fetch into the store first and then read the files kept there, so what they show
 * comes from disk. Text from a message passes through Shown or HeaderDate before it is printed.
 */
#include "MessageCommands.h"

#include "HeaderText.h"
#include "mime/Attachments.h"
#include "platform/core/PrintableText.h"
#include "pop3/Pop3Maildir.h"

#include <QString>

namespace {

std::string Shown(const std::string& Text, bool KeepLineBreaks = false) {
    return PrintableText(QString::fromStdString(Text), KeepLineBreaks).toUtf8().toStdString();
}

std::string Addresses(const std::vector<TMailAddress>& List) {
    std::string out;
    for (const TMailAddress& a : List) {
        // A name that could pass for another sender shows the bare address after it.
        const std::string one =
            a.NameMisleads ? a.Name + " <" + a.Address + "> [" + a.Address + "]" : a.Display();
        out += (out.empty() ? "" : ", ") + one;
    }
    return out;
}

} // namespace

void PrintMessage(const TMailMessage& Message, std::ostream& Out) {
    const std::pair<const char*, std::string> lines[] = {
        {"Date", Message.Header("Date")}, {"From", Addresses(Message.From())},
        {"To", Addresses(Message.To())},  {"Cc", Addresses(Message.Cc())},
        {"Subject", Message.Subject()},
    };
    for (const auto& [name, value] : lines)
        if (!value.empty())
            Out << name << ": " << Shown(value) << '\n';
    for (const TMailPart& part : Message.Attachments())
        Out << "Attachment: " << Shown(part.SafeName) << " (" << part.ContentType << ", " << part.Size
            << " bytes)\n";
    Out << '\n';
    std::string text = Message.Text();
    // Without this note a message that has only HTML would look empty.
    if (text.empty() && !Message.Html().empty())
        text = "(HTML only)";
    Out << Shown(text, true) << '\n';
}

void SaveAttachments(const TMailMessage& Message, const std::string& Folder, std::ostream& Out) {
    for (const TMailPart& part : Message.Attachments())
        Out << Shown(SaveAttachment(Message, part, Folder)) << '\n';
}

void ListPop3(TZenkPOP3& Pop3, const std::string& Folder, std::ostream& Out) {
    TPop3Maildir store(Folder);
    // Must come before the loop, so that new messages are listed along with those kept earlier.
    Pop3.FetchNew(store);
    for (const auto& [uidl, file] : store.Fetched()) {
        // The header block is all a list line needs (as the reader's list reads it).
        const TMailMessage message = TMailMessage::ParseHeaderFile(store.FileOf(uidl));
        const std::vector<TMailAddress> from = message.From();
        // The two tabs in a row hold the empty flags column; with one, sender and subject would
        // move a column to the left.
        Out << uidl << '\t' << HeaderDate(message.Header("Date")).toUtf8().toStdString() << "\t\t"
            << Shown(from.empty() ? std::string() : from.front().Display()) << '\t'
            << Shown(message.Subject()) << '\n';
    }
}

TMailMessage Pop3Message(TZenkPOP3& Pop3, const std::string& Folder, const std::string& Uidl) {
    TPop3Maildir store(Folder);
    // A kept message is read without a fetch. Otherwise everything new is fetched, and only if the
    // UIDL is still unknown is it an error.
    if (!store.Known(Uidl))
        Pop3.FetchNew(store);
    if (!store.Known(Uidl))
        throw EPop3Error(EPop3Error::ekReply, "No message has the UIDL " + Uidl);
    return TMailMessage::ParseFile(store.FileOf(Uidl));
}

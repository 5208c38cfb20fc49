#pragma once
// The SMTP client: one outgoing message, its mail text, and its delivery over one conversation.

#include "codec/ZenkExtstr.h"
#include "codec/ZenkUUE.h"
#include "net/SecurityMode.h"
#include "net/Wirelet.h"
#include "platform/core/Classes.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "smtp/MessageBodyStream.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>

enum TSubType : uint8_t { mtPlain = 0, mtEnriched = 1, mtSgml = 2, mtTabSeperated = 3, mtHtml = 4 };

using THeaderInComplete = std::function<void(bool& handled, int hiType)>;
using TRecipientNotFound = std::function<void(const std::string& Recipient)>;
using TMailListReturn = std::function<void(const std::string& MailAddress)>;
using TFileItem = std::function<void(const std::string& Filename)>;

// The outgoing message. Reading a list gives the message's own list (filled in place);
// the setters copy the entries of the given list.
class TPostMessage : public TObject {
public:
    TPostMessage();
    ~TPostMessage() override;

    std::string FromName;
    std::string FromAddress;
    std::string Subject;
    std::string LocalProgram;
    std::string Date;
    std::string ReplyTo;
    // The message ids ("<id@host>", blank-separated) of the mail answered and its thread; empty
    // for a mail that answers none.
    std::string InReplyTo;
    std::string References;
    // A file whose text follows the Body lines, read as the message is sent (so a long text never
    // sits in memory whole); its line ends may be CR LF, LF or CR. Empty: none.
    std::string BodyFile;

    TStringList& Attachments() const { return *FAttachments; }
    TStringList& ToAddress() const { return *FToAddress; }
    TStringList& ToCarbonCopy() const { return *FToCarbonCopy; }
    TStringList& ToBlindCarbonCopy() const { return *FToBlindCarbonCopy; }
    TStringList& Body() const { return *FBody; }

    void SetAttachments(const TStringList& Value) { FAttachments->Assign(Value); }
    void SetToAddress(const TStringList& Value) { FToAddress->Assign(Value); }
    void SetToCarbonCopy(const TStringList& Value) { FToCarbonCopy->Assign(Value); }
    void SetToBlindCarbonCopy(const TStringList& Value) { FToBlindCarbonCopy->Assign(Value); }
    void SetBody(const TStringList& Value) { FBody->Assign(Value); }

private:
    std::unique_ptr<TStringList> FAttachments;
    std::unique_ptr<TStringList> FToAddress;
    std::unique_ptr<TStringList> FToCarbonCopy;
    std::unique_ptr<TStringList> FToBlindCarbonCopy;
    std::unique_ptr<TStringList> FBody;
};

class TZenkSMTP : public TWirelet {
public:
    explicit TZenkSMTP(TComponent* AOwner = nullptr);
    ~TZenkSMTP() override;

    // Connects, reads the greeting and says HELO; on a failure after the socket connected, QUIT
    // is sent and the socket closed before the failure propagates.
    void Connect() override;
    // QUIT, then closes the socket in every case.
    void Disconnect() override;
    void Abort() override;
    // The base's command and reply, keeping the reply line and its code.
    std::string Transaction(const std::string& Command) override;

    // One mail transaction for PostMessage; returns once the server accepted the message.
    void DeliverMessage();
    // PostMessage into FinalHeader and BodyStream.
    void ComposeMessage();
    // Empties the recipient and attachment lists; the text and sender stay.
    void ClearMessageLists();
    // The bare address of a recipient entry ("Name <a@b>", "To:a@b", "a@b").
    static std::string ExtractAddress(const std::string& Entry);
    // Reads the rest of a multi-line reply; Reply ends as its last line.
    void SkipContinuationLines(std::string& Reply);
    // OnAborted handler: closes without QUIT and drops waiting input.
    void AbortCleanup(TObject* Sender);

    TPostMessage& PostMessage() const { return *FPostMessage; }
    TExStringList& FinalHeader() const { return *FFinalHeader; }
    void SetFinalHeader(const TStringList& Value) { FFinalHeader->Assign(Value); }
    // The composed body: its bytes are made (and attachments encoded) while it is read.
    TMessageBodyStream& BodyStream() const { return *FBodyStream; }
    bool Busy() const { return FBusy; }
    const std::string& Boundary() const { return FBoundary; }
    // The name the latest HELO gave.
    const std::string& HeloName() const { return FHeloName; }

    // The first line of the latest reply Transaction read, line end included, and its code by
    // ReplyCodeOf (0 when none); continuation lines read later change neither.
    std::string ReplyText;
    std::int16_t ReplyCode = 0;

    std::string Charset = "us-ascii";
    // Fires when Connect has finished with greeting and HELO accepted (not when the socket connects).
    TNotifyEvent OnConnect;
    std::string UserID;
    TSubType SubType = mtPlain;

    THeaderInComplete OnHeaderIncomplete;
    TNotifyEvent OnSendStart;
    TNotifyEvent OnSuccess;
    TNotifyEvent OnFailure;
    TFileItem OnEncodeStart;
    TFileItem OnEncodeEnd;
    TFileItem OnAttachmentNotFound;
    // Opens an attachment's file for the body once it has been checked to be a regular file;
    // empty: TFileStream. A test's stand-in for a file whose reads stop (a disk or a share that
    // stops answering), which no regular file on a local disk does.
    std::function<std::unique_ptr<TFileStream>(const std::string& FileName)> OpenAttachment;
    TRecipientNotFound OnRecipientNotFound;
    TMailListReturn OnMailListReturn; // for handlers to assign; never raised
    THandlerEvent OnAuthenticationFailed;

    UUMethods EncodeType = uuMime;
    bool ClearParams = true;

    // With smNone and no UserName the dialogue is plain HELO; otherwise EHLO, STARTTLS when asked
    // for (never a fall-back to plain text), and a login with UserName and Password, which is
    // sent only over TLS and never shown. CAFile: an extra trusted authority (PEM), or empty.
    TSecurityMode Security = smNone;
    std::string UserName;
    std::string Password;
    std::string CAFile;
    // What the latest EHLO announced (0: no SIZE limit).
    int64_t SizeLimit() const { return FSizeLimit; }

    // When set, the message as the server keeps it is written here, from the stream's position,
    // while it goes out: the header block and the body with the dot-stuffing undone (no envelope;
    // blind copies have no header line). A failing write never stops the delivery: the copy's
    // first failure waits in MessageCopyFailure, cleared as each delivery starts.
    TStream* MessageCopy = nullptr;
    std::exception_ptr MessageCopyFailure;

protected:
    // Appends the part of attachment Number (counted from 1) to BodyStream.
    void EncodeAttachment(int Number);

private:
    void AppendBytes(const std::string& Bytes);
    std::string BodyText() const;
    void AppendBodyText(const std::string& Text, bool QuotedPrintable);
    std::string NewBoundary();
    // The charset of 8-bit text: Charset, or UTF-8 while Charset names a 7-bit one.
    std::string EightBitCharset() const;
    // The HELO name for Name: Name when qualified, else this machine's name or address literal.
    static std::string HeloNameFor(const std::string& Name, uint32_t LocalAddress);
    // Sends Command and reads its whole reply; a closed connection or a reply without a code fails.
    // Errors name the command as Shown (a login's answer is never shown).
    int Exchange(const std::string& Command, std::string& Reply, const std::string& Shown = {});
    // Sends Command and reads the first line of its reply; input that came unasked fails first.
    std::string Command(const std::string& Line);
    // The rest of the greeting and HELO dialogue of the plain form.
    void SayHelo(std::string& Reply);
    // EHLO and its extensions; false when the server refused it.
    bool SayEhlo(std::string& Reply);
    void Authenticate();
    // Closes after a failed Connect or delivery, with QUIT when SayQuit; its own failure is dropped.
    void CloseAfterFailure(bool SayQuit);
    void CheckEnvelope();
    // After the data broke off: the refusal the server sent before the end of data, when one is
    // waiting to be read; nothing otherwise.
    std::exception_ptr RefusalBeforeEndOfData();
    std::string HeaderBlock() const;

    std::unique_ptr<TPostMessage> FPostMessage;
    std::unique_ptr<TMessageBodyStream> FBodyStream;
    std::unique_ptr<TExStringList> FFinalHeader;
    bool FBusy = false;
    // Between the go-ahead and the end of data; the server answered in that time.
    bool FInData = false;
    bool FAnsweredInData = false;
    std::string FBoundary;
    std::string FHeloName;
    std::mt19937 FRandom;
    int64_t FReplyDeadline = 0;
    int64_t FSizeLimit = 0;
    bool FOffersStartTls = false;
    // The server takes addresses in UTF-8; this message has such an address.
    bool FOffersSmtpUtf8 = false;
    bool FNeedsSmtpUtf8 = false;
    // The server takes 8-bit bodies; this message has an 8bit part (an attached message).
    bool FOffers8BitMime = false;
    bool FNeeds8BitMime = false;
    std::string FAuthMechanisms; // " PLAIN LOGIN " as announced, upper case
};

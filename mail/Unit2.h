#pragma once
// The mail composer: the sender settings (adat.ini) and the window that composes and sends
// one mail through its own SMTP component.

#include "mail/Drafts.h"
#include "mail/MailtoLink.h"
#include "mail/SendMail.h"
#include "mail/SenderSettings.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class QKeyEvent;
class QListWidgetItem;
class QTemporaryFile;
class TFileStream;
class TObject;
class TZenkIMAP;
class TZenkSMTP;
struct TSendOutcome;

namespace Ui {
class TForm2;
}

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // Runs FormCreate (the sender settings, which may ask the user) before returning. Session
    // is the program's mail session; it outlives the window.
    explicit TForm2(TMailSession& Session, QWidget* Parent = nullptr);
    ~TForm2() override;

    // Each wait of a send gives up after this long, so a silent server cannot hang the window.
    static constexpr int SendTimeOut = 60000;
    // The same for the copy of a sent mail: an unreachable incoming server holds the window no longer.
    static constexpr int SentCopyTimeOut = 30000;

    TZenkSMTP* ZenkSMTP1 = nullptr;
    // Puts a copy of each mail sent into the incoming account's Sent folder (IMAP); its TimeOut is
    // SentCopyTimeOut from the start, its CAFile an extra trusted authority.
    TZenkIMAP* ZenkIMAP1 = nullptr;
    // The full path of the file to attach, or empty for none (8-bit text).
    std::string AttachmentPath;
    // An answer's thread: the In-Reply-To and References of the mail sent (empty: none).
    std::string InReplyTo;
    std::string References;

    // The first recipient as the addressee, the further recipients and the copies in the copy
    // list, the subject and the body (blind copies have no place here and are left out).
    void FillFrom(const TMailtoLink& Link);
    // Path (a file the program made) as the attachment, shown and removable as one chosen.
    void Attach(const QString& Path);

    // True from the press of "Levél Küldése!" until the send has ended.
    bool Sending() const { return FSending; }

    void FormCreate();
    void FormResize();
    void FormClose();
    void ListBox1MouseUp(Qt::MouseButton Button);
    void ListBox1MouseMove(const QPoint& GlobalPos);
    void SpeedButton3Click();
    // "Csatolás visszavonása": no attachment, the file list usable again.
    void RemoveAttachmentButtonClick();
    void SpeedButton1Click();
    void ZenkSMTP1Status(TObject* Sender, const std::string& Status);
    // "Beállítások...": the settings window; what it saves applies to this window at once.
    void SettingsButtonClick();
    // "Megszakítás": stops the send in progress.
    void AbortButtonClick();

    // What the window holds, as a draft keeps it.
    TDraft CurrentDraft() const;
    // Fills the window from a saved draft; saving again and sending go to that draft's file.
    void LoadDraft(const QString& Path);
    QString DraftFile() const { return FDraftFile; }
    // Something typed or chosen that was neither sent nor saved as it stands.
    bool HasUnsentText() const;
    // Before the window or the program ends: with unsent text, asks "A levél nincs elküldve.
    // Menti piszkozatként?"; Igen saves a draft, Nem lets it go, Mégse (false) keeps the window.
    // A draft that cannot be written raises, and the window stays.
    bool QueryEnd();
    // Writes the window's mail as a draft (its own file once it has one).
    void SaveDraft();

signals:
    // The server took the mail for Recipient (the recipient field as typed); the window closes next.
    void MailSent(const QString& Recipient);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FillPostMessage();
    // The password for the send's login, from the run, the secret store or the user; false when
    // the user cancelled.
    // Every address of the message is one address; the first that is not is named in a box.
    bool AddressesValid();
    bool ProvidePassword();
    // Before a send: when the incoming account keeps sent mail, a private spool that the SMTP
    // component writes the message into as it goes out. Never stops the send: a spool that cannot
    // be made is told after it.
    void PrepareSentCopy();
    // After a delivery: the spool into the Sent folder. Nothing when it landed or none was wanted,
    // else why not (the end of the sentence ShowSentCopyProblem shows).
    std::optional<QString> SaveSentCopy();
    void ShowSentCopyProblem(const QString& Reason);
    // Back to composing after a failed send: enabled, status panel hidden, everything kept.
    void EndFailedSend();
    // Names the recipients the server refused; after a delivery to the others, only the refused
    // ones stay in the recipient fields.
    void ShowRefusedRecipients(const TSendOutcome& Outcome);
    // Composing controls on or off; the abort button stays usable while they are off.
    void SetComposing(bool On);
    void ReportFailure(const TSendOutcome& Outcome);
    // Spelling of the subject and the text, completion of the addresses.
    void AddWritingTools();
    // The addressee and copies the server took go to the recipient book.
    void RememberReached(const TSendOutcome& Outcome);
    // The copy list's commands, by mouse or by key: the input box "Új címzett:", and the removal
    // of one entry (none: nothing happens).
    void AddCopyRecipient();
    void DeleteCopyRecipient(QListWidgetItem* Item);
    // The picker's three lists on (no attachment chosen) or off.
    void EnablePicker(bool On);
    // The completion pop-up of the recipient field: closed when the keyboard goes elsewhere, so
    // that no key meant for another field lands in the address; Delete forgets an address.
    bool CompletionPopupKey(QKeyEvent* Key);

    std::unique_ptr<Ui::TForm2> ui;
    TMailSession& FSession;
    bool FSending = false;
    // The copy of the mail that was sent is on its way to the Sent folder.
    bool FCopying = false;
    std::optional<TIncomingAccount> FSentCopyAccount;
    std::unique_ptr<QTemporaryFile> FSentSpool;
    std::unique_ptr<TFileStream> FSentCopy;
    std::optional<QString> FSentCopyProblem;
    bool FAbortRequested = false;
    // The mail went out: closing asks nothing.
    bool FSent = false;
    QString FDraftFile;
    // The window's mail as last saved or loaded, so that an unchanged one is not asked about.
    TDraft FSavedDraft;
    QPointer<QWidget> FFocusBeforeSend;
};

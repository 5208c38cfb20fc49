#pragma once
// The mail composer: the sender settings (adat.ini) and the window that composes and sends
// one mail through its own SMTP component.

#include "mail/MailtoLink.h"
#include "mail/SendMail.h"
#include "mail/SenderSettings.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

class QListWidgetItem;
class TObject;
class TZenkSMTP;
struct TSendOutcome;

namespace Ui {
class TForm2;
}

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // Runs FormCreate (the sender settings, which may ask the user) before returning.
    explicit TForm2(QWidget* Parent = nullptr);
    ~TForm2() override;

    // Each wait of a send gives up after this long, so a silent server cannot hang the window.
    static constexpr int SendTimeOut = 60000;

    TZenkSMTP* ZenkSMTP1 = nullptr;
    // The full path of the file to attach, or empty for none (8-bit text).
    std::string AttachmentPath;

    // The first recipient as the addressee, the further recipients and the copies in the copy
    // list, the subject and the body (blind copies have no place here and are left out).
    void FillFrom(const TMailtoLink& Link);

    // True from the press of "Levél Küldése!" until the send has ended.
    bool Sending() const { return FSending; }

    void FormCreate();
    void FormResize();
    void FormClose();
    void ListBox1MouseUp(Qt::MouseButton Button);
    void ListBox1MouseMove(const QPoint& GlobalPos);
    void SpeedButton3Click();
    void SpeedButton1Click();
    void ZenkSMTP1Status(TObject* Sender, const std::string& Status);
    // "Beállítások...": the settings window; what it saves applies to this window at once.
    void SettingsButtonClick();
    // "Megszakítás": stops the send in progress.
    void AbortButtonClick();

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FillPostMessage();
    // The password for the send's login, from the run, the secret store or the user; false when
    // the user cancelled.
    bool ProvidePassword();
    // Back to composing after a failed send: enabled, status panel hidden, everything kept.
    void EndFailedSend();
    // Names the recipients the server refused; after a delivery to the others, only the refused
    // ones stay in the recipient fields.
    void ShowRefusedRecipients(const TSendOutcome& Outcome);
    // Composing controls on or off; the abort button stays usable while they are off.
    void SetComposing(bool On);
    void ReportFailure(const TSendOutcome& Outcome);
    // The copy list's commands, by mouse or by key: the input box "Új címzett:", and the removal
    // of one entry (none: nothing happens).
    void AddCopyRecipient();
    void DeleteCopyRecipient(QListWidgetItem* Item);

    std::unique_ptr<Ui::TForm2> ui;
    bool FSending = false;
    bool FAbortRequested = false;
    QPointer<QWidget> FFocusBeforeSend;
};

/*
 * Runs the mail composer window: it collects recipients, subject, text and one attachment, sends
 * them and keeps unfinished work as a draft. A press of the send button fills the SMTP component
 * from the fields, checks the addresses, gets the password, has the component write a copy to a
 * temporary file while sending, and then puts that copy into the IMAP account's sent folder.
 * FSending blocks a second send and closing meanwhile, and FCopying tells the abort button which
 * component to stop. Handlers run inside Guarded, so an exception ends in an error report and not
 * in Qt's event loop.
 */
#include "Unit2.h"

#include "ui_Unit2.h"

#include "imap/Zenkimap.h"
#include "mail/FileControls.h"
#include "mail/MailAddress.h"
#include "mail/MailSettings.h"
#include "mail/SendFailures.h"
#include "mail/SendMail.h"
#include "mail/SentFolder.h"
#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"
#include "platform/core/Locale.h"
#include "platform/gui/Accessibility.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/SpellChecker.h"
#include "platform/gui/Spelling.h"
#include "smtp/Zenksmtp.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDir>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QShortcut>
#include <QStringListModel>
#include <QStyleFactory>
#include <QTemporaryFile>
#include <QToolTip>
#include <exception>

namespace {
// The addresses to offer: a book that cannot be read (a FIFO in its place) is reported, and
// nothing is offered.
QStringList KnownAddresses() {
    try {
        return TRecipientBook::Program().Addresses();
    } catch (const EFOpenError& e) {
        Application->ShowException(e);
        return {};
    }
}

void ShowPlainMessage(const QString& Text) {
    CurrentDialogs().Message(nullptr, FromCodePage(Application->Title), Text, TMsgIcon::None);
}

// Hints shown at once and for 100 s, program-wide, once the copy list has been hovered.
class HintTimingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Only the wake-up delay is changed, to 0 ms; every other hint comes from the wrapped style.
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override {
        if (Hint == SH_ToolTip_WakeUpDelay)
            return 0;
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }
};

// Installed on the application object, this sees the tooltip events of all widgets and shows the
// text itself, as the display time can be given only in the showText call.
class HintDisplayTime : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        // The widget test makes the static_cast valid, since an application-wide filter also gets
        // events of objects that are not widgets. Widgets without a tooltip text keep Qt's normal
        // handling.
        if (Event->type() == QEvent::ToolTip && Watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(Watched);
            if (!widget->toolTip().isEmpty()) {
                QToolTip::showText(static_cast<QHelpEvent*>(Event)->globalPos(), widget->toolTip(), widget,
                                   QRect(), 100000);
                return true;
            }
        }
        return false;
    }
};

// Called on every mouse move over the copy list. The palette is set each time, but the style and
// the filter only once: another pass would wrap the style again and add a second filter.
void ApplyProgramHintSettings() {
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::ToolTipBase, QColor(166, 202, 240));
    QToolTip::setPalette(palette);
    static bool timingSet = false;
    if (timingSet)
        return;
    timingSet = true;
    // A proxy style owns its base, so it gets a fresh instance made by name and not the one the
    // application is using. QApplication takes over the new style, and the filter is a child of
    // qApp.
    QApplication::setStyle(new HintTimingStyle(QStyleFactory::create(QApplication::style()->name())));
    qApp->installEventFilter(new HintDisplayTime(qApp));
}

} // namespace

TForm2::TForm2(TMailSession& Session, QWidget* Parent)
    : QWidget(Parent), ui(std::make_unique<Ui::TForm2>()), FSession(Session) {
    UseComboBoxNames();
    ui->setupUi(this);
    NameComboBoxLists(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                   Qt::CustomizeWindowHint);
    // close() therefore also frees this object, so it must not be kept on the stack or deleted by
    // its opener after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its main window; an open composer does not keep it running.
    setAttribute(Qt::WA_QuitOnClose, false);
    move(204, 155);

    ui->Panel3->hide();
    ui->Panel3->raise();
    QPalette labelColours = ui->label4->palette();
    labelColours.setColor(QPalette::Window, QColor(0, 0, 128));
    labelColours.setColor(QPalette::WindowText, Qt::white);
    ui->label4->setPalette(labelColours);

    // The drive box, the directory list and the file list are linked before the directory is set,
    // so that the change can pass down to the file list.
    ui->DriveComboBox1->SetDirList(ui->DirectoryListBox1);
    ui->DirectoryListBox1->SetFileList(ui->FileListBox1);
    // The user's own files, not the program's folder with its state files.
    ui->DirectoryListBox1->SetDirectory(QDir::homePath());

    // Both mail components are created without an owner; the destructor deletes them.
    ZenkSMTP1 = new TZenkSMTP(nullptr);
    ZenkSMTP1->Name = "ZenkSMTP1";
    ZenkSMTP1->Port = 25;
    ZenkSMTP1->ReportLevel = 0;
    ZenkSMTP1->EncodeType = uuMime;
    ZenkSMTP1->ClearParams = true;
    ZenkSMTP1->SubType = mtPlain;
    ZenkSMTP1->Charset = "us-ascii";
    // Called by the component in the middle of its work. Guarded keeps an exception from the
    // display code from running through the send.
    ZenkSMTP1->OnStatus = [this](TObject* Sender, const std::string& Status) {
        Guarded([&] { ZenkSMTP1Status(Sender, Status); });
    };
    ZenkIMAP1 = new TZenkIMAP(nullptr);
    ZenkIMAP1->Name = "ZenkIMAP1";
    ZenkIMAP1->ReportLevel = 0;
    ZenkIMAP1->TimeOut = SentCopyTimeOut;

    // Mouse events of an item view arrive at its viewport, key events at the view itself, hence a
    // filter here and another on the list below.
    ui->ListBox1->viewport()->installEventFilter(this);
    // Without tracking, move events would come only while a button is held, and the hint could not
    // follow the pointer.
    ui->ListBox1->viewport()->setMouseTracking(true);
    GuardedConnect(ui->SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    GuardedConnect(ui->SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    GuardedConnect(ui->RemoveAttachmentButton, &QToolButton::clicked, this,
                   [this] { RemoveAttachmentButtonClick(); });
    GuardedConnect(ui->SettingsButton, &QToolButton::clicked, this, [this] { SettingsButtonClick(); });
    GuardedConnect(ui->AbortButton, &QPushButton::clicked, this, [this] { AbortButtonClick(); });
    AddWritingTools();

    // Every command on a key: sending, attaching (Enter in the file list), the copy list (Insert
    // and Delete), a tab in the text (Ctrl+Tab, as Tab moves on to the next field).
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* send = new QShortcut(keys, this);
        send->setContext(Qt::WindowShortcut);
        // The shortcut clicks the button instead of calling the handler, so it does nothing while
        // the button is disabled.
        connect(send, &QShortcut::activated, ui->SpeedButton1, &QToolButton::click);
    }
    ui->ListBox1->installEventFilter(this);
    ui->FileListBox1->installEventFilter(this);
    ui->Memo1->installEventFilter(this);
    ui->Edit2->setFocus(Qt::OtherFocusReason);

    // Runs last because it may open dialogs over this window, which needs its fields and
    // components by then. If it throws, the error is reported and the window still exists.
    Guarded([this] { FormCreate(); });
}

TForm2::~TForm2() {
    FSentCopy.reset();
    delete ZenkIMAP1;
    delete ZenkSMTP1;
}

// The order matters: the session's account has to be filled before HandTo passes it to the SMTP
// component.
void TForm2::FormCreate() {
    LoadOrAskSenderDetails(FSession);
    FSession.Account.HandTo(*ZenkSMTP1);
}

void TForm2::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    Guarded([this] { FormResize(); });
}

void TForm2::FormResize() {
    // The top panel follows the window through the layout; bring it up to date first.
    if (layout())
        layout()->activate();
    // The three fields get the panel's width less 16 pixels, 600 for a panel of 616, and keep
    // their heights.
    const int width = ui->Panel2->width() - 16;
    ui->Edit2->resize(width, ui->Edit2->height());
    ui->Edit1->resize(width, ui->Edit1->height());
    ui->ListBox1->resize(width, ui->ListBox1->height());
}

void TForm2::closeEvent(QCloseEvent* Event) {
    // Closing in the middle of a send would free the component while it works.
    if (FSending) {
        Event->ignore();
        return;
    }
    // Typed text goes only when the user lets it go.
    bool agreed = false;
    // If QueryEnd throws, say because the draft cannot be written, Guarded gives false and the
    // window stays open with its text. After a successful send FSent skips the question.
    if (!Guarded([&] { agreed = FSent || QueryEnd(); }) || !agreed) {
        Event->ignore();
        return;
    }
    Guarded([this] { FormClose(); });
    Event->accept();
}

void TForm2::FormClose() {
    // Released by WA_DeleteOnClose once the close has completed; the question came before.
}

// Handles the keys and mouse events that the child widgets would treat differently. Returning true
// ends the event here; what is not claimed goes on to the widget.
bool TForm2::eventFilter(QObject* Watched, QEvent* Event) {
    // The completer is tested for null because the list's viewport already has this filter before
    // AddWritingTools gives Edit2 a completer.
    if (ui->Edit2->completer() && Watched == ui->Edit2->completer()->popup() &&
        Event->type() == QEvent::KeyPress) {
        bool handled = false;
        Guarded([&] { handled = CompletionPopupKey(static_cast<QKeyEvent*>(Event)); });
        return handled;
    }
    if (Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        // The Enter key of the numeric keypad carries KeypadModifier; masking it out lets that key
        // count as pressed without modifiers.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (Watched == ui->ListBox1 && plain &&
            (key->key() == Qt::Key_Insert || key->key() == Qt::Key_Delete)) {
            // The event is consumed even if the handler throws, as Guarded returns after
            // reporting.
            Guarded([&] {
                if (key->key() == Qt::Key_Insert)
                    AddCopyRecipient();
                else
                    DeleteCopyRecipient(ui->ListBox1->currentItem());
            });
            return true;
        }
        if (Watched == ui->FileListBox1 && plain && enter) {
            // The file the keyboard is on is the one meant, selected or not.
            if (QListWidgetItem* item = ui->FileListBox1->currentItem())
                item->setSelected(true);
            // Goes through the button, so Enter and a mouse click share one path, with the same
            // message when nothing is chosen.
            ui->SpeedButton3->click();
            return true;
        }
        if (Watched == ui->Memo1 && key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            ui->Memo1->insertPlainText(QStringLiteral("\t"));
            return true;
        }
    }
    if (Watched == ui->ListBox1->viewport()) {
        // Only the left button selects, and the list does nothing more after the handler: otherwise a
        // right or middle press, or the release over the entry that took a deleted one's place, would
        // leave an entry selected that a later left click on the list's empty part deletes unasked.
        if ((Event->type() == QEvent::MouseButtonPress || Event->type() == QEvent::MouseButtonDblClick) &&
            static_cast<QMouseEvent*>(Event)->button() != Qt::LeftButton)
            return true;
        if (Event->type() == QEvent::MouseButtonRelease) {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(Event)->button();
            Guarded([&] { ListBox1MouseUp(button); });
            return true;
        } else if (Event->type() == QEvent::MouseMove) {
            // Unlike the release, the move is not consumed, so the list still gets it.
            const QPoint pos = static_cast<QMouseEvent*>(Event)->globalPosition().toPoint();
            Guarded([&] { ListBox1MouseMove(pos); });
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

// A right click asks for a new entry, wherever it lands; a left click deletes the entry that its
// press selected.
void TForm2::ListBox1MouseUp(Qt::MouseButton Button) {
    if (Button == Qt::RightButton) {
        AddCopyRecipient();
    } else if (Button == Qt::LeftButton) {
        const QList<QListWidgetItem*> selected = ui->ListBox1->selectedItems();
        if (!selected.isEmpty()) {
            DeleteCopyRecipient(selected.first());
            // Removing an entry can make a neighbour current or selected. Both states are cleared,
            // so the next click on the empty part of the list finds nothing to delete.
            ui->ListBox1->clearSelection();
            ui->ListBox1->setCurrentRow(-1);
        }
    }
}

void TForm2::AddCopyRecipient() {
    const std::optional<QString> text = CurrentDialogs().InputCompleted(
        this, QStringLiteral("Új címzett:"), QString(), QString(), KnownAddresses());
    // A cancelled question gives no value and an empty answer adds nothing. The address is not
    // checked here; AddressesValid does that when sending.
    if (text && !text->isEmpty()) {
        ui->ListBox1->addItem(*text);
        // Where a keyboard user goes on from.
        ui->ListBox1->setCurrentRow(ui->ListBox1->count() - 1, QItemSelectionModel::NoUpdate);
    }
}

// takeItem only detaches the entry and leaves its ownership to the caller, hence the delete. A
// null Item, as the Delete key passes when no entry is current, does nothing.
void TForm2::DeleteCopyRecipient(QListWidgetItem* Item) {
    if (Item)
        delete ui->ListBox1->takeItem(ui->ListBox1->row(Item));
}

void TForm2::ListBox1MouseMove(const QPoint& GlobalPos) {
    ApplyProgramHintSettings();
    QToolTip::showText(GlobalPos, ui->ListBox1->toolTip(), ui->ListBox1, QRect(), 100000);
}

void TForm2::SpeedButton3Click() {
    const QString file = ui->FileListBox1->FileName();
    if (file.isEmpty()) {
        // Nothing chosen: the picker stays usable, and the user learns why nothing happened.
        CurrentDialogs().Message(this, FromCodePage(Application->Title),
                                 QStringLiteral("Nincs kijelölt fájl: válasszon egyet a fájllistából!"),
                                 TMsgIcon::Information);
        ui->FileListBox1->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The path is kept in the program's code page, as the message wants it, while the label shows
    // the original text.
    AttachmentPath = ToCodePage(file);
    ui->label4->setText(QStringLiteral("Csatolt: ") + file);
    EnablePicker(false);
}

// An empty Path means no attachment: the picker then stays on and the remove button off.
void TForm2::Attach(const QString& Path) {
    AttachmentPath = ToCodePage(Path);
    ui->label4->setText(QStringLiteral("Csatolt: ") + Path);
    EnablePicker(Path.isEmpty());
}

void TForm2::RemoveAttachmentButtonClick() {
    AttachmentPath.clear();
    ui->label4->setText(QStringLiteral("Csatolt: "));
    EnablePicker(true);
    ui->FileListBox1->setFocus(Qt::OtherFocusReason);
}

// The picker and the remove button are never on together. While a file is attached no other can be
// picked, which keeps the attachment to a single one.
void TForm2::EnablePicker(bool On) {
    ui->FileListBox1->setEnabled(On);
    ui->DirectoryListBox1->setEnabled(On);
    ui->DriveComboBox1->setEnabled(On);
    ui->RemoveAttachmentButton->setEnabled(!On);
}

// Copies the window into the SMTP component's message. The sender is not set here: it belongs to
// the account that HandTo passed on. AddressesValid reads the result, so this has to run first.
void TForm2::FillPostMessage() {
    TPostMessage& message = ZenkSMTP1->PostMessage();
    // Filled afresh from the window at every press, so a retry doubles nothing.
    message.ToAddress().Clear();
    message.ToCarbonCopy().Clear();
    message.Body().Clear();
    message.Attachments().Clear();

    message.ToAddress().Add(ToCodePage(ui->Edit2->text()));
    message.Subject = ToCodePage(ui->Edit1->text());
    message.Date = MailDateNow();
    message.InReplyTo = InReplyTo;
    message.References = References;
    for (int i = 0; i < ui->ListBox1->count(); ++i)
        message.ToCarbonCopy().Add(ToCodePage(ui->ListBox1->item(i)->text()));
    // Splitting an empty string would give one empty line, so an empty text is left out and the
    // body has no lines. "a\n\nb" gives three lines, the middle one empty.
    const QString text = ui->Memo1->toPlainText();
    if (!text.isEmpty())
        for (const QString& line : text.split(u'\n'))
            message.Body().Add(ToCodePage(line));
    if (!AttachmentPath.empty())
        message.Attachments().Add(AttachmentPath);

    ZenkSMTP1->TimeOut = SendTimeOut;
}

// Checks the sender, the To entry and the copies in the filled message, not in the fields. The
// first bad entry is shown and ends the check, so several bad ones appear one press at a time.
bool TForm2::AddressesValid() {
    const TPostMessage& message = ZenkSMTP1->PostMessage();
    std::vector<std::string> entries{message.FromAddress};
    for (const TStringList* list : {&message.ToAddress(), &message.ToCarbonCopy()})
        for (const std::string& entry : *list)
            // An empty recipient field names nobody; the component says what is missing.
            if (entry.find_first_not_of(" \t") != std::string::npos)
                entries.push_back(entry);
    for (const std::string& entry : entries)
        if (!MailAddressOf(entry)) {
            CurrentDialogs().Message(this, FromCodePage(Application->Title),
                                     QStringLiteral("Érvénytelen cím: %1").arg(FromCodePage(entry)),
                                     TMsgIcon::Error);
            return false;
        }
    return true;
}

// Switches between writing (On) and sending. While sending, the fields are off and the status
// panel and the abort button lie on top.
void TForm2::SetComposing(bool On) {
    // The focus waits on the abort button while the fields are off, then goes back.
    if (!On)
        FFocusBeforeSend = focusWidget();
    // The focus was noted above because disabling a panel takes the focus away from a field inside
    // it.
    ui->Panel1->setEnabled(On);
    ui->Panel2->setEnabled(On);
    ui->Memo1->setEnabled(On);
    ui->Panel3->setVisible(!On);
    ui->AbortButton->setVisible(!On);
    if (!On) {
        ui->Panel3->raise();
        ui->AbortButton->raise();
        // Needs the button to be visible already, so it comes after setVisible.
        ui->AbortButton->setFocus(Qt::OtherFocusReason);
    } else if (FFocusBeforeSend && FFocusBeforeSend->isEnabled() && FFocusBeforeSend->isVisible()) {
        // The old field gets the focus back only if it still exists and can take it.
        FFocusBeforeSend->setFocus(Qt::OtherFocusReason);
    }
}

void TForm2::EndFailedSend() {
    FSending = false;
    SetComposing(true);
}

// False means that the user cancelled the question, and the send is dropped. Without a user name
// there is no login, so an empty password is right and nothing is asked.
bool TForm2::ProvidePassword() {
    ZenkSMTP1->Password.clear();
    if (ZenkSMTP1->UserName.empty())
        return true;
    // The lambda runs only if PasswordFor has to ask; it may return another user name than the one
    // given.
    const std::optional<TLoginAnswer> login = FSession.Passwords().PasswordFor(
        ZenkSMTP1->UserName, ZenkSMTP1->Host,
        [this](const std::string& UserName) { return AskPassword(this, ZenkSMTP1->Host, UserName); });
    if (!login)
        return false;
    // A user name corrected at the question holds for this window's sends.
    ZenkSMTP1->UserName = login->UserName;
    ZenkSMTP1->Password = login->Password;
    return true;
}

// The whole send, in a fixed order: lock the window, fill and check, prepare the copy, send, save
// the copy, report, then unlock. A cancelled or failed step before SendMail unlocks the window and
// leaves its contents as they were.
void TForm2::SpeedButton1Click() {
    // The window goes on handling events during a send, as the abort button needs, so a second
    // press can arrive here.
    if (FSending)
        return;
    FSending = true;
    FAbortRequested = false;
    SetComposing(false);
    try {
        FillPostMessage();
        if (!AddressesValid() || !ProvidePassword()) {
            EndFailedSend();
            return;
        }
    } catch (...) {
        // Without this an exception would leave FSending set, and the window could be neither used
        // nor closed.
        EndFailedSend();
        throw;
    }

    // Has to come before SendMail, since it gives the component the stream that the message is
    // copied to. Problems found here are kept and shown only after the mail has gone.
    PrepareSentCopy();
    const TSendOutcome outcome = SendMail(*ZenkSMTP1);
    // The component keeps neither the password nor the stream pointer after the send; the stream
    // itself is freed further down.
    ZenkSMTP1->Password.clear();
    ZenkSMTP1->MessageCopy = nullptr;
    // Read before the copy starts, because the abort button sets the same flag while the copy is
    // being saved. Stopping the copy thus does not hide a failure of the send.
    const bool sendAborted = FAbortRequested;
    std::optional<QString> copyProblem;
    if (outcome.Delivered) {
        // A failure to write the address book is reported but does not stop the copy. This also
        // comes before ShowRefusedRecipients, which removes the entries it reads from the fields.
        Guarded([&] { RememberReached(outcome); });
        // Whatever else the send met, the server has the mail: so has the Sent folder.
        try {
            copyProblem = SaveSentCopy();
        } catch (...) {
            // The exception may have come while FCopying was set; left on, it would send the next
            // abort to the IMAP component.
            FCopying = false;
            copyProblem = SentCopyFailureReason(std::current_exception());
        }
    }
    // The stream is closed before the temporary file behind it is removed.
    FSentCopy.reset();
    FSentSpool.reset();
    if (!outcome.Refused.empty())
        ShowRefusedRecipients(outcome);
    // A send the user stopped needs no report: the window is back with everything in it.
    if (outcome.Failure && !sendAborted)
        ReportFailure(outcome);
    if (copyProblem)
        ShowSentCopyProblem(*copyProblem);
    // Some recipients still lack the mail or something went wrong, so the window stays open with
    // FSent unset, ready for another try.
    if (outcome.Failure || !outcome.Refused.empty()) {
        EndFailedSend();
        return;
    }
    if (!ZenkSMTP1->IsConnected()) {
        // Must be off before close(), as closeEvent refuses to close while it is set.
        FSending = false;
        SetComposing(true);
        // A sent draft is done with.
        if (outcome.Delivered) {
            // Set before close(), so that closeEvent does not ask about saving a mail that has
            // gone out.
            FSent = true;
            TDrafts::Remove(FDraftFile);
            emit MailSent(ui->Edit2->text());
        }
        close();
    }
}

// Lists each refused entry with the server's reply. If nobody got the mail the fields stay as they
// are; otherwise they are cut down to the refused entries.
void TForm2::ShowRefusedRecipients(const TSendOutcome& Outcome) {
    QString list;
    for (const TRefusedRecipient& refused : Outcome.Refused)
        list += FromCodePage(refused.Entry) + " \u2013 " + PrintableText(FromCodePage(refused.Reply)) + "\n";
    if (!Outcome.Delivered) {
        CurrentDialogs().Message(this, FromCodePage(Application->Title),
                                 QStringLiteral("A szerver ezeket a címzetteket nem fogadta el:\n\n") + list,
                                 TMsgIcon::Warning);
        return;
    }
    // The others have the mail: only the refused entries stay, so that sending again after a
    // correction reaches nobody twice.
    QStringList refusedCopies;
    bool toRefused = false;
    for (const TRefusedRecipient& refused : Outcome.Refused) {
        // The refused entry is in the program's code page, so the field's text is converted before
        // comparing.
        if (refused.Entry == ToCodePage(ui->Edit2->text()))
            toRefused = true;
        else
            refusedCopies << FromCodePage(refused.Entry);
    }
    if (!toRefused)
        ui->Edit2->clear();
    // Goes from the end, as taking an entry out shifts the rows after it. removeOne uses up one
    // refusal per row: with the same address listed twice and refused once, the later row stays
    // and the earlier one goes.
    for (int i = ui->ListBox1->count() - 1; i >= 0; --i)
        if (!refusedCopies.removeOne(ui->ListBox1->item(i)->text()))
            delete ui->ListBox1->takeItem(i);
    CurrentDialogs().Message(
        this, FromCodePage(Application->Title),
        QStringLiteral("A levelet a többi címzett megkapta, de a szerver ezeket a "
                       "címzetteket nem fogadta el:\n\n") +
            list + QStringLiteral("\nAz ablakban csak ők maradtak: javítás után újra elküldheti."),
        TMsgIcon::Warning);
}

// Chooses one of three reports: a plain message when connecting failed, advice with the server's
// text when the failure has advice, and the default error report for the rest.
void TForm2::ReportFailure(const TSendOutcome& Outcome) {
    const TSendFailure failure = DescribeFailure(Outcome.Failure);
    // Uses the component's user name and host, the pair that ProvidePassword asked with, so the
    // right password is meant.
    if (ForgetsPassword(failure))
        FSession.Passwords().Refused(ZenkSMTP1->UserName, ZenkSMTP1->Host);
    const QString advice = SendFailureAdvice(failure);
    const QString detail = PrintableText(FromCodePage(failure.Text), true).trimmed();
    if (Outcome.FailedStep == TSendStep::Connect) {
        QString text = QStringLiteral("Nem lehet csatlakozni a szerverhez!");
        if (!advice.isEmpty())
            text += QStringLiteral("\n\n") + advice + QStringLiteral("\n") + detail;
        ShowPlainMessage(text);
    } else if (!advice.isEmpty()) {
        CurrentDialogs().Message(this, FromCodePage(Application->Title),
                                 advice + QStringLiteral("\n\n") + detail, TMsgIcon::Error);
    } else {
        // The default error report, with the server's text made printable; a line end at its end
        // stays, so the report adds no full stop after a reply line.
        const bool lineEnd = !failure.Text.empty() && failure.Text.back() == '\n';
        const std::string shown = PrintableText(failure.Text, true) + (lineEnd ? "\r\n" : "");
        // Thrown only to be caught by Guarded, which shows its usual report; it does not leave
        // this method.
        Guarded([&] { throw Exception(shown); });
    }
}

// Sets a flag and stops the component at work. The sending code sees the result when its blocked
// call returns, and does the tidying up itself.
void TForm2::AbortButtonClick() {
    if (!FSending)
        return;
    FAbortRequested = true;
    if (FCopying)
        ZenkIMAP1->Abort();
    else
        ZenkSMTP1->Abort();
}

// Leaves one of three states for SaveSentCopy: a problem text, nothing at all when no copy is
// wanted, or an account with an open stream. The old state is dropped first, so a retry starts
// afresh.
void TForm2::PrepareSentCopy() {
    FSentCopyAccount.reset();
    FSentCopyProblem.reset();
    FSentCopy.reset();
    FSentSpool.reset();
    TIncomingAccount incoming;
    try {
        // Read from the file at every send, so settings changed while the window was open count.
        ReadIncomingKeys(TIniFile(FSession.SettingsFile()), incoming);
    } catch (const std::exception& e) {
        FSentCopyProblem = QStringLiteral("a beállítások nem olvashatók (%1)")
                               .arg(PrintableText(QString::fromLocal8Bit(e.what())).trimmed());
        return;
    }
    if (!KeepsSentCopies(incoming))
        return;
    // A copy of the account as it was when the send began; the saving afterwards works from this,
    // not from the file.
    FSentCopyAccount = incoming;
    // Private (0600) and removed with the window or after the copy; the mail never sits in memory whole.
    FSentSpool = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/web-elkuldott-XXXXXX"));
    try {
        if (!FSentSpool->open())
            throw EFCreateError::ForFile(ToCodePage(FSentSpool->fileTemplate()));
        // Opened by name a second time, because the component writes to a TStream. The
        // QTemporaryFile stays alive beside it, as destroying it removes the file.
        FSentCopy = std::make_unique<TFileStream>(ToCodePage(FSentSpool->fileName()), fmOpenReadWrite);
    } catch (...) {
        FSentSpool.reset();
        FSentCopyProblem = SentCopyFailureReason(std::current_exception());
        return;
    }
    // A plain pointer: FSentCopy has to outlive the send, and SpeedButton1Click clears the pointer
    // before freeing the stream.
    ZenkSMTP1->MessageCopy = FSentCopy.get();
}

// Returns nothing when the copy was saved or none was wanted, else the reason to show. Called only
// after delivery, so no outcome here changes the fact that the mail went out.
std::optional<QString> TForm2::SaveSentCopy() {
    if (FSentCopyProblem)
        return FSentCopyProblem;
    if (!FSentCopyAccount || !FSentCopy)
        return std::nullopt;
    // The mail went out but its copy could not be written in full, so an incomplete file is not
    // uploaded.
    if (ZenkSMTP1->MessageCopyFailure)
        return SentCopyFailureReason(ZenkSMTP1->MessageCopyFailure);
    const TIncomingAccount& incoming = *FSentCopyAccount;
    const std::string& host = incoming.Server.Host;
    // The same prefix goes to PasswordFor and to Refused, so both mean the same stored password.
    const std::string prefix = IncomingPasswordPrefix(incoming);
    // The reader's password for this account: the run's, the secret store's, else asked for.
    TLoginAnswer login;
    if (!incoming.Server.LoginName.empty()) {
        // Asked in words of its own: the outgoing server may have the same name and user.
        const auto ask = [this, &host](const std::string& UserName) -> std::optional<TLoginAnswer> {
            const std::optional<TLogin> typed = CurrentDialogs().Login(
                this, QStringLiteral("Bejelentkezés"),
                QStringLiteral("Jelszó a bejövő levelek kiszolgálójához (%1), az elküldött levél mentéséhez:")
                    .arg(PrintableText(FromCodePage(host))),
                FromCodePage(UserName));
            if (!typed)
                return std::nullopt;
            return TLoginAnswer{ToCodePage(typed->User), ToCodePage(typed->Password)};
        };
        const std::optional<TLoginAnswer> known =
            FSession.Passwords().PasswordFor(incoming.Server.LoginName, host, ask, prefix);
        // A cancelled question is reported as a reason, because the user would otherwise believe
        // that the copy exists.
        if (!known)
            return QStringLiteral("a bejövő levelek kiszolgálójához nem adott meg jelszót");
        login = *known;
    }
    const QString status = ui->Panel3->text();
    ui->Panel3->setText(QStringLiteral("Másolat az Elküldött mappába..."));
    // From here until it is cleared, the abort button stops the IMAP component.
    FCopying = true;
    std::exception_ptr failure;
    // The exception is kept instead of handled here, so the flag and the panel's text are put back
    // on both paths.
    try {
        ::SaveSentCopy(*ZenkIMAP1, incoming, login.UserName, login.Password, *FSentCopy);
    } catch (...) {
        failure = std::current_exception();
    }
    FCopying = false;
    ui->Panel3->setText(status);
    if (!failure)
        return std::nullopt;
    // Names the user that was really tried, which may have been corrected at the question.
    if (IsLoginRefusal(failure))
        FSession.Passwords().Refused(login.UserName, host, prefix);
    return SentCopyFailureReason(failure);
}

void TForm2::ShowSentCopyProblem(const QString& Reason) {
    CurrentDialogs().Message(this, FromCodePage(Application->Title), SentCopyFailureText(Reason),
                             TMsgIcon::Warning);
}

void TForm2::SettingsButtonClick() {
    TMailSettingsForm* settings = ShowMailSettings(this, FSession);
    // The SMTP component holds its own account data, so accepted settings must be handed over
    // again to count for this window.
    connect(settings, &QDialog::accepted, this,
            [this] { Guarded([this] { FSession.Account.HandTo(*ZenkSMTP1); }); });
    // Closed by keys, the settings give the keyboard back to this window.
    connect(settings, &QDialog::finished, this, [this] { ActivateNewWindow(this); });
}

// Only one address fits the To field, so the rest go to the copy list: To "a, b" with Cc "c" puts
// a in the field and b and c in the list. Entries already in the list stay.
void TForm2::FillFrom(const TMailtoLink& Link) {
    if (!Link.To.isEmpty())
        ui->Edit2->setText(Link.To.first());
    for (const QString& copy : Link.To.mid(1) + Link.Cc)
        ui->ListBox1->addItem(copy);
    ui->Edit1->setText(Link.Subject);
    if (!Link.Body.isEmpty())
        ui->Memo1->setPlainText(Link.Body);
}

// The text can come from the server, so it is made printable before it is shown.
void TForm2::ZenkSMTP1Status(TObject*, const std::string& Status) {
    ui->Panel3->setText(PrintableText(FromCodePage(Status)));
}

// ---- drafts, spelling, addresses ----

void TForm2::AddWritingTools() {
    TSpellChecker& checker = TSpellChecker::Program();
    TSpelling::Attach(ui->Edit1, checker);
    TSpelling::Attach(ui->Memo1, checker);

    // The offered addresses are a snapshot taken when the window opens. The model and the
    // completer belong to the window and go with it.
    auto* completer = new QCompleter(new QStringListModel(KnownAddresses(), this), this);
    completer->setObjectName(QStringLiteral("RecipientCompleter"));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    ui->Edit2->setCompleter(completer);
    // Installed after the completer's own filter, so it sees the pop-up's keys first.
    completer->popup()->installEventFilter(this);
    // Not through ui: focus also changes while the window is being destroyed, after ui is gone.
    const QPointer<QLineEdit> recipient = ui->Edit2;
    const QPointer<QCompleter> guarded = completer;
    // Hides the pop-up when the focus leaves the recipient field for anything but the pop-up. The
    // QPointers turn null when their objects are destroyed, so a late focus change does nothing.
    connect(qApp, &QApplication::focusChanged, this, [recipient, guarded](QWidget* Old, QWidget* Now) {
        if (recipient && guarded && Old == recipient && Now != guarded->popup())
            guarded->popup()->hide();
    });
}

// Decides on a key that reached the completer's pop-up: Delete forgets the highlighted address, a
// command key closes the pop-up, and a key meant for another widget is passed there. True means
// the key is used up.
bool TForm2::CompletionPopupKey(QKeyEvent* Key) {
    QCompleter* completer = ui->Edit2->completer();
    QAbstractItemView* popup = completer->popup();
    if (Key->key() == Qt::Key_Delete && Key->modifiers() == Qt::NoModifier) {
        const QModelIndex current = popup->currentIndex();
        if (!current.isValid())
            return false;
        // Copied out now, since replacing the model's list below makes the index invalid.
        const QString address = current.data().toString();
        // The highlighted line stands in the field while it is highlighted; what was typed
        // comes back instead of the forgotten address.
        const QString typed = completer->completionPrefix();
        TRecipientBook::Program().Remove(address);
        auto* model = static_cast<QStringListModel*>(completer->model());
        QStringList addresses = model->stringList();
        addresses.removeAll(address);
        model->setStringList(addresses);
        if (ui->Edit2->text() == address)
            ui->Edit2->setText(typed);
        // Set again so that the completer matches the typed text against the shortened list; with
        // no match left the pop-up has nothing to show.
        completer->setCompletionPrefix(typed);
        if (completer->completionCount() == 0)
            popup->hide();
        return true;
    }
    // A key with Alt or Ctrl is a command (Alt+T goes to the subject): the pop-up closes first, and
    // the key goes on as if it had never been open.
    const bool command = Key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier);
    QWidget* focus = QApplication::focusWidget();
    // Ordinary typing stays with the completer while the field or the pop-up has the focus, or
    // when no widget of the program has it.
    if (!command && (focus == ui->Edit2 || focus == popup || !focus))
        return false;
    popup->hide();
    if (command)
        return false;
    // The keyboard went elsewhere while the pop-up was open: the key belongs there.
    QKeyEvent copy(Key->type(), Key->key(), Key->modifiers(), Key->text(), Key->isAutoRepeat(), Key->count());
    // The original event belongs to the pop-up, so the focused widget gets a copy, and true keeps
    // the pop-up from using the key as well.
    QCoreApplication::sendEvent(focus, &copy);
    return true;
}

// Adds everyone the server did not refuse to the address book. It reads the fields, so they must
// still hold what was sent.
void TForm2::RememberReached(const TSendOutcome& Outcome) {
    QStringList reached;
    const auto refused = [&](const QString& Entry) {
        return std::any_of(Outcome.Refused.begin(), Outcome.Refused.end(),
                           [&](const TRefusedRecipient& R) { return R.Entry == ToCodePage(Entry); });
    };
    const QString to = ui->Edit2->text();
    if (!refused(to))
        reached << to;
    for (int i = 0; i < ui->ListBox1->count(); ++i)
        if (!refused(ui->ListBox1->item(i)->text()))
            reached << ui->ListBox1->item(i)->text();
    TRecipientBook::Program().Add(reached);
}

// A snapshot of the fields; saving and the test for unsaved changes both use it, so a new field
// has to be added here and in LoadDraft.
TDraft TForm2::CurrentDraft() const {
    TDraft draft;
    draft.To = ui->Edit2->text();
    draft.Subject = ui->Edit1->text();
    for (int i = 0; i < ui->ListBox1->count(); ++i)
        draft.Copies << ui->ListBox1->item(i)->text();
    draft.Body = ui->Memo1->toPlainText();
    draft.Attachment = FromCodePage(AttachmentPath);
    return draft;
}

// An empty window never counts as unsent work, and neither does one equal to the last saved or
// loaded state.
bool TForm2::HasUnsentText() const {
    const TDraft now = CurrentDraft();
    return !now.IsEmpty() && now != FSavedDraft;
}

void TForm2::LoadDraft(const QString& Path) {
    const TDraft draft = TDrafts::Load(Path);
    ui->Edit2->setText(draft.To);
    ui->Edit1->setText(draft.Subject);
    // Loading replaces the copy list, while FillFrom adds to it.
    ui->ListBox1->clear();
    ui->ListBox1->addItems(draft.Copies);
    ui->Memo1->setPlainText(draft.Body);
    AttachmentPath = ToCodePage(draft.Attachment);
    if (!draft.Attachment.isEmpty() && TDrafts::AttachmentOutsideHome(draft.Attachment))
        CurrentDialogs().Message(this, FromCodePage(Application->Title),
                                 TDrafts::AttachmentWarning(SingleLineText(draft.Attachment)),
                                 TMsgIcon::Warning);
    ui->label4->setText(QStringLiteral("Csatolt: ") + draft.Attachment);
    EnablePicker(draft.Attachment.isEmpty());
    FDraftFile = Path;
    // Taken from the window and not from the loaded draft, as a field may hold text in another
    // form: a text edit gives "\r\n" back as "\n". Otherwise an untouched draft could count as
    // changed.
    FSavedDraft = CurrentDraft();
}

void TForm2::SaveDraft() {
    const TDraft draft = CurrentDraft();
    // Save gets the present file and returns the one to use from now on. If it throws, FSavedDraft
    // stays as it was and the text still counts as unsaved.
    FDraftFile = TDrafts::Save(draft, FDraftFile);
    FSavedDraft = draft;
}

// True means that the window may close. Cancel gives false; No lets the text go without touching a
// draft saved earlier.
bool TForm2::QueryEnd() {
    if (FSending || FSent || !HasUnsentText())
        return true;
    switch (AskToKeepWork(this, FromCodePage(Application->Title),
                          QStringLiteral("A levél nincs elküldve. Menti piszkozatként?"))) {
    case TAnswer::Yes:
        // An exception from here skips the return, so closeEvent does not get the consent and
        // keeps the window open.
        SaveDraft();
        return true;
    case TAnswer::No:
        return true;
    case TAnswer::Cancel:
        break;
    }
    return false;
}

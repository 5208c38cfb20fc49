/*
 * Runs the mail window over an IMAP or POP3 account, showing cached folders and messages before
 * the server answers. IMAP work goes through Network into a queue that RunQueue empties one item
 * at a time; between runs EnterIdle leaves the connection listening, and news returns through
 * PostWake and IdleWake as a queued sync. FFolder and FShownUid hold the user's current choice,
 * which can change while work waits, so queued work often compares them with its own copies.
 * Changes go to the server first, then to the cache, then to the list. Start comes first, and the
 * IMAP operations need Connect to have succeeded.
 */
#include "reader/ReaderForm.h"

#include "imap/Zenkimap.h"
#include "mail/MailSession.h"
#include "mail/MailSettings.h"
#include "mail/Unit2.h"
#include "mailstore/MailStore.h"
#include "mime/MailMessage.h"
#include "net/SockErrors.h"
#include "platform/core/IniFile.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/Runtime.h"
#include "platform/core/StateFiles.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "pop3/Pop3Maildir.h"
#include "pop3/Zenkpop3.h"
#include "reader/Attachments.h"
#include "reader/FolderSync.h"
#include "reader/MailNotice.h"
#include "reader/MessageHtml.h"
#include "reader/MessageListModel.h"
#include "reader/Pop3Inbox.h"
#include "reader/ReplyRules.h"
#include "ui_ReaderForm.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWebEngineView>

namespace {

using TColumn = TMessageListModel::TColumn;
constexpr TColumn ColSender = TMessageListModel::ColSender;
constexpr TColumn ColSubject = TMessageListModel::ColSubject;
constexpr TColumn ColDate = TMessageListModel::ColDate;
constexpr TColumn ColSize = TMessageListModel::ColSize;
// Data roles of a folder item: the server's raw name, which is also the key in FFolderItems, the
// unread count and the special use. Qt::UserRole + 3, written out where it is used, holds the
// readable name, so a new role needs another number.
const int RawNameRole = Qt::UserRole;
const int UnseenRole = Qt::UserRole + 1;
const int SpecialRole = Qt::UserRole + 2;
const char* const SendersFile = "kulso_tartalom.list";

// Replaces control and format characters with U+FFFD. Text from a mail or a server could otherwise
// turn the reading direction around or, with a line break, add a forged line to the header shown
// above the message.
QString Printable(QString Text) {
    for (QChar& c : Text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar(0xFFFD);
    return Text;
}

// The real address is added before the cleaning, so the name and the address both pass through
// Printable. An empty list gives an empty string.
QString AddressLine(const std::vector<TMailAddress>& List) {
    QStringList out;
    for (const TMailAddress& a : List) {
        QString one = QString::fromStdString(a.Display());
        // A name that could pass for another sender: its bare address beside it, plainly.
        if (a.NameMisleads)
            one = QStringLiteral("%1 [valódi cím: %2]").arg(one, QString::fromStdString(a.Address));
        out << Printable(one);
    }
    return out.join(QStringLiteral(", "));
}

// Compares whole words without regard to case: in "\Seen \Flagged" the flag "\seen" is found, but
// "\See" is not.
bool HasFlag(const QString& Flags, const QString& Flag) {
    return Flags.split(u' ', Qt::SkipEmptyParts).contains(Flag, Qt::CaseInsensitive);
}

// A function because the text is used twice: Network shows it, and the timer in the constructor
// compares the status line with it to see whether it is still there.
QString EngineBusyText() {
    return QStringLiteral(
        "Várakozás: egy másik ablak hálózati művelete (például egy levél küldése) még tart...");
}

} // namespace

// The inbox is known by its name in any case, the other special folders by their use, which wins
// over the name: a folder called "Sent Items" with the use "\Sent" is titled "Elküldött". Anything
// else keeps its own name, cleaned for display.
QString TReaderForm::FolderTitle(const QString& Name, const QString& SpecialUse) {
    if (Name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Beérkezett levelek");
    static const QHash<QString, QString> titles{
        {"\\sent", "Elküldött"}, {"\\drafts", "Piszkozatok"}, {"\\trash", "Kuka"}, {"\\junk", "Levélszemét"}};
    return titles.value(SpecialUse.toLower(), Printable(Name));
}

TReaderForm::TReaderForm(const TReaderAccount& Account, QWidget* Parent, TMailSession* Session)
    : QMainWindow(Parent), ui(std::make_unique<Ui::TReaderForm>()), FAccount(Account) {
    // A caller's session is borrowed and must outlive this window; without one the window makes
    // and owns its own. FSession points to the one in use either way.
    if (!Session) {
        FOwnSession = std::make_unique<TMailSession>();
        Session = FOwnSession.get();
    }
    FSession = Session;
    BuildWindow();
    BuildMenus();
    // Only set up here. Start sets it going after the first connection attempt, so a window
    // without an account doesn't poll.
    FPollTimer = new QTimer(this);
    connect(FPollTimer, &QTimer::timeout, this, [this] { Guarded([this] { IdleTick(); }); });
    // Looks every 100 ms whether the other window's operation has ended, then runs the work that
    // Network left in the queue. Network starts it and it stops itself.
    FEngineFreeTimer = new QTimer(this);
    FEngineFreeTimer->setInterval(100);
    connect(FEngineFreeTimer, &QTimer::timeout, this, [this] {
        if (TWirelet::InsideWait())
            return;
        FEngineFreeTimer->stop();
        if (!FBusy && !FQueue.empty())
            Guarded([this] { RunQueue(); });
        // Checked after the queue has run: if the work wrote a newer status, that one stays, and
        // only the waiting text is replaced.
        if (StatusLabel->text() == EngineBusyText())
            SetStatus(FOnline ? QStringLiteral("Kapcsolódva: %1").arg(QString::fromStdString(FAccount.Host))
                              : QStringLiteral("Nincs kapcsolat"));
    });
    FRenewTimer = new QTimer(this);
    // Fires once for each IDLE: EnterIdle starts it and LeaveIdle stops it. Its handler queues
    // empty work, because RunQueue ends the IDLE before any work and begins a new one after it.
    FRenewTimer->setSingleShot(true);
    connect(FRenewTimer, &QTimer::timeout, this, [this] {
        // A new IDLE: the old one ends (DONE) and the queue's end starts the next.
        if (FImap && FImap->Idling() && !FBusy && TWirelet::InsideWait())
            FRenewTimer->start(1000);
        else if (FImap && FImap->Idling() && !FBusy)
            Guarded([this] { Network([] {}, true); });
    });
    // One address on a line; blank lines are skipped and the rest is lowered in case, as ShowBody
    // compares it. If the file can't be opened, no sender is remembered and remote content waits
    // for the user.
    const std::string senders = StateFilePath(SendersFile, TStateKind::Data);
    QFile file(QString::fromStdString(senders));
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                FAllowedSenders.insert(QString::fromUtf8(line.trimmed()).toLower());
}

TReaderForm::~TReaderForm() {
    // The composers go first, while FSession and this object still exist: they were built on the
    // session, and the destroyed signal of a forward's composer runs a handler here that removes
    // its temporary folder. A composer already closed has left a null QPointer, and deleting null
    // does nothing.
    for (const QPointer<TForm2>& composer : std::as_const(FComposers))
        delete composer;
    FQueue.clear();
    if (FImap)
        FImap->Abort();
    if (FPop3Client)
        FPop3Client->Abort();
}

void TReaderForm::BuildWindow() {
    ui->setupUi(this);
    FolderTree = ui->FolderTree;
    SearchEdit = ui->SearchEdit;
    MessageList = ui->MessageList;
    HeaderLabel = ui->HeaderLabel;
    AttachmentList = ui->AttachmentList;
    SaveButton = ui->SaveButton;
    OpenButton = ui->OpenButton;
    MessageView = ui->MessageView;

    for (QToolButton* clear : SearchEdit->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("A keresett szöveg törlése"));
    // The model must be set before the connections below are made, because setModel gives the view
    // a new selection model and a connection to an earlier one would hear nothing.
    FList = new TMessageListModel(this);
    MessageList->setModel(FList);
    MessageList->setSortingEnabled(true);
    MessageList->sortByColumn(ColDate, Qt::DescendingOrder);
    MessageList->header()->setSectionResizeMode(ColSubject, QHeaderView::Stretch);
    MessageList->header()->setStretchLastSection(false);
    // Wide enough for a whole date, a size and a sender's name; the subject takes the rest.
    {
        const QFontMetrics metrics(MessageList->font());
        const int pad = 3 * metrics.averageCharWidth();
        // Day, month, hour and minute of this sample have two digits each, so the column is
        // measured with a long form of the user's own date format.
        const QString longestDate =
            QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59)), QLocale::ShortFormat);
        MessageList->header()->resizeSection(ColDate, metrics.horizontalAdvance(longestDate) + pad);
        MessageList->header()->resizeSection(ColSize,
                                             metrics.horizontalAdvance(QStringLiteral("1023 bájt")) + pad);
        MessageList->header()->resizeSection(ColSender, 24 * metrics.averageCharWidth());
    }
    ui->FolderSplitter->setStretchFactor(1, 1);
    ui->ReadSplitter->setStretchFactor(1, 2);
    for (QWidget* w : {static_cast<QWidget*>(AttachmentList), static_cast<QWidget*>(SaveButton),
                       static_cast<QWidget*>(OpenButton)})
        w->setVisible(false);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setAccessibleName(QStringLiteral("Kapcsolat állapota"));
    // Without this the label would guess the format, and server text that looks like HTML would be
    // drawn as markup.
    StatusLabel->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(StatusLabel, 1);
    SetStatus(QStringLiteral("Nincs kapcsolat"));

    // The folders take rows of the list dropped on them, and nothing else.
    FolderTree->viewport()->setAcceptDrops(true);
    // In a scrolling view the drag events arrive at the viewport and not at the tree, so
    // eventFilter watches the viewport.
    FolderTree->viewport()->installEventFilter(this);

    GuardedConnect(FolderTree, &QTreeWidget::itemActivated, this,
                   [this](QTreeWidgetItem* Item, int) { OpenFolder(Item->data(0, RawNameRole).toString()); });
    // Item is null when the tree loses its current item. The folder already open is left alone
    // here, while activating it, in the handler above, syncs it again.
    GuardedConnect(FolderTree, &QTreeWidget::currentItemChanged, this,
                   [this](QTreeWidgetItem* Item, QTreeWidgetItem*) {
                       if (Item && Item->data(0, RawNameRole).toString() != FFolder)
                           OpenFolder(Item->data(0, RawNameRole).toString());
                   });
    // FListChanging is set while the code itself fills the list or moves the selection. Without
    // that test a reload could open, and so mark as read, a message the user never chose.
    GuardedConnect(MessageList->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& Current, const QModelIndex&) {
                       if (FListChanging || !Current.isValid())
                           return;
                       if (const quint32 uid = FList->UidAt(Current.row()); uid != FShownUid)
                           OpenMessage(uid);
                   });
    // Enter in the list: the mail opened and the focus in its text, where the keys scroll it.
    GuardedConnect(MessageList, &QTreeView::activated, this, [this](const QModelIndex& Index) {
        if (!Index.isValid())
            return;
        if (const quint32 uid = FList->UidAt(Index.row()); uid != FShownUid)
            OpenMessage(uid);
        MessageView->WebView()->setFocus(Qt::OtherFocusReason);
    });
    GuardedConnect(SearchEdit, &QLineEdit::returnPressed, this, [this] { Search(SearchEdit->text()); });
    GuardedConnect(SaveButton, &QPushButton::clicked, this, [this] { SaveAttachment(); });
    GuardedConnect(OpenButton, &QPushButton::clicked, this, [this] { OpenAttachment(); });
    // The saved path belongs to the attachment selected before. Forgetting it keeps the open
    // button from opening that file under another attachment's name.
    GuardedConnect(AttachmentList, &QListWidget::currentRowChanged, this, [this] {
        FSavedAttachment.clear();
        OpenButton->setEnabled(false);
    });
    GuardedConnect(MessageView, &TMessageView::LinkActivated, this,
                   [this](const QUrl& Url) { HandleLink(Url); });
    GuardedConnect(MessageView, &TMessageView::AlwaysAllowSender, this, [this] {
        if (!FShown || FShown->From().empty())
            return;
        // Stored in lower case, the form in which ShowBody looks it up. The whole set is then
        // written again, sorted, so the file holds each address once.
        FAllowedSenders.insert(QString::fromStdString(FShown->From().front().Address).toLower());
        QStringList lines(FAllowedSenders.begin(), FAllowedSenders.end());
        lines.sort();
        SavePrivateFile(StateFilePath(SendersFile, TStateKind::Data),
                        (lines.join(u'\n') + u'\n').toStdString());
    });
}

void TReaderForm::BuildMenus() {
    const auto on = [this](QAction* Action, auto Handler) {
        GuardedConnect(Action, &QAction::triggered, this, Handler);
    };
    on(ui->Frissites1, [this] { Refresh(); });
    on(ui->Kilepes1, [this] { close(); });
    on(ui->Valasz1, [this] { Reply(int(TReplyKind::Reply)); });
    on(ui->Valaszmindenkinek1, [this] { Reply(int(TReplyKind::ReplyAll)); });
    on(ui->Tovabbitas1, [this] { Reply(int(TReplyKind::Forward)); });
    on(ui->Olvasottolvasatlan1, [this] { ToggleSeen(); });
    on(ui->Megjeloles1, [this] { ToggleFlagged(); });
    on(ui->Athelyezes1, [this] { MoveAsked(); });
    on(ui->Torles1, [this] { DeleteToTrash(); });
    on(ui->Veglegestorles1, [this] { DeleteForEver(); });
    // The group makes the three formats exclude each other: checking one unchecks the one before.
    auto* group = new QActionGroup(this);
    const std::pair<QAction*, TMessageFormat> formats[] = {
        {ui->EredetiHTML1, TMessageFormat::Original},
        {ui->EgyszerusitettHTML1, TMessageFormat::Simplified},
        {ui->Csakszoveg1, TMessageFormat::PlainText}};
    for (const auto& [action, format] : formats) {
        // Opening the message again redraws it in the new format. Setting the initial check mark
        // below doesn't come here, since setChecked doesn't emit triggered.
        on(action, [this, format = format] {
            Format = format;
            if (FShownUid)
                OpenMessage(FShownUid);
        });
        action->setChecked(format == Format);
        group->addAction(action);
    }
    on(ui->Keresesmenu1, [this] {
        SearchEdit->setFocus(Qt::ShortcutFocusReason);
        SearchEdit->selectAll();
    });
}

// Status text often carries host, folder or server text, so it is cleaned here, in the one place
// that writes the label.
void TReaderForm::SetStatus(const QString& Text) {
    StatusLabel->setText(Printable(Text));
}

// The count is read from the inbox's item and not from the open folder, so the title tells of the
// inbox whatever is shown. With 3 unread it is "Levelek (3)"; without an inbox item or unread mail
// it has no number.
void TReaderForm::UpdateTitle() {
    int unseen = 0;
    if (QTreeWidgetItem* inbox = FFolderItems.value(QStringLiteral("INBOX")))
        unseen = inbox->data(0, UnseenRole).toInt();
    setWindowTitle(unseen > 0 ? QStringLiteral("Levelek (%1)").arg(unseen) : QStringLiteral("Levelek"));
}

// StartPop3 returns true when it has taken the start over, and nothing below then runs. The
// function can run again: AskForAccount calls it once an account has been entered.
void TReaderForm::Start() {
    if (StartPop3())
        return;
    const std::string cache =
        FAccount.CacheFile.empty() ? TMailStore::PathFor(FAccount.Key()) : FAccount.CacheFile;
    FStore = std::make_unique<TMailStore>(cache);
    // The cache first: the window is usable before the server answers.
    ShowCachedFolders();
    if (!FAccount.Set()) {
        AskForAccount();
        return;
    }
    // The three steps are one piece of work, so a failed Connect skips the other two. OpenFolder
    // only queues its sync here, since RunQueue is busy, and the sync follows this work.
    Network([this] {
        Connect();
        ListFolders();
        OpenFolder(FFolder.isEmpty() ? QStringLiteral("INBOX") : FFolder);
    });
    FPollTimer->start(PollMs);
}

void TReaderForm::AskForAccount() {
    const QString howTo = QStringLiteral(
        "Nincs beállított fiók: a bejövő levelek kiszolgálóját a Levelezési beállításokban adhatja meg "
        "(a WEB Levelezés menüjében), majd indítsa újra a Leveleket.");
    SetStatus(howTo);
    TMailSettingsForm* settings = ShowMailSettings(this, *FSession);
    // A new account starts with the server mail is read from.
    if (auto* host = settings->findChild<QLineEdit*>(QStringLiteral("IncomingHostEdit")))
        host->setFocus(Qt::OtherFocusReason);
    // The settings window reports back later through this handler, by which time the reader may be
    // closing. If it was cancelled or still has no host, the hint stays and the window keeps its
    // old account.
    connect(settings, &QDialog::finished, this, [this, howTo](int Result) {
        if (FClosing)
            return;
        TReaderAccount account = ReadReaderAccount(FSession->SettingsFile());
        if (Result != QDialog::Accepted || !account.Set()) {
            SetStatus(howTo);
            return;
        }
        // What the window was given beyond the settings file (a cache, an authority) stays.
        account.CacheFile = FAccount.CacheFile;
        account.CAFile = FAccount.CAFile;
        account.TimeOut = FAccount.TimeOut;
        account.Maildir = FAccount.Maildir;
        // The password is looked up by an account name made from the incoming keys, so those keys
        // are read again in the form that function takes. Without a user name there is nothing to
        // look up.
        TIncomingAccount incoming;
        ReadIncomingKeys(TIniFile(FSession->SettingsFile()), incoming);
        if (!account.User.empty())
            account.Password = FSession->Passwords().Known(IncomingPasswordAccount(incoming)).Password;
        // Must come before Start, which takes the protocol, the cache and the server from
        // FAccount.
        FAccount = account;
        Guarded([this] { Start(); });
    });
}

bool TReaderForm::Idling() const {
    return FImap && FImap->Idling();
}

// The regular check, run by FPollTimer. An open inbox that is idling needs nothing; a folder that
// isn't idling gets a NOOP, and a sync if that brings news; with another folder open, the inbox's
// unread count is asked for as well. A tick that meets running work is dropped, not queued, so
// checks don't pile up.
void TReaderForm::IdleTick() {
    if (FPop3Inbox) {
        // Also after a failed check: each one is a connection of its own.
        if (!FBusy && !TWirelet::InsideWait())
            CheckPop3(true);
        return;
    }
    if (!FOnline || FBusy || FFolder.isEmpty() || !FImap || TWirelet::InsideWait())
        return;
    const bool inbox = FFolder == QLatin1String("INBOX");
    // Read before the work is queued: RunQueue ends the IDLE ahead of the work, so inside it
    // Idling() would be false even for a connection that had been listening.
    const bool idling = FImap->Idling();
    // IDLE tells of the open folder's news; the inbox's count is read when another is open.
    if (idling && inbox)
        return;
    Network(
        [this, idling, inbox] {
            if (!idling && FImap->Noop() > 0)
                SyncFolder(FFolder);
            if (QTreeWidgetItem* item = FFolderItems.value(QStringLiteral("INBOX")); item && !inbox) {
                item->setData(0, UnseenRole, int(FImap->Status("INBOX").Unseen));
                UpdateFolderItem(item);
            }
        },
        true);
}

// Checks again if there is a connection and builds a new one if not, keeping the open folder. For
// POP3 no connection is kept, so a refresh is simply another check.
void TReaderForm::Refresh() {
    if (FAccount.Protocol == "pop3" && FAccount.Set()) {
        // A start that failed (the local mail folder) is tried again.
        if (!FPop3Inbox)
            return Start();
        CheckPop3(false);
        return;
    }
    if (!FImap || !FOnline) {
        Network([this] {
            Connect();
            ListFolders();
            OpenFolder(FFolder.isEmpty() ? QStringLiteral("INBOX") : FFolder);
        });
        return;
    }
    // If the listing loses the connection, ReportFailure clears FOnline, and the OpenFolder below
    // then returns without asking the server for a sync.
    Network([this] { ListFolders(); });
    OpenFolder(FFolder);
}

// Makes a new client each time, so nothing of a broken connection is carried over. The handlers
// are set before FImap->Connect, which may already bring an alert. If that call throws, FOnline
// isn't set and the error goes to ReportFailure through the queue.
void TReaderForm::Connect() {
    SetStatus(QStringLiteral("Kapcsolódás: %1...").arg(QString::fromStdString(FAccount.Host)));
    FImap = std::make_unique<TZenkIMAP>();
    FImap->Host = FAccount.Host;
    FImap->Port = FAccount.Port;
    FImap->TimeOut = FAccount.TimeOut;
    // The cast relies on the account's numbers 0, 1 and 2 matching the order of TImapSecurity;
    // changing one side means changing the other.
    FImap->Security = static_cast<TImapSecurity>(FAccount.Security);
    FImap->UserName = FAccount.User;
    FImap->Password = FAccount.Password;
    FImap->CAFile = FAccount.CAFile;
    FImap->OnAlert = [this](TObject*, const std::string& Text) {
        CurrentDialogs().Message(this, QStringLiteral("Levelek"), QString::fromStdString(Text),
                                 TMsgIcon::Warning);
    };
    // The engine's notifications: the idle connection's news and the server's close.
    FImap->OnDataArrival = [this](TObject*) { PostWake(); };
    FImap->OnDisconnect = [this](TObject*) { PostWake(); };
    // A refusal holds for one connection: the new one may try IDLE again.
    FIdleRefused = false;
    FImap->Connect();
    FOnline = true;
    SetStatus(QStringLiteral("Kapcsolódva: %1").arg(QString::fromStdString(FAccount.Host)));
}

// Runs the work at once when nothing else is running, otherwise leaves it in the queue. A caller
// therefore can't count on the work being done on return, and the work must hold copies of what it
// needs, not references to the caller's locals. Quiet work reports its failure in the status line
// without a message box.
void TReaderForm::Network(std::function<void()> Work, bool Quiet) {
    FQueue.push_back({std::move(Work), Quiet});
    // Work asked for by running work, or by an event during its wait, is taken up by the RunQueue
    // already active. Starting a second one would mix two operations on one connection.
    if (FBusy)
        return;
    if (TWirelet::InsideWait()) {
        // Another window's operation (a composer sending) holds the engine: the work waits for
        // its end instead of failing as busy and dropping the connection.
        if (!FEngineFreeTimer->isActive()) {
            SetStatus(EngineBusyText());
            FEngineFreeTimer->start();
        }
        return;
    }
    RunQueue();
}

void TReaderForm::RunQueue() {
    FBusy = true;
    do {
        while (!FQueue.empty()) {
            // Moved out and taken off the queue before it runs, because the work may add to FQueue
            // and a lost connection clears it.
            TWork work = std::move(FQueue.front());
            FQueue.pop_front();
            try {
                // What the server told while idling is synced after this work.
                if (LeaveIdle() > 0)
                    QueueSync();
                work.Run();
            } catch (const std::exception& e) {
                // The loop goes on after a failure: a refused command doesn't hold back the work
                // behind it. A lost connection does, since ReportFailure then empties the queue.
                ReportFailure(e, work.Quiet);
            }
        }
        // Work queued while the IDLE began runs at once.
        EnterIdle();
    } while (!FQueue.empty());
    // Cleared before the signal, so that a slot of Idle calling Network gets its work run and not
    // just queued.
    FBusy = false;
    Q_EMIT Idle();
}

// Begins to listen if the connection is up, the server offers IDLE and hasn't refused it, and the
// folder selected on the server is the one shown. Without the last test the news could concern one
// folder while QueueSync updates another.
void TReaderForm::EnterIdle() {
    if (!FOnline || !FImap || FClosing || FIdleRefused || FImap->Idling() || !FImap->IsConnected() ||
        !FImap->HasCapability("IDLE") || FFolder.isEmpty() ||
        QString::fromStdString(FImap->Selected().RawName) != FFolder)
        return;
    try {
        // FBusy is still set here, so a sync asked for now is only queued; the outer loop of
        // RunQueue finds it, ends this IDLE, syncs and idles again.
        if (FImap->IdleBegin() > 0)
            QueueSync();
    } catch (const EImapError& e) {
        // A refusal leaves the connection usable, so it is remembered and not reported. Any other
        // failure goes to ReportFailure, quietly, because the user asked for nothing.
        if (e.Kind == EImapError::ikRefused || e.Kind == EImapError::ikBad) {
            FIdleRefused = true; // the minute's NOOP does its work
            return;
        }
        ReportFailure(e, true);
        return;
    } catch (const std::exception& e) {
        ReportFailure(e, true);
        return;
    }
    FRenewTimer->start(IdleRenewMs);
    // Bytes that came with the go-ahead raise no notification of their own.
    PostWake();
}

// Ends a running IDLE and returns how many changes the server told of, or 0 if none was running.
// RunQueue calls it ahead of each work item, because while idling the server takes no command but
// DONE. The timer stops first, as there is no IDLE left to renew.
std::size_t TReaderForm::LeaveIdle() {
    FRenewTimer->stop();
    if (!FImap || !FImap->Idling())
        return 0;
    return FImap->IdleEnd();
}

// Turns a burst of notifications into one wake-up: if three arrive before the event loop runs, the
// first posts the timer and the others find FWakePosted set.
void TReaderForm::PostWake() {
    if (FWakePosted)
        return;
    FWakePosted = true;
    // Out of the engine's notification: the reading below may wait for a response's rest.
    QTimer::singleShot(0, this, [this] {
        // Cleared before anything else, or the repeated PostWake below would return at once and
        // the news would wait for another notification.
        FWakePosted = false;
        // Inside another component's wait (a composer sending) the connection cannot be used.
        if (TWirelet::InsideWait()) {
            QTimer::singleShot(100, this, [this] { PostWake(); });
            return;
        }
        Guarded([this] { IdleWake(); });
    });
}

// Takes in what arrived while idling. With work running it does nothing, since RunQueue collects
// such news through LeaveIdle.
void TReaderForm::IdleWake() {
    if (FBusy || !FOnline || !FImap || FClosing)
        return;
    if (!FImap->IsConnected() && !FImap->Idling()) {
        // A close noticed between operations has thrown no exception, so one is made here; its
        // kind counts as a lost connection, and the window goes offline by the usual path.
        ReportFailure(EImapError(EImapError::ikClosed, "The server closed the connection"), true);
        return;
    }
    if (!FImap->Idling())
        return;
    std::size_t changes = 0;
    // Reading may wait for the rest of a response and let events in. With FBusy set, work they ask
    // for is queued and doesn't start on the connection being read.
    FBusy = true;
    try {
        changes = FImap->IdleTake();
    } catch (const std::exception& e) {
        // Given back on the failing path too; left set, it would make Network queue work without
        // ever running it.
        FBusy = false;
        ReportFailure(e, true);
        return;
    }
    FBusy = false;
    // News, or the server ended the IDLE itself: a sync, and the queue's end idles again.
    if (changes > 0 || !FImap->Idling())
        QueueSync();
}

// The folder is copied when the sync is asked for. If the user opens another one before its turn
// comes, SyncFolder sees the difference and returns.
void TReaderForm::QueueSync() {
    if (!FOnline || FFolder.isEmpty())
        return;
    const QString folder = FFolder;
    Network([this, folder] { SyncFolder(folder); }, true);
}

// Syncs one folder and puts the rows into the list as they come. The user can open another folder
// while the server is awaited, so FFolder is compared again at each step that touches the list.
void TReaderForm::SyncFolder(const QString& RawName) {
    if (FFolder != RawName)
        return; // another folder was chosen meanwhile
    SetStatus(QStringLiteral("Mappa frissítése: %1")
                  .arg(FFolderItems.value(RawName) ? FFolderItems.value(RawName)->text(0) : RawName));
    const std::string raw = RawName.toStdString();
    // Read before the sync changes it: its UidNext is the border between known and new mail. With
    // 120, a message with UID 118 is old and an unread one with 120 is new. A folder never synced
    // before has no border, so its first filling announces nothing.
    const std::optional<TFolderState> before = FStore->Folder(raw);
    QList<TMailNoticeItem> fresh;
    TFolderSync sync(*FImap, *FStore);
    sync.OnSelected = [&](const TImapSelected& Selected) {
        if (FFolder == RawName)
            FList->Reserve(Selected.Exists);
    };
    const bool changed = sync.Sync(raw, [&](const std::vector<TMessageRow>& Rows) {
        if (FFolder == RawName)
            FList->Put(Rows);
        // New: above what the folder's last sync saw, and not read elsewhere already.
        if (before && before->UidNext)
            for (const TMessageRow& row : Rows)
                if (row.Uid >= before->UidNext &&
                    !HasFlag(QString::fromStdString(row.Flags), QStringLiteral("\\Seen")))
                    fresh << TMailNoticeItem{QString::fromStdString(row.Sender),
                                             QString::fromStdString(row.Subject)};
    });
    // Rows that arrived are in the list already; reading the cache again also takes out those that
    // are gone from the server.
    if (changed && FFolder == RawName)
        LoadCachedRows();
    if (FFolder == RawName)
        CountUnseen();
    SetStatus(QStringLiteral("Kapcsolódva: %1").arg(QString::fromStdString(FAccount.Host)));
    const std::optional<TFolderState> after = FStore->Folder(raw);
    // A changed UidValidity means the UIDs were given out anew, so the comparison with the old
    // UidNext says nothing and no notice is sent. Using before here is sound, because fresh is
    // filled only when it holds a value.
    if (!fresh.isEmpty() && after && after->UidValidity == before->UidValidity && !isActiveWindow())
        SendMailNotice(fresh);
}

// Counts the open folder's unread messages and writes the number to its item. The list is enough
// while it holds the whole folder.
void TReaderForm::CountUnseen() {
    QTreeWidgetItem* folder = FFolderItems.value(FFolder);
    if (!folder)
        return;
    int unseen = 0;
    if (!FFiltered) {
        unseen = FList->UnseenCount();
    } else {
        // The list shows a search's matches: the folder's count comes from the cache.
        const std::string name = FFolder.toStdString();
        // Read in blocks so that a large folder isn't held in memory at once: 2500 messages are
        // read at 0, 1000 and 2000.
        const std::size_t count = FStore->MessageCount(name);
        for (std::size_t at = 0; at < count; at += 1000)
            for (const TMessageRow& row : FStore->Messages(name, at, 1000))
                unseen += !HasFlag(QString::fromStdString(row.Flags), QStringLiteral("\\Seen"));
    }
    folder->setData(0, UnseenRole, unseen);
    UpdateFolderItem(folder);
}

// Decides whether the connection is lost and which text tells of it. A loss sets the window
// offline and is shown in the status line even for quiet work; another failure goes to the status
// line when quiet and to a message box when not.
void TReaderForm::ReportFailure(const std::exception& E, bool Quiet) {
    const auto* imap = dynamic_cast<const EImapError*>(&E);
    const auto* pop3 = dynamic_cast<const EPop3Error*>(&E);
    // Refused logins and missing encryption count as lost too: the connection may stand, but no
    // mail can be read over it. The three POP3 kinds left out, a store failure, a refused reply
    // and a message too large, don't take the window offline.
    const bool lost =
        dynamic_cast<const ESockError*>(&E) ||
        (pop3 && pop3->Kind != EPop3Error::ekStore && pop3->Kind != EPop3Error::ekReply &&
         pop3->Kind != EPop3Error::ekTooLarge) ||
        (imap && (imap->Kind == EImapError::ikBye || imap->Kind == EImapError::ikClosed ||
                  imap->Kind == EImapError::ikProtocol || imap->Kind == EImapError::ikTooLarge ||
                  imap->Kind == EImapError::ikInsecure || imap->Kind == EImapError::ikLoginRefused ||
                  imap->Kind == EImapError::ikNoTls || imap->Kind == EImapError::ikNotEncrypted ||
                  imap->Kind == EImapError::ikNoLoginMethod));
    QString text;
    if (FPop3Inbox)
        text = Pop3FailureText(E);
    else if (imap && imap->Kind == EImapError::ikLoginRefused)
        text = QStringLiteral("A kiszolgáló nem fogadta el a felhasználónevet vagy a jelszót.");
    else if (imap && (imap->Kind == EImapError::ikNoTls || imap->Kind == EImapError::ikInsecure))
        text =
            QStringLiteral("A kiszolgálóval nem jött létre titkosított kapcsolat; a levelek nem olvashatók.");
    else if (imap && imap->Kind == EImapError::ikNoMailbox)
        text = QStringLiteral("A mappa nem létezik a kiszolgálón.");
    else if (imap && (imap->Kind == EImapError::ikRefused || imap->Kind == EImapError::ikBad))
        text = QStringLiteral("A kiszolgáló visszautasította a műveletet: %1")
                   .arg(QString::fromStdString(imap->Text));
    else if (lost)
        text =
            QStringLiteral("Megszakadt a kapcsolat a kiszolgálóval. A tárolt levelek olvashatók maradnak.");
    else
        text = QString::fromStdString(E.what());
    if (lost) {
        // Kept before FOnline is cleared, to tell a connection that broke from one that never came
        // about; the two get different texts.
        const bool wasOnline = FOnline;
        FOnline = false;
        // The waiting work was meant for this connection, and each item would only fail again with
        // a message of its own.
        FQueue.clear();
        FRenewTimer->stop();
        if (FImap)
            FImap->Abort();
        SetStatus(wasOnline
                      ? QStringLiteral("Nincs kapcsolat: megszakadt a kapcsolat a kiszolgálóval "
                                       "(F5: újrakapcsolódás). A tárolt levelek olvashatók.")
                      : QStringLiteral("Nincs kapcsolat (kapcsolat nélkül: a tárolt levelek; F5: újra)"));
    } else if (Quiet) {
        SetStatus(text);
    }
    if (!Quiet)
        CurrentDialogs().Message(this, QStringLiteral("Levelek"), Printable(text), TMsgIcon::Error);
}

// Tells the user itself when it returns false. Callers therefore test it last, after finding that
// there is something to do, so that an empty request brings up no message.
bool TReaderForm::NeedOnline() {
    if (FOnline)
        return true;
    CurrentDialogs().Message(
        this, QStringLiteral("Levelek"),
        QStringLiteral("Ehhez kapcsolat kell a kiszolgálóhoz, és most nincs. Semmi sem változott."),
        TMsgIcon::Warning);
    return false;
}

void TReaderForm::ShowCachedFolders() {
    // The first item added may become the current one, which would open a folder by itself; the
    // inbox is opened on purpose below.
    const QSignalBlocker block(FolderTree);
    for (const std::string& name : FStore->Folders()) {
        const QString raw = QString::fromStdString(name);
        if (FFolderItems.contains(raw))
            continue;
        auto* item = new QTreeWidgetItem(FolderTree);
        item->setData(0, RawNameRole, raw);
        UpdateFolderItem(item);
        FFolderItems.insert(raw, item);
    }
    if (FFolderItems.contains(QStringLiteral("INBOX")))
        OpenFolder(QStringLiteral("INBOX"));
}

// Rebuilds an item's text and weight from its data roles, so callers set the roles first. A folder
// known only from the cache has no readable name yet and is shown by its raw name. With 4 unread
// the inbox reads "Beérkezett levelek (4)", in bold.
void TReaderForm::UpdateFolderItem(QTreeWidgetItem* Item) {
    const QString raw = Item->data(0, RawNameRole).toString();
    const QString display = Item->data(0, Qt::UserRole + 3).toString();
    const QString title =
        FolderTitle(display.isEmpty() ? raw : display, Item->data(0, SpecialRole).toString());
    const int unseen = Item->data(0, UnseenRole).toInt();
    Item->setText(0, unseen > 0 ? QStringLiteral("%1 (%2)").arg(title).arg(unseen) : title);
    QFont font = Item->font(0);
    font.setBold(unseen > 0);
    Item->setFont(0, font);
    UpdateTitle();
}

void TReaderForm::ListFolders() {
    const std::vector<TImapFolder> folders = FImap->ListFolders();
    // Reordering the tree moves its current item: that is no choice of the user's.
    const QSignalBlocker block(FolderTree);
    for (const TImapFolder& f : folders) {
        // A folder that can't be selected holds no messages to open, so it gets no item.
        if (!f.Selectable)
            continue;
        const QString raw = QString::fromStdString(f.RawName);
        QTreeWidgetItem* item = FFolderItems.value(raw);
        if (!item) {
            item = new QTreeWidgetItem(FolderTree);
            item->setData(0, RawNameRole, raw);
            FFolderItems.insert(raw, item);
        }
        item->setData(0, Qt::UserRole + 3, QString::fromStdString(f.Name));
        item->setData(0, SpecialRole, QString::fromStdString(f.SpecialUse));
        if (!f.SpecialUse.empty())
            FSpecial.insert(QString::fromStdString(f.SpecialUse).toLower(), raw);
        // One more exchange with the server for each folder, so the listing takes longer with many
        // folders.
        const TImapStatus status = FImap->Status(f.RawName);
        item->setData(0, UnseenRole, int(status.Unseen));
        UpdateFolderItem(item);
    }
    // The inbox first, then the special folders, then the others by name.
    FolderTree->sortItems(0, Qt::AscendingOrder);
    // The sort goes by the shown title, so the inbox is taken out and put back at the top.
    if (QTreeWidgetItem* inbox = FFolderItems.value(QStringLiteral("INBOX")))
        FolderTree->insertTopLevelItem(0,
                                       FolderTree->takeTopLevelItem(FolderTree->indexOfTopLevelItem(inbox)));
}

// Empty when no folder with that use has been listed; DeleteToTrash takes this as having no trash
// folder.
QString TReaderForm::SpecialFolder(const QString& Use) const {
    return FSpecial.value(Use.toLower());
}

// Switching clears the message shown and fills the list from the cache at once; opening the same
// folder again leaves both alone. Either way a sync is queued when online. FFolder is set first
// because the steps after it, and the tree's own handler, compare against it.
void TReaderForm::OpenFolder(const QString& RawName) {
    if (RawName.isEmpty())
        return;
    const bool switching = RawName != FFolder;
    FFolder = RawName;
    if (QTreeWidgetItem* item = FFolderItems.value(RawName); item && FolderTree->currentItem() != item) {
        const QSignalBlocker block(FolderTree);
        FolderTree->setCurrentItem(item);
    }
    if (switching) {
        FShownUid = 0;
        ClearShown();
        LoadCachedRows();
    }
    if (!FOnline || !FImap)
        return;
    Network([this, RawName] { SyncFolder(RawName); });
}

// Brings the list in line with the cache. Another folder's rows are cleared away; in the same
// folder only vanished rows are removed before the stored ones are put in, so the list isn't
// emptied during a sync. Afterwards it shows the whole folder, which ends a search.
void TReaderForm::LoadCachedRows() {
    const std::string folder = FFolder.toStdString();
    {
        // The rollback gives the flag its earlier value at the end of the block, also when the
        // store throws, and can be nested.
        const QScopedValueRollback<bool> changing(FListChanging, true);
        if (FList->Folder() != FFolder) {
            FList->Clear();
            FList->SetFolder(FFolder);
        } else {
            const std::vector<std::uint32_t> kept = FStore->Uids(folder); // ascending
            // Collected first and removed after the loop, since removing a row at once would shift
            // the numbers still to be visited. With 3, 5 and 9 stored, a row with UID 4 ends up
            // here.
            std::vector<std::uint32_t> gone;
            for (int row = 0; row < FList->rowCount(); ++row)
                if (const quint32 uid = FList->UidAt(row); !std::binary_search(kept.begin(), kept.end(), uid))
                    gone.push_back(uid);
            FList->Remove(gone);
        }
        const std::size_t count = FStore->MessageCount(folder);
        for (std::size_t at = 0; at < count; at += 1000)
            FList->Put(FStore->Messages(folder, at, 1000));
    }
    FFiltered = false;
    KeepCurrentOnShown();
}

// New or sorted rows can push the shown message to another row, and this moves the selection after
// it. If the message isn't in the list, nothing stays selected.
void TReaderForm::KeepCurrentOnShown() {
    const QScopedValueRollback<bool> changing(FListChanging, true);
    const int row = FList->RowOf(FShownUid);
    if (row < 0)
        MessageList->selectionModel()->clear();
    else if (MessageList->currentIndex().row() != row)
        MessageList->setCurrentIndex(FList->index(row, 0));
}

// Narrows the list to a search's matches. Rows come from the cache, so a UID the server found but
// the cache lacks is left out: with 5 found and 4 stored, the status says 4.
void TReaderForm::ShowOnly(const std::vector<std::uint32_t>& Uids) {
    const std::string folder = FFolder.toStdString();
    std::vector<TMessageRow> rows;
    rows.reserve(Uids.size());
    for (std::uint32_t uid : Uids)
        if (auto row = FStore->Message(folder, uid))
            rows.push_back(std::move(*row));
    {
        const QScopedValueRollback<bool> changing(FListChanging, true);
        FList->Clear();
        FList->SetFolder(FFolder);
        FList->Put(rows);
    }
    FFiltered = true;
    KeepCurrentOnShown();
    SetStatus(QStringLiteral("Találatok: %1").arg(rows.size()));
}

// Takes removed messages out of the list. If the shown one is among them, the nearest remaining
// message opens, looked for below and then above; otherwise the reading pane stays as it is.
void TReaderForm::DropRows(const std::vector<std::uint32_t>& Uids) {
    const auto going = [&Uids](quint32 Uid) {
        return std::find(Uids.begin(), Uids.end(), Uid) != Uids.end();
    };
    const bool shownGoes = FShownUid && going(FShownUid);
    // Chosen before the removal, while the row numbers still fit, and 0 means none. With rows 10,
    // 11 and 12, where 11 is shown and 11 and 12 go, nothing is left below and 10 is next.
    quint32 next = 0;
    if (const int current = FList->RowOf(FShownUid); shownGoes && current >= 0) {
        for (int row = current + 1; row < FList->rowCount() && !next; ++row)
            if (!going(FList->UidAt(row)))
                next = FList->UidAt(row);
        for (int row = current - 1; row >= 0 && !next; --row)
            if (!going(FList->UidAt(row)))
                next = FList->UidAt(row);
    }
    {
        const QScopedValueRollback<bool> changing(FListChanging, true);
        FList->Remove(Uids);
    }
    if (!shownGoes)
        return;
    FShownUid = 0;
    ClearShown();
    if (next)
        OpenMessage(next);
    else
        KeepCurrentOnShown();
}

// Shows a message from the cache if its body is stored, and downloads it otherwise. The selection
// is moved with FListChanging set, so that it doesn't call this function again.
void TReaderForm::OpenMessage(quint32 Uid) {
    if (const int row = FList->RowOf(Uid); row >= 0 && MessageList->currentIndex().row() != row) {
        const QScopedValueRollback<bool> changing(FListChanging, true);
        MessageList->setCurrentIndex(FList->index(row, 0));
    }
    // Set before the download is queued: the work compares it with its own UID to see whether the
    // user still wants this message.
    FShownUid = Uid;
    if (FPop3Inbox) {
        OpenPop3Message(Uid);
        return;
    }
    const std::string folder = FFolder.toStdString();
    if (const auto body = FStore->Body(folder, Uid)) {
        ShowBody(Uid, *body);
        return;
    }
    if (!FOnline || !FImap) {
        ClearShown(QStringLiteral("Ez a levél nincs tárolva, és nincs kapcsolat a kiszolgálóval."));
        return;
    }
    ClearShown(QStringLiteral("A levél letöltése..."));
    Network([this, Uid, folder] {
        // The user may have moved on while this waited; messages merely passed over are then not
        // downloaded.
        if (FShownUid != Uid || FFolder.toStdString() != folder)
            return;
        std::string bytes;
        // The handler writes into a local of this work, so it has to be removed on both ways out;
        // left in place, it would write to a string that no longer exists.
        FImap->OnPartData = [&bytes](TObject*, const char* Data, std::size_t Size) {
            bytes.append(Data, Size);
        };
        try {
            FImap->FetchPart(Uid, "");
        } catch (...) {
            FImap->OnPartData = nullptr;
            throw;
        }
        FImap->OnPartData = nullptr;
        // Stored even if another message was chosen during the download, so that the next opening
        // needs no connection. Only the display depends on the choice.
        FStore->PutBody(folder, Uid, bytes);
        if (FShownUid == Uid && FFolder.toStdString() == folder)
            ShowBody(Uid, bytes);
    });
}

// Empties the reading pane and puts Header in the place of the mail's own lines. FShownUid is left
// alone, since OpenMessage calls this while it waits for that very message; callers that drop the
// message reset it themselves.
void TReaderForm::ClearShown(const QString& Header) {
    FShown.reset();
    FShownBytes.clear();
    FSavedAttachment.clear();
    MessageView->Clear();
    HeaderLabel->setText(Header);
    AttachmentList->clear();
    for (QWidget* w : {static_cast<QWidget*>(AttachmentList), static_cast<QWidget*>(SaveButton),
                       static_cast<QWidget*>(OpenButton)})
        w->setVisible(false);
}

void TReaderForm::ShowBody(quint32 Uid, const std::string& Bytes) {
    // Parsed before anything is changed, so an exception here leaves FShown and FShownBytes
    // belonging together.
    auto message = std::make_shared<const TMailMessage>(TMailMessage::ParseBytes(Bytes));
    FShown = message;
    FShownUid = Uid;
    // Kept beside the parsed message because a forward attaches the mail byte for byte.
    FShownBytes = Bytes;
    FSavedAttachment.clear();
    QStringList lines;
    lines << QStringLiteral("Feladó: ") + AddressLine(message->From());
    lines << QStringLiteral("Címzett: ") + AddressLine(message->To());
    if (!message->Cc().empty())
        lines << QStringLiteral("Másolat: ") + AddressLine(message->Cc());
    lines << QStringLiteral("Tárgy: ") + Printable(QString::fromStdString(message->Subject()));
    if (message->Date())
        lines << QStringLiteral("Dátum: ") +
                     QLocale().toString(QDateTime::fromSecsSinceEpoch(message->Date()).toLocalTime(),
                                        QLocale::LongFormat);
    HeaderLabel->setText(lines.join(u'\n'));
    AttachmentList->clear();
    for (const TMailPart& part : message->Attachments()) {
        const QString name =
            Printable(QString::fromStdString(part.FileName.empty() ? part.SafeName : part.FileName));
        // OpenAttachment reads the content type back from the end of this text, after the last
        // comma, so a change of the format has to be followed there.
        auto* item =
            new QListWidgetItem(QStringLiteral("%1 (%2, %3)")
                                    .arg(name, SizeText(part.Size), QString::fromStdString(part.ContentType)),
                                AttachmentList);
        // The part's path in the message, by which SaveAttachment finds it again; file names
        // needn't be unique.
        item->setData(Qt::UserRole, QString::fromStdString(part.Path));
    }
    const bool any = AttachmentList->count() > 0;
    for (QWidget* w : {static_cast<QWidget*>(AttachmentList), static_cast<QWidget*>(SaveButton),
                       static_cast<QWidget*>(OpenButton)})
        w->setVisible(any);
    if (any)
        AttachmentList->setCurrentRow(0);
    OpenButton->setEnabled(false);
    // A mail without a sender gives an empty string, which is never taken as an allowed one.
    const QString sender = message->From().empty()
                               ? QString()
                               : QString::fromStdString(message->From().front().Address).toLower();
    MessageView->ShowMessage(message, Format, !sender.isEmpty() && FAllowedSenders.contains(sender));
    // Read on opening.
    if (FList->Contains(Uid) && !HasFlag(FList->FlagsOf(Uid), QStringLiteral("\\Seen")) &&
        (FOnline || FPop3Inbox))
        SetFlags(Uid, QStringLiteral("+FLAGS"), QStringLiteral("\\Seen"));
}

// Makes a flag change in the cache and the list, and returns false if the message isn't cached.
// The flag is removed first and then added for "+FLAGS", so it can't appear twice: "\Seen
// \Flagged" plus "\Seen" becomes "\Flagged \Seen". Another mode leaves it removed.
bool TReaderForm::KeepFlag(const std::string& Folder, quint32 Uid, const QString& Mode, const QString& Flag) {
    auto row = FStore->Message(Folder, Uid);
    if (!row)
        return false;
    QStringList flags = QString::fromStdString(row->Flags).split(u' ', Qt::SkipEmptyParts);
    flags.removeAll(Flag);
    if (Mode == QLatin1String("+FLAGS"))
        flags << Flag;
    row->Flags = flags.join(u' ').toStdString();
    FStore->SetFlags(Folder, Uid, row->Flags, row->ModSeq);
    FList->SetFlags(Uid, QString::fromStdString(row->Flags));
    return true;
}

void TReaderForm::SetFlags(quint32 Uid, const QString& Mode, const QString& Flag) {
    if (FPop3Inbox) {
        KeepPop3Flags(Uid, Mode, Flag);
        return;
    }
    if (!NeedOnline())
        return;
    const std::string folder = FFolder.toStdString();
    Network([this, Uid, Mode, Flag, folder] {
        // A UID has meaning only within its folder; after a switch the same number could be
        // another message.
        if (FFolder.toStdString() != folder)
            return;
        // The server comes first: if it refuses, the exception skips the lines below and the cache
        // keeps the old flags.
        FImap->Store({Uid}, Mode.toStdString(), Flag.toStdString());
        if (!KeepFlag(folder, Uid, Mode, Flag))
            return;
        if (Flag == QLatin1String("\\Seen"))
            if (QTreeWidgetItem* f = FFolderItems.value(FFolder)) {
                // Adjusts the count without counting again: marking as read turns 5 into 4,
                // marking as unread 5 into 6. The lower limit keeps a count that was out of date
                // from going below zero.
                f->setData(
                    0, UnseenRole,
                    std::max(0, f->data(0, UnseenRole).toInt() + (Mode == QLatin1String("+FLAGS") ? -1 : 1)));
                UpdateFolderItem(f);
            }
    });
}

// The flags in the list decide the direction. A message that has left the list, or no message at
// all, changes nothing.
void TReaderForm::ToggleSeen() {
    if (!FList->Contains(FShownUid))
        return;
    const bool seen = HasFlag(FList->FlagsOf(FShownUid), QStringLiteral("\\Seen"));
    SetFlags(FShownUid, seen ? QStringLiteral("-FLAGS") : QStringLiteral("+FLAGS"), QStringLiteral("\\Seen"));
}

void TReaderForm::ToggleFlagged() {
    if (!FList->Contains(FShownUid))
        return;
    const bool flagged = HasFlag(FList->FlagsOf(FShownUid), QStringLiteral("\\Flagged"));
    SetFlags(FShownUid, flagged ? QStringLiteral("-FLAGS") : QStringLiteral("+FLAGS"),
             QStringLiteral("\\Flagged"));
}

void TReaderForm::MoveTo(const QString& RawName) {
    if (!FShownUid)
        return;
    MoveMessages(FFolder, {FShownUid}, RawName);
}

// Serves the menu and the drop on a folder. A drop is handled after the drag has ended, when
// another folder may be open, so Folder must still be the open one; its UIDs would otherwise name
// other messages.
void TReaderForm::MoveMessages(const QString& Folder, const std::vector<std::uint32_t>& Uids,
                               const QString& RawName) {
    if (FPop3Inbox)
        return RefusePop3Move();
    if (Uids.empty() || RawName.isEmpty() || RawName == Folder || Folder != FFolder || !NeedOnline())
        return;
    const std::string folder = Folder.toStdString();
    Network([this, Uids, folder, RawName] {
        if (FFolder.toStdString() != folder)
            return;
        // If the move fails, the exception skips the cache and the list, and the messages stay
        // visible where they still are.
        FImap->Move(Uids, RawName.toStdString());
        FStore->RemoveMessages(folder, Uids);
        if (FFolder.toStdString() == folder)
            DropRows(Uids);
    });
}

void TReaderForm::MoveAsked() {
    if (FPop3Inbox)
        return RefusePop3Move();
    if (!FShownUid || !NeedOnline())
        return;
    QStringList names;
    // The user picks from titles while the server needs raw names; this leads back from one to the
    // other. A typed title that isn't in it gives an empty name and the message below.
    QHash<QString, QString> byTitle;
    for (auto it = FFolderItems.cbegin(); it != FFolderItems.cend(); ++it) {
        if (it.key() == FFolder)
            continue;
        const QString title = FolderTitle(it.value()->data(0, Qt::UserRole + 3).toString().isEmpty()
                                              ? it.key()
                                              : it.value()->data(0, Qt::UserRole + 3).toString(),
                                          it.value()->data(0, SpecialRole).toString());
        names << title;
        byTitle.insert(title, it.key());
    }
    names.sort();
    const auto answer = CurrentDialogs().InputCompleted(this, QStringLiteral("Áthelyezés"),
                                                        QStringLiteral("Melyik mappába?"), QString(), names);
    if (!answer)
        return;
    const QString target = byTitle.value(answer->trimmed());
    if (target.isEmpty()) {
        CurrentDialogs().Message(this, QStringLiteral("Áthelyezés"), QStringLiteral("Nincs ilyen mappa."),
                                 TMsgIcon::Warning);
        return;
    }
    MoveTo(target);
}

void TReaderForm::DeleteToTrash() {
    if (FPop3Inbox)
        return DeletePop3();
    if (!FShownUid || !NeedOnline())
        return;
    // Without a known trash folder, or inside it, there is nowhere to move the message, so it is
    // deleted for good after a question.
    const QString trash = SpecialFolder(QStringLiteral("\\Trash"));
    if (trash.isEmpty() || trash == FFolder) {
        DeleteForEver();
        return;
    }
    MoveTo(trash);
}

void TReaderForm::DeleteForEver() {
    if (FPop3Inbox)
        return DeletePop3();
    if (!FShownUid || !NeedOnline())
        return;
    if (!CurrentDialogs().ConfirmDefaultNo(this, QStringLiteral("Végleges törlés"),
                                           QStringLiteral("Végleg törli a levelet? Ez nem vonható vissza.")))
        return;
    const quint32 uid = FShownUid;
    const std::string folder = FFolder.toStdString();
    Network([this, uid, folder] {
        FImap->Delete({uid});
        FStore->RemoveMessages(folder, {uid});
        if (FFolder.toStdString() == folder)
            DropRows({uid});
    });
}

// Empty text ends a search. Offline the rows in the list are searched, so a list narrowed by an
// earlier search is filled again first; otherwise the second search would look only among the
// first one's matches.
void TReaderForm::Search(const QString& Text) {
    const QString text = Text.trimmed();
    if (text.isEmpty()) {
        if (FFiltered)
            LoadCachedRows();
        return;
    }
    if (!FOnline || !FImap) {
        // The cache: sender and subject, over every row of the folder.
        if (FFiltered)
            LoadCachedRows();
        ShowOnly(FList->Matching(text));
        return;
    }
    const QString folder = FFolder;
    Network([this, text, folder] {
        const std::string q = TZenkIMAP::Quoted(text.toStdString());
        // The charset is named only when the text needs it: "level" is sent without one, "számla"
        // with CHARSET UTF-8.
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 128;
        // OR takes exactly two keys and stands before them, so three need two: the inner one joins
        // FROM and SUBJECT, the outer one adds BODY.
        const std::vector<std::uint32_t> uids =
            FImap->UidSearch((ascii ? "" : "CHARSET UTF-8 ") + std::string("OR OR FROM ") + q + " SUBJECT " +
                             q + " BODY " + q);
        if (FFolder == folder)
            ShowOnly(uids);
    });
}

void TReaderForm::SaveAttachment() {
    if (!FShown || AttachmentList->currentRow() < 0)
        return;
    const QString path = AttachmentList->currentItem()->data(Qt::UserRole).toString();
    const TMailPart* part = nullptr;
    for (const TMailPart& p : FShown->Parts())
        if (QString::fromStdString(p.Path) == path)
            part = &p;
    if (!part)
        return;
    const auto folder = CurrentDialogs().OpenFile(this, QStringLiteral("Mappa|*"), QDir::homePath());
    if (!folder)
        return;
    // The dialog may return a file as well as a folder; for a file, the folder it lies in is used.
    QString dir = *folder;
    if (!QFileInfo(dir).isDir())
        dir = QFileInfo(dir).absolutePath();
    // The :: picks the free function over this method of the same name. The path it returns is
    // what the open button will open.
    FSavedAttachment = ::SaveAttachment(*FShown, *part, dir);
    OpenButton->setEnabled(true);
    SetStatus(QStringLiteral("Mentve: %1").arg(FSavedAttachment));
}

void TReaderForm::OpenAttachment() {
    if (FSavedAttachment.isEmpty() || !FShown || AttachmentList->currentRow() < 0)
        return;
    // Takes the type from the item's text: "kép.png (12 kB, image/png)" gives " image/png)" after
    // the last comma, then "image/png" without the bracket and the space. A comma in the file name
    // does no harm, because the last one counts.
    const QString type = AttachmentList->currentItem()->text().section(u',', -1).chopped(1).trimmed();
    if (AttachmentRuns(FSavedAttachment, type) &&
        !CurrentDialogs().ConfirmDefaultNo(
            this, QStringLiteral("Megnyitás"),
            QStringLiteral("Ez a fájl programot futtathat (%1). Csak akkor nyissa meg, "
                           "ha megbízik a feladóban. Megnyitja?")
                .arg(QFileInfo(FSavedAttachment).fileName())))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(FSavedAttachment));
}

// Sorts a clicked link by its scheme: mailto opens a composer, http and https open the browser
// after a question, and anything else is refused with a message.
void TReaderForm::HandleLink(const QUrl& Url) {
    const QString scheme = Url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        // A composer filled from the link; whatever the link says, no file is attached.
        const auto link = TMailtoLink::Parse(Url.toString());
        if (!link)
            return;
        TForm2* form = OpenComposer();
        form->FillFrom(*link);
        form->AttachmentPath.clear();
        form->show();
        return;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        CurrentDialogs().Message(
            this, QStringLiteral("Hivatkozás"),
            QStringLiteral("Ez a hivatkozás nem nyitható meg: %1").arg(Printable(Url.toDisplayString())),
            TMsgIcon::Warning);
        return;
    }
    QString question = QStringLiteral("A hivatkozás ide visz:\n%1\n\n").arg(Printable(Url.toDisplayString()));
    // Compares the address with the text the mail showed for it, so the question can warn of a
    // link that claims to lead elsewhere.
    const QString warning = LinkWarning(Url, MessageView->LinkText(Url));
    if (!warning.isEmpty())
        question += QStringLiteral("Figyelem: %1\n\n").arg(warning);
    question += QStringLiteral("Megnyitja a böngészőben?");
    if (!CurrentDialogs().ConfirmDefaultNo(this, QStringLiteral("Hivatkozás megnyitása"), question))
        return;
    // The browser window of WEB, beside the reader's own folder.
    const QString web = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../web"));
    // The address is passed as one argument, without a shell, so characters in it can't become a
    // command or a second argument.
    QProcess::startDetached(QDir::cleanPath(web), {Url.toString(QUrl::FullyEncoded)});
}

// The composer gets no parent and deletes itself when closed. The list holds QPointers, which turn
// null at that moment; those are swept out here, and the destructor deletes composers still open.
TForm2* TReaderForm::OpenComposer() {
    auto* form = new TForm2(*FSession);
    form->setAttribute(Qt::WA_DeleteOnClose);
    FComposers.removeAll(nullptr);
    FComposers.append(form);
    return form;
}

void TReaderForm::Reply(int Kind) {
    if (!FShown)
        return;
    const TReplyDraft draft =
        BuildReply(*FShown, static_cast<TReplyKind>(Kind), QString::fromStdString(FAccount.Address), Format);
    // Shared so that the folder outlives this function: the handler below keeps it until the
    // composer is gone. On an early return the last owner goes out of scope and QTemporaryDir
    // deletes the folder itself.
    std::shared_ptr<QTemporaryDir> original;
    QString originalFile;
    if (static_cast<TReplyKind>(Kind) == TReplyKind::Forward) {
        // A folder only the user can enter, in the runtime folder where there is one.
        QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (base.isEmpty() || !QFileInfo(base).isDir())
            base = QDir::tempPath();
        original =
            std::make_shared<QTemporaryDir>(QDir(base).filePath(QStringLiteral("web-tovabbitas-XXXXXX")));
        if (!original->isValid()) {
            CurrentDialogs().Message(
                this, QStringLiteral("Továbbítás"),
                QStringLiteral("Az eredeti levelet nem sikerült ideiglenes fájlba írni (%1).")
                    .arg(original->errorString()),
                TMsgIcon::Warning);
            return;
        }
        QString name =
            QString::fromStdString(SafeAttachmentName(FShown->Subject() + ".eml", "level.eml", 200));
        // The name is made from the mail's subject and limited in length, so the ending is checked
        // and added again if it is missing.
        if (!name.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive))
            name += QStringLiteral(".eml");
        originalFile = original->filePath(name);
        try {
            // The bytes as the server gave them, never the message written anew.
            SavePrivateFile(QFile::encodeName(originalFile).toStdString(), FShownBytes);
        } catch (const std::exception& E) {
            CurrentDialogs().Message(
                this, QStringLiteral("Továbbítás"),
                QStringLiteral("Az eredeti levelet nem sikerült ideiglenes fájlba írni (%1).")
                    .arg(QString::fromLocal8Bit(E.what())),
                TMsgIcon::Warning);
            return;
        }
    }
    // Opened only after the original has been written, so a failed forward leaves no half-filled
    // composer behind.
    TForm2* form = OpenComposer();
    form->FillFrom(draft.Link);
    form->InReplyTo = draft.InReplyTo.toStdString();
    form->References = draft.References.toStdString();
    if (original) {
        form->Attach(originalFile);
        // The folder goes with the composer (or with this window, which deletes its composers).
        connect(form, &QObject::destroyed, this, [original] { original->remove(); });
    }
    form->show();
    // An answer's recipient and subject are filled: the user writes it, above the quoted text.
    // A forward starts in the recipient field, as the composer does.
    if (auto* text = form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        text && !draft.Link.To.isEmpty()) {
        form->activateWindow();
        text->moveCursor(QTextCursor::Start);
        text->setFocus(Qt::OtherFocusReason);
    }
}

// Handles drags over the folder tree itself and returns true for them, so the tree's own drop
// handling doesn't see them. Other events take the normal way.
bool TReaderForm::eventFilter(QObject* Watched, QEvent* Event) {
    const QEvent::Type type = Event->type();
    if (Watched != FolderTree->viewport() ||
        (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
        return QMainWindow::eventFilter(Watched, Event);
    // Enter and move events derive from QDropEvent in Qt, so one cast serves the three types.
    auto* drop = static_cast<QDropEvent*>(Event);
    QString source;
    std::vector<std::uint32_t> uids;
    if (!FList->ReadDrag(drop->mimeData(), source, uids)) {
        drop->ignore();
        return true;
    }
    const QTreeWidgetItem* item = FolderTree->itemAt(drop->position().toPoint());
    const QString target = item ? item->data(0, RawNameRole).toString() : QString();
    // Empty space in the tree and the folder the messages come from are no targets.
    const bool fits = !target.isEmpty() && target != source;
    // Entering is always let in: the folder under the pointer decides at each move.
    if (fits || type == QEvent::DragEnter) {
        drop->setDropAction(Qt::MoveAction);
        drop->accept();
    } else {
        drop->ignore();
    }
    if (type == QEvent::Drop && fits)
        // After the drop has ended: a message box must not open inside the drag.
        QTimer::singleShot(
            0, this, [this, source, uids, target] { Guarded([&] { MoveMessages(source, uids, target); }); });
    return true;
}

void TReaderForm::closeEvent(QCloseEvent* Event) {
    // Set first, because disconnecting can let events in: EnterIdle, IdleWake and the settings
    // handler look at it and start nothing new.
    FClosing = true;
    // If work is running, RunQueue finishes that item and then finds nothing more to do.
    FQueue.clear();
    FPollTimer->stop();
    FRenewTimer->stop();
    // A polite end is possible only between operations; during one, a LOGOUT would fall into the
    // middle of another command, and the destructor's Abort ends the connection.
    if (FImap && FOnline && !FBusy) {
        try {
            FImap->Disconnect();
        } catch (const std::exception&) {
            // Leaving: a failed LOGOUT changes nothing.
        }
    }
    Event->accept();
}

// The window "Levelek" on a POP3 account: the server has one mailbox and keeps no state for the
// reader, so the window keeps the inbox on this machine (a Maildir and the cache), asks the
// server for new mail at start, on F5 and every Pop3CheckMs (connect, fetch, disconnect), keeps
// flags locally and deletes on the server only when the user asks.

#include "reader/ReaderForm.h"

#include "imap/Zenkimap.h"
#include "mailstore/MailStore.h"
#include "mime/MailMessage.h"
#include "net/SockErrors.h"
#include "platform/gui/Dialogs.h"
#include "pop3/Pop3Maildir.h"
#include "pop3/Zenkpop3.h"
#include "reader/MailNotice.h"
#include "reader/MessageListModel.h"
#include "reader/Pop3Inbox.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTime>
#include <QTimer>

namespace {

const std::string Inbox = TPop3Inbox::Folder;

QString Host(const TReaderAccount& Account) {
    return QString::fromStdString(Account.Host);
}

// Server text in a box: control characters replaced.
QString Printable(const std::string& Text) {
    // Other_Control takes in carriage return, line feed and tab as well, so a reply of several
    // lines ends up as one line with replacement marks. Other_Format takes in the invisible
    // direction marks that could reorder the text on the screen.
    QString out = QString::fromStdString(Text);
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar(0xFFFD);
    return out;
}

// The flags are words parted by blanks, compared whole and with their case: "\Seen \Flagged"
// counts as seen, "\Flagged" alone and an empty string as unseen.
bool Unseen(const std::string& Flags) {
    return !QString::fromStdString(Flags).split(u' ', Qt::SkipEmptyParts).contains(QStringLiteral("\\Seen"));
}

} // namespace

// Picks the text by the exception's dynamic type: a POP3 error first, then a socket error, then a
// cache error, else the exception's own words. Text that is not fixed here goes through Printable
// before it reaches a box.
QString TReaderForm::Pop3FailureText(const std::exception& E) {
    if (const auto* e = dynamic_cast<const EPop3Error*>(&E)) {
        switch (e->Kind) {
        case EPop3Error::ekLoginRefused:
            return QStringLiteral("A kiszolgáló nem fogadta el a felhasználónevet vagy a jelszót.");
        case EPop3Error::ekNoStls:
        case EPop3Error::ekNotEncrypted:
            return QStringLiteral(
                "A kiszolgálóval nem jött létre titkosított kapcsolat; a jelszó nem ment el, "
                "a levelek nem tölthetők le.");
        case EPop3Error::ekNoLoginMethod:
            return QStringLiteral("A kiszolgáló nem kínál ismert bejelentkezési módot.");
        case EPop3Error::ekNoUidl:
            return QStringLiteral("A kiszolgáló nem ad tartós levélazonosítót (UIDL), ezért a levelek "
                                  "kétszer jönnének: nem töltöttem le őket.");
        case EPop3Error::ekTooLarge:
            return QStringLiteral("Egy levél nagyobb a megengedettnél, ezért nem töltöttem le.");
        case EPop3Error::ekStore:
            return QStringLiteral("A levelek nem írhatók a gépen tartott mappába: %1")
                .arg(Printable(e->what()));
        case EPop3Error::ekValue:
            return QStringLiteral(
                "A felhasználónév vagy a jelszó olyan jelet tartalmaz, amely nem küldhető el; "
                "semmi sem ment el.");
        case EPop3Error::ekReply:
            // The server's own line is preferred; the exception's text stands in when that line is
            // empty.
            return QStringLiteral("A kiszolgáló visszautasította a műveletet: %1")
                .arg(Printable(e->Line.empty() ? std::string(e->what()) : e->Line));
        // These two share the text after the switch. There is no default label, so a kind added
        // without a case of its own also ends there, with the words for a lost connection.
        case EPop3Error::ekClosed:
        case EPop3Error::ekProtocol:
            break;
        }
        return QStringLiteral(
            "Megszakadt a kapcsolat a kiszolgálóval. A tárolt levelek olvashatók maradnak.");
    }
    if (const auto* e = dynamic_cast<const ESockError*>(&E)) {
        switch (e->Kind) {
        case TSockFailure::sfTls:
            return QStringLiteral("A kiszolgálóval nem jött létre titkosított kapcsolat; a levelek nem "
                                  "tölthetők le.");
        case TSockFailure::sfRefused:
        case TSockFailure::sfLookup:
            return QStringLiteral("A kiszolgáló nem érhető el. A tárolt levelek olvashatók maradnak.");
        case TSockFailure::sfTimedOut:
            return QStringLiteral("A kiszolgáló nem válaszolt időben. A tárolt levelek olvashatók maradnak.");
        default:
            return QStringLiteral("Megszakadt a kapcsolat a kiszolgálóval. A tárolt levelek olvashatók "
                                  "maradnak.");
        }
    }
    if (dynamic_cast<const EMailStoreError*>(&E))
        return QStringLiteral("A levelek tára nem írható vagy nem olvasható: %1").arg(Printable(E.what()));
    return Printable(E.what());
}

// The result tells whether the account was handled here, not whether it opened: a cache or Maildir
// that fails to open still returns true, so that the caller does not go on with IMAP. The old
// inbox goes first even for an IMAP account, and before the Maildir and the store it was built on.
// A null FPop3Inbox then tells work still in the queue that it has nothing to do.
bool TReaderForm::StartPop3() {
    FPop3Inbox.reset();
    FMaildir.reset();
    if (FAccount.Protocol != "pop3" || !FAccount.Set())
        return false;
    // Only a connection that no operation uses may be destroyed here; running work would otherwise
    // lose the client under its feet.
    if (FImap && !FBusy) {
        // An IMAP account of an earlier start of this window.
        FImap->Abort();
        FImap.reset();
        FOnline = false;
    }
    try {
        const std::string key = FAccount.Pop3Key();
        FStore = std::make_unique<TMailStore>(FAccount.CacheFile.empty() ? TMailStore::PathFor(key)
                                                                         : FAccount.CacheFile);
        // The one folder shows before the first check (the UIDs start with that check).
        if (!FStore->Folder(Inbox))
            FStore->SetFolder(Inbox, {1, 0, 0});
        FMaildir = std::make_unique<TPop3Maildir>(FAccount.Maildir.empty() ? TPop3Maildir::PathFor(key)
                                                                           : FAccount.Maildir);
        FPop3Inbox = std::make_unique<TPop3Inbox>(*FMaildir, *FStore);
        // What an earlier run left unlisted and files that vanished, before the server answers.
        FPop3Inbox->Sync();
    } catch (const std::exception& e) {
        // A failure may come after the Maildir was made, so both go and no half-built pair is
        // left. This path returns before the first check and before the timer is started.
        FPop3Inbox.reset();
        FMaildir.reset();
        SetStatus(QStringLiteral("A levelek nem tölthetők be (F5: újra)."));
        CurrentDialogs().Message(this, QStringLiteral("Levelek"), Pop3FailureText(e), TMsgIcon::Error);
        return true;
    }
    // The cached folder and its unread count show before the network is touched, so stored mail is
    // readable while the server is slow or away. This first check is not Quiet: its failure goes
    // to the error report.
    ShowCachedFolders();
    CountUnseen();
    CheckPop3(false);
    FPollTimer->start(Pop3CheckMs);
    return true;
}

// Each conversation gets a new client, filled from FAccount at that moment, so changed settings
// count from the next check on. Security is carried over by its number: the account's values and
// those of TPop3Security must stay in step, or another kind of encryption would be chosen without
// a compile error.
std::unique_ptr<TZenkPOP3> TReaderForm::NewPop3Client() const {
    auto client = std::make_unique<TZenkPOP3>();
    client->Host = FAccount.Host;
    client->Port = FAccount.Port;
    client->TimeOut = FAccount.TimeOut;
    client->Security = static_cast<TPop3Security>(FAccount.Security);
    client->UserName = FAccount.User;
    client->Password = FAccount.Password;
    client->CAFile = FAccount.CAFile;
    return client;
}

// Queues one whole conversation: connect, fetch what the Maildir lacks, disconnect. The fetch
// reports each file's path, the paths gather in batch, and show() turns them into cache entries
// and list rows from time to time. Network keeps it from overlapping with a deletion or another
// check.
void TReaderForm::CheckPop3(bool Quiet) {
    Network(
        [this] {
            // The work may have waited in the queue while StartPop3 dropped the inbox.
            if (!FPop3Inbox)
                return;
            SetStatus(QStringLiteral("Új levelek keresése: %1...").arg(Host(FAccount)));
            // The first fetch into an empty cache is no news.
            const std::optional<TFolderState> before = FStore->Folder(Inbox);
            // Taken before the fetch, because show() puts new messages into the cache. No folder,
            // or a UidNext of 0 or 1, counts as the first fetch; from 2 on, new mail may raise a
            // notice.
            const bool first = !before || before->UidNext <= 1;
            QList<TMailNoticeItem> fresh;
            std::size_t added = 0;
            // Rows shown while the rest comes: the first message at once, then about every second.
            std::vector<std::string> batch;
            QElapsedTimer sinceShown;
            // Hands the gathered paths to the inbox and empties the batch, so that no path is
            // handed over twice. Dropped rows need the whole list loaded again, while added ones
            // are just put in, and only when this folder is open. The variable added counts every
            // new row; fresh takes only the unread ones, for the notice.
            auto show = [&] {
                const TPop3Inbox::TSyncResult news = FPop3Inbox->Sync(batch);
                batch.clear();
                sinceShown.start();
                if (news.Dropped)
                    LoadCachedRows();
                if (FFolder == QLatin1String(TPop3Inbox::Folder))
                    FList->Put(news.Added);
                CountUnseen();
                added += news.Added.size();
                for (const TMessageRow& row : news.Added)
                    if (Unseen(row.Flags))
                        fresh << TMailNoticeItem{QString::fromStdString(row.Sender),
                                                 QString::fromStdString(row.Subject)};
            };
            // The failure is held back, not thrown on at once: the client must go, the last batch
            // must be listed and the notice sent first. Rethrown at the end, it reaches Network,
            // which reports it according to Quiet, and the lines that tell of success are skipped.
            std::exception_ptr failure;
            try {
                FMaildir->Reload();
                FPop3Client = NewPop3Client();
                FPop3Client->Connect();
                FPop3Client->FetchNew(*FMaildir, [&](const std::string& Path) {
                    batch.push_back(Path);
                    // While added is 0 the timer is not asked, which matters because only show()
                    // starts it. With files coming at 0, 400 and 1300 ms, the first shows at once,
                    // the second waits, and the third brings both into the list.
                    if (added == 0 || sinceShown.elapsed() >= 1000)
                        show();
                });
                FPop3Client->Disconnect();
            } catch (...) {
                failure = std::current_exception();
            }
            FPop3Client.reset();
            // What came before a failure is listed all the same.
            show();
            // A notice needs unread new mail, a cache that was not empty before, and a window the
            // user is not working in. It goes out even when the fetch broke off later, since the
            // messages that came are already listed.
            if (!fresh.isEmpty() && !first && !isActiveWindow())
                SendMailNotice(fresh);
            if (failure)
                std::rethrow_exception(failure);
            FOnline = true;
            SetStatus(QStringLiteral("Levelek ellenőrizve (%1, %2): %3 új levél")
                          .arg(Host(FAccount), QTime::currentTime().toString(QStringLiteral("HH:mm")))
                          .arg(added));
        },
        Quiet);
}

// Reads the file kept on this machine, so it needs no connection and does not wait in the queue.
// FPop3Inbox must be set when this is called.
void TReaderForm::OpenPop3Message(quint32 Uid) {
    const std::string path = FPop3Inbox->FileOf(Uid);
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    // An empty path and a file that cannot be opened end alike: the pane is cleared, so the
    // message shown before is not taken for this one.
    if (path.empty() || !file.open(QIODevice::ReadOnly)) {
        ClearShown(QStringLiteral("Ennek a levélnek a fájlja hiányzik a gépen tartott mappából; "
                                  "a következő ellenőrzés kiveszi a listából."));
        return;
    }
    ShowBody(Uid, file.readAll().toStdString());
    // The header alone could not tell of every attachment; the whole message can.
    auto row = FStore->Message(Inbox, Uid);
    // The comparison holds only if the pane really shows Uid and the cache still has its row. The
    // cache and the list are written only on a difference: a row marked without attachment whose
    // full message has one is corrected on its first opening.
    if (FShown && FShownUid == Uid && row && row->HasAttachment != FShown->HasAttachments()) {
        row->HasAttachment = FShown->HasAttachments();
        FStore->PutMessages(Inbox, {*row});
        FList->Put({*row});
    }
}

// KeepFlag is false when the cache lacks the message; the unread count is then left as it is.
void TReaderForm::KeepPop3Flags(quint32 Uid, const QString& Mode, const QString& Flag) {
    // POP3 keeps no flags: the cache's are the only ones.
    if (KeepFlag(Inbox, Uid, Mode, Flag))
        CountUnseen();
}

void TReaderForm::RefusePop3Move() {
    CurrentDialogs().Message(
        this, QStringLiteral("Áthelyezés"),
        QStringLiteral("Ennek a fióknak (POP3) csak egy mappája van, a Beérkezett levelek: "
                       "a levél nem helyezhető át. Semmi sem változott."),
        TMsgIcon::Information);
}

// Deletes on the server first and here only after that went through, so a failure leaves the local
// copy in place.
void TReaderForm::DeletePop3() {
    if (!FShownUid || !NeedOnline())
        return;
    if (!CurrentDialogs().ConfirmDefaultNo(
            this, QStringLiteral("Törlés"),
            QStringLiteral("Törli a levelet? A kiszolgálóról is törlődik, ez nem vonható vissza.")))
        return;
    // The uid and its UIDL are fixed now, because the work may run later, when another message is
    // shown.
    const quint32 uid = FShownUid;
    const std::string uidl = FPop3Inbox->UidlOf(uid);
    Network([this, uid, uidl] {
        if (!FPop3Inbox)
            return;
        SetStatus(QStringLiteral("A levél törlése a kiszolgálóról: %1...").arg(Host(FAccount)));
        bool onServer = false;
        try {
            FMaildir->Reload();
            FPop3Client = NewPop3Client();
            FPop3Client->Connect();
            // A POP3 message number holds for one session only, so the number is looked up afresh
            // by UIDL: the same message may be 7 today and 5 tomorrow. An empty UIDL matches
            // nothing. When no entry matches, the message counts as gone from the server and only
            // the local copy is removed.
            for (const TPop3Entry& entry : FPop3Client->List())
                if (!uidl.empty() && entry.Uidl == uidl) {
                    FPop3Client->Delete(entry.Number);
                    onServer = true;
                    break;
                }
            // QUIT: only now does the server delete it.
            FPop3Client->Disconnect();
        } catch (const std::exception& e) {
            // The client goes before the box opens. The error ends here and is not rethrown, so
            // the user gets this one box; the quiet report only updates the status bar. The return
            // keeps the local removal below from running.
            FPop3Client.reset();
            ReportFailure(e, true);
            CurrentDialogs().Message(this, QStringLiteral("Törlés"),
                                     QStringLiteral("A levelet nem sikerült törölni a kiszolgálóról, ezért "
                                                    "itt is megmaradt.\n%1")
                                         .arg(Pop3FailureText(e)),
                                     TMsgIcon::Error);
            return;
        }
        FPop3Client.reset();
        FPop3Inbox->Remove(uid);
        // The user may have opened another message during the conversation; that one stays in the
        // pane.
        if (FShownUid == uid) {
            FShownUid = 0;
            ClearShown();
        }
        LoadCachedRows();
        CountUnseen();
        SetStatus(onServer ? QStringLiteral("A levél törölve, a kiszolgálóról is.")
                           : QStringLiteral("A levél törölve; a kiszolgálón már nem volt meg."));
    });
}

#pragma once
// The window "Levelek": folders with unread counts on the left, the message list, the reading
// pane with the attachments, a search box and the connection's state in the status bar. Network
// work runs one operation at a time; the socket engine serves the window's events in its waits.
// Between operations the connection idles on the open folder (IDLE, or a NOOP poll without it):
// the engine's notifications wake the window when the server tells of a change.

#include "reader/MessageView.h"
#include "reader/ReaderAccount.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;
class QPushButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class TMessageListModel;
class TMailMessage;
class TMailStore;
class TZenkIMAP;
class TZenkPOP3;
class TPop3Maildir;
class TPop3Inbox;
struct TMessageRow;
struct TImapFolder;

class TForm2;
class TMailSession;

namespace Ui {
class TReaderForm;
}

class TReaderForm : public QMainWindow {
    Q_OBJECT
public:
    // Session: the program's mail session the composers use; none: one of the window's own that
    // keeps passwords for the run only.
    explicit TReaderForm(const TReaderAccount& Account, QWidget* Parent = nullptr,
                         TMailSession* Session = nullptr);
    ~TReaderForm() override;

    void SetAccount(const TReaderAccount& Account) { FAccount = Account; }
    // Connects, lists the folders and opens the inbox (the cache first). Offline: the cache.
    void Start();
    // F5: the folders' counts and the open folder again.
    void Refresh();
    // The folder named RawName (as the server names it).
    void OpenFolder(const QString& RawName);
    // The list row of Uid made current and its message shown.
    void OpenMessage(quint32 Uid);

    // POP3: the last check reached the server.
    bool Online() const { return FOnline; }
    bool Busy() const { return FBusy; }
    // An IDLE is in progress on the open folder.
    bool Idling() const;
    QString CurrentFolder() const { return FFolder; }
    // The message shown, or nullptr.
    std::shared_ptr<const TMailMessage> ShownMessage() const { return FShown; }
    quint32 ShownUid() const { return FShownUid; }

    // The name a folder has in the list: special-use ones in Hungarian, others decoded.
    static QString FolderTitle(const QString& Name, const QString& SpecialUse);

    // The actions on the shown message.
    void ToggleSeen();
    void ToggleFlagged();
    void DeleteToTrash();
    void DeleteForEver();
    void MoveTo(const QString& RawName);
    void MoveAsked();
    void SaveAttachment();
    void OpenAttachment();
    void Search(const QString& Text);
    // Forward: the composer also gets the original, exactly as the server gave it, as a
    // message/rfc822 attachment "<subject>.eml" in a private folder removed with the composer.
    void Reply(int Kind); // TReplyKind
    void HandleLink(const QUrl& Url);

    TMessageFormat Format = TMessageFormat::Original;
    // How often the folder is polled (NOOP) where IDLE is missing, and the other folders' counts
    // read; how long one IDLE lasts before it is renewed (servers end a silent one after 30 min).
    int PollMs = 60000;
    int IdleRenewMs = 25 * 60 * 1000;
    // A POP3 account: how often the server is asked for new mail (connect, fetch, disconnect).
    int Pop3CheckMs = 3 * 60 * 1000;

signals:
    // A network operation ended (its rows shown).
    void Idle();

protected:
    void closeEvent(QCloseEvent* Event) override;
    // Rows of the list dragged onto a folder of the folder tree are moved there.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildWindow();
    void BuildMenus();
    // Runs Work now when nothing else uses the connection, else after what runs; an IDLE ends
    // first. Its failure goes to the error report, a Quiet one's (work the user did not ask for)
    // to the status bar; a lost connection turns the window offline.
    void Network(std::function<void()> Work, bool Quiet = false);
    void RunQueue();
    void ReportFailure(const std::exception& E, bool Quiet = false);
    // IDLE on the open folder when the connection is free and the server offers it.
    void EnterIdle();
    // Ends the IDLE; the changes the server told meanwhile.
    std::size_t LeaveIdle();
    // The engine told of data or a close: what came is read without waiting for more.
    void PostWake();
    void IdleWake();
    // The open folder synced in the background (the server told of a change).
    void QueueSync();
    // Syncs RawName when it is still open: new rows shown, the unread count, news told.
    void SyncFolder(const QString& RawName);
    void CountUnseen();
    bool NeedOnline();
    void Connect();
    void ListFolders();
    void ShowCachedFolders();
    void UpdateFolderItem(QTreeWidgetItem* Item);
    // The open folder's rows from the cache: rows it no longer holds go, the others are put
    // again in place; the current row stays on its message.
    void LoadCachedRows();
    // Only the cache's rows of Uids in the list (a search's matches).
    void ShowOnly(const std::vector<std::uint32_t>& Uids);
    // The list's current row on the shown message, or none.
    void KeepCurrentOnShown();
    // Moves Uids of Folder to RawName on the server (UID MOVE), then out of the list.
    void MoveMessages(const QString& Folder, const std::vector<std::uint32_t>& Uids, const QString& RawName);
    // Rows gone from the open folder: the next one below (else above) opened in place of the
    // shown one when that went too.
    void DropRows(const std::vector<std::uint32_t>& Uids);
    void ShowBody(quint32 Uid, const std::string& Bytes);
    // Nothing of the message shown before stays: its text, header lines, attachments and the
    // copy a forward or a save would use. Header: what the header line says meanwhile.
    void ClearShown(const QString& Header = {});
    void SetFlags(quint32 Uid, const QString& Mode, const QString& Flag);
    // The flag change kept in the cache and the list; false when the cache lacks the message.
    bool KeepFlag(const std::string& Folder, quint32 Uid, const QString& Mode, const QString& Flag);
    void SetStatus(const QString& Text);
    QString SpecialFolder(const QString& Use) const;
    void UpdateTitle();
    // No incoming server: the settings window on its incoming part; after OK with a server the
    // window connects, after Mégse the status bar tells how to set one up.
    void AskForAccount();
    void IdleTick();

    // A POP3 account (ReaderPop3.cpp): one folder kept on this machine, the server asked now and
    // then. StartPop3 is false for an IMAP account.
    bool StartPop3();
    void CheckPop3(bool Quiet);
    void OpenPop3Message(quint32 Uid);
    void KeepPop3Flags(quint32 Uid, const QString& Mode, const QString& Flag);
    void DeletePop3();
    void RefusePop3Move();
    std::unique_ptr<TZenkPOP3> NewPop3Client() const;
    static QString Pop3FailureText(const std::exception& E);

    std::unique_ptr<Ui::TReaderForm> ui;
    TReaderAccount FAccount;
    std::unique_ptr<TMailStore> FStore;
    std::unique_ptr<TPop3Maildir> FMaildir;
    std::unique_ptr<TPop3Inbox> FPop3Inbox; // set for a POP3 account
    std::unique_ptr<TZenkPOP3> FPop3Client; // while a conversation runs
    std::unique_ptr<TZenkIMAP> FImap;
    bool FOnline = false;
    bool FBusy = false;
    struct TWork {
        std::function<void()> Run;
        bool Quiet = false;
    };
    std::deque<TWork> FQueue;
    QTimer* FPollTimer = nullptr;
    QTimer* FRenewTimer = nullptr;
    QTimer* FEngineFreeTimer = nullptr; // the queue waits for another window's operation to end
    bool FWakePosted = false;
    bool FIdleRefused = false; // this connection's server refused IDLE: polled instead
    bool FClosing = false;
    QString FFolder;
    QHash<QString, QString> FSpecial; // special use -> raw name
    QHash<QString, QTreeWidgetItem*> FFolderItems;
    TMessageListModel* FList = nullptr;
    // The list changes by the window's own hand: its current row moving opens nothing.
    bool FListChanging = false;
    // The list shows a search's matches only.
    bool FFiltered = false;
    std::shared_ptr<const TMailMessage> FShown;
    quint32 FShownUid = 0;
    QSet<QString> FAllowedSenders;
    QString FSavedAttachment; // the path "Mentés..." wrote last for the shown message
    std::string FShownBytes;  // the shown message as the server gave it (a forward attaches it)

    QTreeWidget* FolderTree = nullptr;
    QLineEdit* SearchEdit = nullptr;
    QTreeView* MessageList = nullptr;
    QLabel* HeaderLabel = nullptr;
    QListWidget* AttachmentList = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* OpenButton = nullptr;
    TMessageView* MessageView = nullptr;
    QLabel* StatusLabel = nullptr;
    // The composers opened from this window: they go before the session they use.
    TForm2* OpenComposer();
    std::unique_ptr<TMailSession> FOwnSession;
    TMailSession* FSession = nullptr;
    QList<QPointer<TForm2>> FComposers;
};

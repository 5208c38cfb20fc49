/*
 * Drives the complete reader window with keys, clicks and drags, mostly against real Dovecot
 * servers and otherwise against small scripted peers. WriteMail puts raw mail into a Maildir, the
 * server offers it, TReaderForm fetches it into its list and cache, and the tests read the outcome
 * from widgets found by object name; a second client then asks the server what really changed.
 * initTestCase starts one server whose inbox several tests share, and some share the cache file
 * levelek.sqlite as well, so the order in which they run matters; others start a DovecotFixture of
 * their own. ScriptedDialogs answers and records the boxes, and WaitIdle lets the window finish
 * its work between steps.
 */
#include "ReaderTests.h"

#include "../imap/ImapPeer.h"
#include "../mail/MailTestSupport.h"
#include "common/DovecotFixture.h"
#include "common/ScriptedDialogs.h"
#include "imap/Zenkimap.h"
#include "mail/Unit2.h"
#include "mailstore/MailStore.h"
#include "mime/MailMessage.h"
#include "platform/core/Runtime.h"
#include "platform/core/Streams.h"
#include "pop3/Zenkpop3.h"
#include "reader/MessageListModel.h"
#include "reader/ReaderForm.h"
#include "reader/ReplyRules.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWebEngineView>
#include <optional>
#include <sys/stat.h>

namespace {

// The form, the observers and the POP3 client log in with this same pair, so a change here has to
// match what the Dovecot fixture accepts. The user name is also the one whose session a later test
// has kicked.
const QString User = QStringLiteral("tester");
const QString Password = QStringLiteral("titok-Jelszo1");

// The script serves two ends: its message command files a mail into a Maildir, its serve command
// runs the server. WEB_SOURCE_DIR has to be set in the environment for either.
QString Fixture() {
    return qEnvironmentVariable("WEB_SOURCE_DIR") + QStringLiteral("/tests/common/dovecot_fixture.py");
}

// The raw bytes travel through a temporary file, so a mail may hold any bytes without passing
// through the command line. Flags are Maildir letters, such as S for a mail already read. A check
// that fails in here returns from this helper and not from the calling test: the failure is
// recorded, but the caller goes on without its mail.
void WriteMail(const QString& Maildir, const QString& Folder, const QByteArray& Raw,
               const QString& Flags = {}) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("m.eml"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Raw);
    // Closing flushes the buffered bytes; the child process would otherwise read a file that is
    // still short or empty.
    f.close();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {Fixture(), QStringLiteral("message"), QStringLiteral("--maildir"), Maildir,
             QStringLiteral("--folder"), Folder, QStringLiteral("--flags"), Flags,
             QStringLiteral("--raw-file"), file});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
}

// Describes the account for a server with a certificate signed by CaFile. Security 2 goes with the
// imaps and pop3s ports; the tests that talk to a plain-text peer set 0 instead. The cache path is
// left to the caller, because giving the same path twice is how a test plays a second run of the
// program.
TReaderAccount Account(int Port, const QString& CaFile, const QString& Cache) {
    TReaderAccount a;
    a.Host = "127.0.0.1";
    a.Port = Port;
    a.Security = 2;
    a.User = User.toStdString();
    a.Password = Password.toStdString();
    a.CAFile = CaFile.toStdString();
    a.CacheFile = Cache.toStdString();
    a.Address = "tester@example.org";
    a.TimeOut = 20000;
    return a;
}

// A second connection, as another program would see the mailbox.
struct Observer {
    TZenkIMAP Imap;
    // Connecting happens in the constructor, so an Observer that exists is logged in; when the
    // connection fails, the exception leaves the test that made it.
    Observer(int Port, const QString& CaFile) {
        Imap.Host = "127.0.0.1";
        Imap.Port = Port;
        Imap.Security = isTLS;
        Imap.UserName = User.toStdString();
        Imap.Password = Password.toStdString();
        Imap.CAFile = CaFile.toStdString();
        Imap.TimeOut = 20000;
        Imap.Connect();
    }
    ~Observer() {
        // A destructor must not let an exception out, or the whole test program would be
        // terminated. A failed goodbye has no influence on what the test has already found out.
        try {
            Imap.Disconnect();
        } catch (...) {
        }
    }
    // The folder is selected anew for each search. The answer holds UIDs, which can be compared
    // directly with the UidRole of a row in the list.
    std::vector<std::uint32_t> Search(const std::string& Folder, const std::string& Criteria) {
        Imap.Select(Folder, true);
        return Imap.UidSearch(Criteria);
    }
};

// The list's row (its first column) whose subject is Subject; it follows its message.
QPersistentModelIndex RowWithSubject(QTreeView* List, const QString& Subject) {
    // The shown subject must match exactly, and the first hit wins. Without a hit the index is
    // invalid, which lets a test poll on isValid() until a mail appears. Being persistent, the
    // result stays with its row when others are inserted or removed or when the list is sorted.
    const QAbstractItemModel* model = List->model();
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->index(i, TMessageListModel::ColSubject).data().toString() == Subject)
            return model->index(i, 0);
    return {};
}

// Any index of the row will do, since the column is reached through sibling().
QString Cell(const QModelIndex& Row, int Column) {
    return Row.sibling(Row.row(), Column).data().toString();
}

// An unread mail has its subject in bold, so this is how the tests read the unread state from the
// list instead of from the cache.
bool Bold(const QModelIndex& Row) {
    return Row.sibling(Row.row(), TMessageListModel::ColSubject).data(Qt::FontRole).value<QFont>().bold();
}

int RowCount(QTreeView* List) {
    return List->model()->rowCount();
}

// The search starts at the parent, so the view itself does not count as being inside. It is needed
// because keyboard focus in a page lands on a child widget that the engine makes for itself.
bool InsideEngineView(QWidget* W) {
    for (QWidget* p = W->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<QWebEngineView*>(p))
            return true;
    return false;
}

// A message added to the inbox by a connection of its own, as another program adds one.
void AppendElsewhere(int Port, const QString& CaFile, const QByteArray& Raw) {
    Observer other(Port, CaFile);
    TMemoryStream stream;
    stream.Write(Raw.constData(), static_cast<std::int32_t>(Raw.size()));
    // Writing leaves the position at the end; without going back to the start there would be
    // nothing left for Append to read.
    stream.Seek(0, 0);
    other.Imap.Append("INBOX", stream);
}

// The inbox's unread count in the window's title.
int TitleCount(const QWidget& Form) {
    // The number must stand in brackets at the very end: "Levelek (2)" gives 2. A title without
    // one counts as 0.
    static const QRegularExpression number(QStringLiteral("\\((\\d+)\\)$"));
    const QRegularExpressionMatch m = number.match(Form.windowTitle());
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// A session bus of the test's own (stopped with the object, and by itself after 5 minutes).
struct PrivateBus {
    QProcess Daemon;
    QString Address;
    explicit PrivateBus(const QString& Dir) {
        // The daemon is started through the timeout command, so it ends by itself if the test
        // program dies first. With --nofork it stays a child of that command instead of going into
        // the background, so stopping the child reaches it.
        Daemon.start(QStringLiteral("timeout"),
                     {QStringLiteral("300"), QStringLiteral("dbus-daemon"), QStringLiteral("--session"),
                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--address=unix:path=") + Dir + QStringLiteral("/bus")});
        QByteArray line;
        QElapsedTimer t;
        t.start();
        // The daemon prints its address as one line, which may come in pieces, so reading goes on
        // until the line break. The loop also ends after 10 seconds or when the process has gone;
        // Address is then empty or incomplete, and the user of the object has to look at it.
        while (!line.contains('\n') && t.elapsed() < 10000 && Daemon.state() != QProcess::NotRunning) {
            Daemon.waitForReadyRead(200);
            line += Daemon.readAllStandardOutput();
        }
        Address = QString::fromUtf8(line.trimmed());
    }
    ~PrivateBus() {
        // A polite request first, a kill after five seconds, and a last wait so that the process
        // is gone before QProcess is destroyed.
        Daemon.terminate();
        if (!Daemon.waitForFinished(5000))
            Daemon.kill();
        Daemon.waitForFinished(2000);
    }
};

// An environment variable set for a scope.
struct EnvOverride {
    // The old value and whether there was one are read in the initialiser list, before the body
    // overwrites the variable. An unset variable and an empty one look the same to qgetenv, hence
    // Had.
    QByteArray Name, Old;
    bool Had;
    EnvOverride(const char* AName, const QByteArray& Value)
        : Name(AName), Old(qgetenv(AName)), Had(qEnvironmentVariableIsSet(AName)) {
        qputenv(AName, Value);
    }
    ~EnvOverride() {
        if (Had)
            qputenv(Name.constData(), Old);
        else
            qunsetenv(Name.constData());
    }
};

// A private session bus with a fake notification service on it, made the program's session bus
// for the scope.
struct NotificationDesk {
    explicit NotificationDesk(const QString& AName) : Bus(BusDir.path()), Name(AName) {
        // Without an address the object stays half made: Ok is false, Session is empty and the
        // environment is untouched. A test has to look at Ok before it goes on.
        if (!Bus.Address.startsWith(QStringLiteral("unix:")))
            return;
        QDBusConnection service = QDBusConnection::connectToBus(Bus.Address, Name);
        // The object is registered before the well-known name is claimed, so by the time a caller
        // can find the service there is something to answer it.
        Ok = service.isConnected() &&
             service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &Fake,
                                    QDBusConnection::ExportAllSlots) &&
             service.registerService(QStringLiteral("org.freedesktop.Notifications"));
        // The variable is changed last, after the fake service has been set up, and it has to be
        // in place before a form sends its first notice.
        Session.emplace("DBUS_SESSION_BUS_ADDRESS", Bus.Address.toUtf8());
    }
    ~NotificationDesk() { QDBusConnection::disconnectFromBus(Name); }
    // The order of the members matters, because they are built in the order of declaration: the
    // folder must exist before Bus puts its socket there. On the way out it runs backwards, so the
    // environment is restored first and the bus stopped before its folder is deleted.
    QTemporaryDir BusDir;
    PrivateBus Bus;
    FakeNotifications Fake;
    QString Name;
    std::optional<EnvOverride> Session;
    bool Ok = false;
};

// qWait runs the event loop, without which the form could make no progress at all. The function
// returns at once if the form is not busy at that moment, so a change that starts later, or comes
// from the server, is awaited with a QTRY_ check on its visible result. False means that it was
// still busy after 20 seconds.
bool WaitIdle(TReaderForm& Form) {
    QElapsedTimer t;
    t.start();
    while ((Form.Busy()) && t.elapsed() < 20000)
        QTest::qWait(20);
    return !Form.Busy();
}

} // namespace

void TestReaderWindow::initTestCase() {
    QVERIFY(FDir.isValid());
    // A skip in initTestCase skips the whole class, including the tests that bring a server or a
    // peer of their own.
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/dovecot")))
        QSKIP("Dovecot is not installed (make deps installs dovecot-imapd)");
    // Dovecot's own processes (another user when run as root) pass through to their folder.
    QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ExeGroup | QFile::ExeOther);
    const QString dovecot = FDir.filePath(QStringLiteral("dovecot"));
    FMaildir = dovecot + QStringLiteral("/home/tester/Maildir");
    // The three mails below are filed before the server starts. Their dates run from the 14th to
    // the 16th, which fixes the order of the list, and just the second is marked as read, so the
    // inbox begins with two unread mails out of three. This first one is an answer in a thread,
    // with a Message-ID and a References header that the reply test finds again.
    WriteMail(
        FMaildir, QStringLiteral("INBOX"),
        "From: =?utf-8?q?Kov=C3=A1cs_Anna?= <anna@example.org>\r\nTo: tester@example.org, "
        "bela@example.org\r\n"
        "Subject: =?utf-8?q?Eb=C3=A9d_holnap?=\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\n"
        "Message-ID: <ebed-1@example.org>\r\nReferences: <elozo@example.org>\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nJössz ebédelni?\r\nhttps://example.org/menu\r\n");
    // Both the headers and the 8bit body are in ISO-8859-2, where bytes such as F5 and FB stand
    // for other letters than in Latin-1. The subject and text expected later come out right only
    // if the charset of each place is honoured. The PDF part is there for the attachment icon.
    WriteMail(
        FMaildir, QStringLiteral("INBOX"),
        "From: =?iso-8859-2?q?=D5rs_=C9va?= <eva@example.org>\r\nTo: tester@example.org\r\n"
        "Subject: =?iso-8859-2?q?Sz=E1mla_=E9s_mell=E9klet?=\r\nDate: Tue, 15 Dec 2026 10:00:00 +0100\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "\xc1rv\xedzt\xfbr\xf5 t\xfck\xf6rf\xfar\xf3g\xe9p\r\n"
        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
        "filename=\"szamla.pdf\"\r\n\r\n%PDF\r\n--b--\r\n",
        QStringLiteral("S"));
    WriteMail(FMaildir, QStringLiteral("INBOX"),
              "From: Hirlevel <hirlevel@example.org>\r\nTo: tester@example.org\r\nSubject: Hirlevel\r\n"
              "Date: Wed, 16 Dec 2026 10:00:00 +0100\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
              "<p>Friss <b>h\xc3\xadrek</b></p>\r\n");
    // The server's error output goes straight to that of the test, while standard output stays
    // separate for the line with the ports.
    FDovecot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FDovecot.start(QStringLiteral("/usr/bin/python3"),
                   {Fixture(), QStringLiteral("serve"), QStringLiteral("--dir"), dovecot,
                    QStringLiteral("--lifetime"), QStringLiteral("500")});
    QVERIFY(FDovecot.waitForStarted(10000));
    QByteArray line;
    QElapsedTimer t;
    t.start();
    // The fixture reports itself ready with one line of JSON. Waiting for the line break avoids
    // parsing half of it, and a process that has stopped ends the loop before the 30 seconds are
    // over.
    while (!line.contains('\n') && t.elapsed() < 30000 && FDovecot.state() == QProcess::Running) {
        FDovecot.waitForReadyRead(500);
        line += FDovecot.readAllStandardOutput();
    }
    // Broken or missing JSON gives an empty object and so a port of 0, which the check below turns
    // into one clear failure instead of many timeouts.
    const QJsonObject ports = QJsonDocument::fromJson(line.trimmed()).object();
    FImaps = ports.value(QStringLiteral("imaps")).toInt();
    FCaFile = ports.value(QStringLiteral("cafile")).toString();
    QVERIFY2(FImaps != 0, "Dovecot did not start");
}

// Closing the child's standard input is tried first, and it is terminated only if it still runs
// ten seconds later. After a skipped start no process is running and nothing is done.
void TestReaderWindow::cleanupTestCase() {
    if (FDovecot.state() == QProcess::Running) {
        FDovecot.closeWriteChannel();
        if (!FDovecot.waitForFinished(10000))
            FDovecot.terminate();
        FDovecot.waitForFinished(5000);
    }
}

// One long session: list, open, flag, delete, and the arrival of a new mail, with the server asked
// after each change. The test leaves traces that others build on: the lunch mail is read and
// flagged, the invoice is in the trash, a further mail is in the inbox, and the cache file
// remains.
void TestReaderWindow::listOpenFlagsAndMove() {
    ScriptedDialogs dialogs;
    TReaderForm form(Account(FImaps, FCaFile, FDir.filePath(QStringLiteral("cache/levelek.sqlite"))));
    form.resize(1000, 700);
    form.show();
    form.Start();
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    auto* folders = form.findChild<QTreeWidget*>(QStringLiteral("FolderTree"));
    QVERIFY(WaitIdle(form));
    // When the list is not complete, the message collects the boxes shown, the status line and the
    // end of the server's log, since the cause may lie in any of them.
    QVERIFY2(
        RowCount(list) == 3,
        qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|') + u'|' +
                   form.findChild<QLabel*>(QStringLiteral("StatusLabel"))->text() + u'|' +
                   QString::fromUtf8(
                       ReadWholeFile(FDir.filePath(QStringLiteral("dovecot/dovecot.log"))).right(1500))));
    // Decoded, newest first; the special folders in Hungarian; the inbox's unread count.
    QCOMPARE(Cell(list->model()->index(0, 0), 1), QStringLiteral("Hirlevel"));
    const QPersistentModelIndex invoice = RowWithSubject(list, QStringLiteral("Számla és melléklet"));
    QVERIFY(invoice.isValid());
    QCOMPARE(Cell(invoice, 0), QStringLiteral("Őrs Éva <eva@example.org>"));
    // The invoice was filed as read, so it is not bold; the icon on its subject cell tells of the
    // attachment.
    QVERIFY(!Bold(invoice));
    QVERIFY(!invoice.sibling(invoice.row(), 1).data(Qt::DecorationRole).value<QIcon>().isNull());
    const QPersistentModelIndex lunch = RowWithSubject(list, QStringLiteral("Ebéd holnap"));
    QVERIFY(lunch.isValid() && Bold(lunch));
    QStringList titles;
    for (int i = 0; i < folders->topLevelItemCount(); ++i)
        titles << folders->topLevelItem(i)->text(0);
    // Two of the three mails are unread. The window's title shows the same number as the folder.
    QVERIFY2(titles.contains(QStringLiteral("Beérkezett levelek (2)")), qPrintable(titles.join(u',')));
    for (const char* t : {"Kuka", "Elküldött", "Piszkozatok", "Levélszemét"})
        QVERIFY2(titles.contains(QString::fromUtf8(t)), qPrintable(titles.join(u',')));
    QCOMPARE(form.windowTitle(), QStringLiteral("Levelek (2)"));

    // Opened: the text in Hungarian charset, read on the server.
    const quint32 lunchUid = lunch.data(TMessageListModel::UidRole).toUInt();
    list->setFocus();
    list->setCurrentIndex(lunch);
    QTRY_VERIFY_WITH_TIMEOUT(form.ShownMessage() != nullptr, 20000);
    auto* header = form.findChild<QLabel*>(QStringLiteral("HeaderLabel"));
    QVERIFY(header->text().contains(QStringLiteral("Tárgy: Ebéd holnap")));
    QVERIFY(WaitIdle(form));
    // Opening a mail marks it as read: first the bold type goes, then the separate connection
    // finds the flag on the server too. The block around the observer ends its connection as soon
    // as it has answered.
    QVERIFY(!Bold(lunch));
    {
        Observer other(FImaps, FCaFile);
        const auto seen = other.Search("INBOX", "SEEN");
        QVERIFY(std::find(seen.begin(), seen.end(), lunchUid) != seen.end());
    }
    // Flag by key, seen by another connection.
    QTest::keyClick(&form, Qt::Key_J, Qt::ControlModifier);
    QVERIFY(WaitIdle(form));
    {
        Observer other(FImaps, FCaFile);
        // The whole list is compared, so the test also fails if another mail was flagged along
        // with this one.
        QCOMPARE(other.Search("INBOX", "FLAGGED"), std::vector<std::uint32_t>{lunchUid});
    }
    // The invoice opened from the cache's second open, then Del moves it to Kuka.
    list->setCurrentIndex(invoice);
    // The header is awaited and not ShownMessage(), which is already set from the mail opened
    // before and would be satisfied at once.
    QTRY_VERIFY_WITH_TIMEOUT(header->text().contains(QStringLiteral("Őrs Éva")), 20000);
    QVERIFY(WaitIdle(form));
    QVERIFY(form.ShownMessage()->Text().find("Árvíztűrő tükörfúrógép") != std::string::npos);
    // Del is meant for the list, so the list gets the focus first and the key is sent to it.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(WaitIdle(form));
    QTRY_COMPARE(RowCount(list), 2);
    QCOMPARE(dialogs.unanswered, 0);
    {
        // One mail in the trash and two left in the inbox show a move; a plain deletion or a copy
        // without a deletion would change one of the numbers.
        Observer other(FImaps, FCaFile);
        QCOMPARE(other.Search("Trash", "ALL").size(), std::size_t(1));
        QCOMPARE(other.Search("INBOX", "ALL").size(), std::size_t(2));
    }
    // A mail that arrives meanwhile shows at the next check (F5).
    WriteMail(FMaildir, QStringLiteral("INBOX"),
              "From: uj@example.org\r\nTo: tester@example.org\r\nSubject: Uj level\r\n"
              "Date: Thu, 17 Dec 2026 10:00:00 +0100\r\n\r\nszia\r\n");
    QTest::keyClick(&form, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(RowWithSubject(list, QStringLiteral("Uj level")).isValid(), 20000);
    QVERIFY(WaitIdle(form));
    form.close();
}

// Relies on listOpenFlagsAndMove having run before it: that test fills the cache file opened here.
// The rows and the body of the lunch mail come from that cache, as there is no server to ask.
void TestReaderWindow::offlineCacheReadableActionsRefused() {
    ScriptedDialogs dialogs;
    // The cache of the previous test; nothing listens on the port now.
    TReaderForm form(Account(ClosedPort(), FCaFile, FDir.filePath(QStringLiteral("cache/levelek.sqlite"))));
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    QVERIFY(!form.Online());
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QVERIFY(RowCount(list) >= 2);
    const QPersistentModelIndex lunch = RowWithSubject(list, QStringLiteral("Ebéd holnap"));
    QVERIFY(lunch.isValid());
    list->setCurrentIndex(lunch);
    QTRY_VERIFY(form.ShownMessage() != nullptr);
    // Boxes are counted from here on, so that anything shown during the start does not matter. The
    // flag key must add exactly one, and it must speak of the connection.
    const std::size_t boxes = dialogs.shown.size();
    QTest::keyClick(&form, Qt::Key_J, Qt::ControlModifier);
    QCOMPARE(dialogs.shown.size(), boxes + 1);
    QVERIFY(dialogs.shown.back().text.contains(QStringLiteral("kapcsolat")));
    QVERIFY(form.findChild<QLabel*>(QStringLiteral("StatusLabel"))
                ->text()
                .contains(QStringLiteral("Nincs kapcsolat")));
}

// Follows an answer over the whole way: the mail is opened from the IMAP server, Ctrl+R opens the
// composer, its send button hands the result to SmtpSink, and the received bytes are examined. The
// composer learns the sink's port from the settings file written below.
void TestReaderWindow::replyThroughComposer() {
    SmtpSink sink;
    QVERIFY(sink.Start());
    // The composer's sender settings, where the program keeps them.
    QTemporaryDir appDir;
    QFile ini(appDir.filePath(QStringLiteral("adat.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(
        QStringLiteral(
            "[Levelkuldo]\ncim=tester@example.org\nnev=Teszt Elek\nhost=127.0.0.1\nUID=tester\nport=%1\n"
            "biztonsag=nincs\n")
            .arg(sink.Port())
            .toUtf8());
    ini.close();
    // The override must be in force before the composer reads its settings, and it is taken back
    // at the end, since it applies to the whole process.
    OverrideApplicationDirectoryForTests(appDir.path().toStdString());
    ScriptedDialogs dialogs;
    TReaderForm form(Account(FImaps, FCaFile, FDir.filePath(QStringLiteral("cache/levelek.sqlite"))));
    form.show();
    form.Start();
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QTRY_VERIFY_WITH_TIMEOUT(RowWithSubject(list, QStringLiteral("Ebéd holnap")).isValid(), 20000);
    QVERIFY(WaitIdle(form));
    list->setFocus();
    list->setCurrentIndex(RowWithSubject(list, QStringLiteral("Ebéd holnap")));
    QTRY_VERIFY(form.ShownMessage() != nullptr);
    QVERIFY(WaitIdle(form));
    // Keys only: Ctrl+R, then the composer's send.
    QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
    TForm2* composer = nullptr;
    // The composer is a window of its own and not a child of the form, so it is looked for among
    // the top-level windows. The search stands inside QTRY_VERIFY, which repeats it until a
    // visible one turns up and keeps that one in the variable.
    QTRY_VERIFY((composer = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TForm2*>(w); f && f->isVisible())
                return f;
        return static_cast<TForm2*>(nullptr);
    }()));
    auto* send = composer->findChild<QToolButton*>(QStringLiteral("SpeedButton1"));
    QVERIFY(send);
    QTest::mouseClick(send, Qt::LeftButton);
    QVERIFY(sink.WaitForMessages(1, 20000));
    const QByteArray mail = ReadWholeFile(sink.MessageFile(1));
    QVERIFY2(mail.contains("In-Reply-To: <ebed-1@example.org>"), mail.constData());
    // The answered mail's References come first and its own Message-ID after them, which is how
    // other programs put the answer into the right thread.
    QVERIFY2(mail.contains("References: <elozo@example.org> <ebed-1@example.org>"), mail.constData());
    // The subject has an accented letter and so travels encoded; it is compared after parsing and
    // not in the raw bytes.
    QCOMPARE(QString::fromStdString(TMailMessage::ParseBytes(mail.toStdString()).Subject()),
             QStringLiteral("Re: Ebéd holnap"));
    // Python's email reads the quoted text.
    const QJsonObject parsed = sink.Parsed(1);
    const QString text = parsed.value(QStringLiteral("texts"))
                             .toArray()
                             .first()
                             .toObject()
                             .value(QStringLiteral("text"))
                             .toString();
    QVERIFY2(text.contains(QStringLiteral("> Jössz ebédelni?")), qPrintable(text));
    // An answer quotes the mail but attaches nothing, unlike a forward.
    QVERIFY(parsed.value(QStringLiteral("attachments")).toArray().isEmpty());
    OverrideApplicationDirectoryForTests("");
    composer->close();
    form.close();
}

void TestReaderWindow::controlsNamedAndKeys() {
    ScriptedDialogs dialogs;
    // An empty account is enough here. Start() is not called, so the controls are looked at
    // without any server.
    TReaderForm form(TReaderAccount{});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Every control a user can reach has a name a screen reader says.
    for (QWidget* w : form.findChildren<QWidget*>()) {
        // The engine's drawing surface speaks through the view, which is named.
        if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(&form) || InsideEngineView(w))
            continue;
        // The interface is the one a screen reader would ask. The mnemonic sign and blanks are
        // removed before the name is judged, so a name made of nothing else counts as missing, and
        // the failure gives the object name and class of the control.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        QVERIFY2(!a->text(QAccessible::Name).remove(u'&').trimmed().isEmpty(),
                 qPrintable(QStringLiteral("%1 (%2)").arg(
                     w->objectName(), QString::fromLatin1(w->metaObject()->className()))));
    }
    // Every menu and item has an Alt letter; the answers have their keys.
    QStringList missing;
    // Everything that lacks a letter is collected first, so that one run reports all the missing
    // ones. An entry of the menu bar has to own a menu here, as its actions are read without a
    // check.
    for (QAction* menu : form.menuBar()->actions()) {
        if (!menu->text().contains(u'&'))
            missing << menu->text();
        for (QAction* a : menu->menu()->actions())
            if (!a->isSeparator() && !a->text().contains(u'&'))
                missing << a->text();
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u',')));
    QStringList keys;
    // Shortcuts are compared in their portable text form, which does not change with the language
    // of the interface, hence "Del" and "F5" as written below.
    for (QAction* a : form.findChildren<QAction*>())
        if (!a->shortcut().isEmpty())
            keys << a->shortcut().toString();
    for (const char* k : {"Ctrl+R", "Ctrl+Shift+R", "Ctrl+Shift+F", "Del", "Shift+Del", "Ctrl+F", "F5"})
        QVERIFY2(keys.contains(QString::fromLatin1(k)), k);
    // Ctrl+F goes to the search box; Tab follows the screen: folders, search, list.
    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier);
    auto* search = form.findChild<QLineEdit*>(QStringLiteral("SearchEdit"));
    QTRY_VERIFY(search->hasFocus());
    auto* folders = form.findChild<QTreeWidget*>(QStringLiteral("FolderTree"));
    folders->setFocus();
    QTRY_VERIFY(folders->hasFocus());
    // The key goes to whatever holds the focus at that moment. Sending both to the first widget
    // would not show that the focus really moves on from one control to the next.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(search->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), form.findChild<QTreeView*>(QStringLiteral("MessageList")));
    // Without an account and a connection, an action that needs the server says so.
    QCOMPARE(form.Online(), false);
}

void TestReaderWindow::readerWaitsWhileAComposerSends() {
    // A composer's send holds the socket engine in its wait; a mail opened in the reader meanwhile
    // is fetched once the send ends, and the reader's connection stays up.
    DovecotFixture dovecot;
    // A server of its own keeps this test independent of the shared inbox, so exactly the two
    // mails below are listed.
    QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
    WriteMail(
        dovecot.Maildir(), QStringLiteral("INBOX"),
        "From: anna@example.org\r\nTo: tester@example.org\r\nSubject: Elso\r\n"
        "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <elso@example.org>\r\n\r\nelso level\r\n");
    WriteMail(dovecot.Maildir(), QStringLiteral("INBOX"),
              "From: bela@example.org\r\nTo: tester@example.org\r\nSubject: Masodik\r\n"
              "Date: Tue, 15 Dec 2026 10:00:00 +0100\r\n\r\nmasodik level\r\n");
    // The server takes the mail and never answers its end: the send waits until it is aborted.
    ScriptedSmtpPeer smtp({QString()});
    QTemporaryDir appDir;
    QFile ini(appDir.filePath(QStringLiteral("adat.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Levelkuldo]\ncim=tester@example.org\nnev=Teszt Elek\nhost=127.0.0.1\n"
                             "port=%1\nbiztonsag=nincs\n")
                  .arg(smtp.Port())
                  .toUtf8());
    ini.close();
    OverrideApplicationDirectoryForTests(appDir.path().toStdString());
    // A scope guard, because a failing check returns from the middle of the test. It is declared
    // before the form, so the override is taken back only after the form has been destroyed.
    auto restore = qScopeGuard([] { OverrideApplicationDirectoryForTests(""); });
    ScriptedDialogs dialogs;
    TReaderForm form(
        Account(dovecot.Port("imaps"), dovecot.CaFile(), FDir.filePath(QStringLiteral("cache/wait.sqlite"))));
    form.resize(1000, 700);
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QTRY_COMPARE(RowCount(list), 2);
    const QPersistentModelIndex first = RowWithSubject(list, QStringLiteral("Elso"));
    const QPersistentModelIndex second = RowWithSubject(list, QStringLiteral("Masodik"));
    // The first mail is opened by its UID and waited for by its subject, so the reader is idle and
    // shows a known mail before the composer comes into play.
    form.OpenMessage(first.data(TMessageListModel::UidRole).toUInt());
    QTRY_VERIFY_WITH_TIMEOUT(form.ShownMessage() && form.ShownMessage()->Subject() == "Elso", 20000);
    QVERIFY(WaitIdle(form));

    form.Reply(int(TReplyKind::Reply));
    TForm2* composer = nullptr;
    QTRY_VERIFY((composer = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TForm2*>(w); f && f->isVisible())
                return f;
        return static_cast<TForm2*>(nullptr);
    }()));
    // Typing goes to the active window, so the composer has to be active before the focus in its
    // text can be checked.
    composer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(composer));
    auto* text = composer->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    QTRY_COMPARE(QApplication::focusWidget(), text);
    QTest::keyClicks(text, QStringLiteral("Rendben."));
    // The state during the send is only noted inside the timer's function and judged after it. A
    // check failing in there would return from the lambda and not from the test.
    bool onlineDuringSend = false;
    bool waitingShown = false;
    // While the send waits: the user opens the other mail, then gives up on the send.
    QTimer::singleShot(300, &form, [&] { list->setCurrentIndex(second); });
    QTimer::singleShot(1500, &form, [&] {
        onlineDuringSend = form.Online();
        waitingShown = form.findChild<QLabel*>(QStringLiteral("StatusLabel"))
                           ->text()
                           .startsWith(QStringLiteral("Várakozás"));
        QTest::mouseClick(composer->findChild<QPushButton*>(QStringLiteral("AbortButton")), Qt::LeftButton);
    });
    QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);
    // Had the timer not fired during the send, the flag would still be false, so this also shows
    // that events kept being handled meanwhile.
    QVERIFY2(onlineDuringSend, qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|')));
    QVERIFY(waitingShown);
    // The mail chosen during the send was not dropped: it is fetched once the socket engine is
    // free, with no further action by the user.
    QTRY_VERIFY_WITH_TIMEOUT(form.ShownMessage() && form.ShownMessage()->Subject() == "Masodik", 20000);
    QVERIFY(WaitIdle(form));
    QVERIFY(form.Online());
    // The reader never reported its connection lost.
    for (const QString& text : dialogs.Texts(ScriptedDialogs::Kind::Message))
        QVERIFY2(!text.contains(QStringLiteral("A tárolt levelek olvashatók maradnak")), qPrintable(text));
    // The word for waiting in the status line has to be gone as well, or the window would look
    // blocked after its work was done.
    QVERIFY(!form.findChild<QLabel*>(QStringLiteral("StatusLabel"))
                 ->text()
                 .startsWith(QStringLiteral("Várakozás")));
    composer->close();
    form.close();
}

void TestReaderWindow::keysOnlyReadAndAnswer_data() {
    // Where the focus is when the user asks for the answer.
    QTest::addColumn<bool>("FromPane");
    QTest::newRow("Ctrl+R in the list") << false;
    QTest::newRow("Enter, then Ctrl+R in the reading pane") << true;
}

void TestReaderWindow::keysOnlyReadAndAnswer() {
    // Only keys, each sent to the focused widget as a keyboard user's would be.
    QFETCH(bool, FromPane);
    DovecotFixture dovecot;
    QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
    WriteMail(dovecot.Maildir(), QStringLiteral("INBOX"),
              "From: =?utf-8?q?Kov=C3=A1cs_Anna?= <anna@example.org>\r\nTo: tester@example.org\r\n"
              "Subject: =?utf-8?q?P=C3=A9ntek?=\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\n"
              "Message-ID: <pentek-1@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              "R\xc3\xa1\xc3\xa9rsz p\xc3\xa9nteken?\r\n");
    WriteMail(dovecot.Maildir(), QStringLiteral("INBOX"),
              "From: Nagy Bela <bela@example.org>\r\nTo: tester@example.org\r\nSubject: Heti jelentes\r\n"
              "Date: Tue, 15 Dec 2026 10:00:00 +0100\r\nMessage-ID: <jelentes-1@example.org>\r\n\r\n"
              "A jelentes kesz.\r\n");
    SmtpSink sink;
    QVERIFY(sink.Start());
    QTemporaryDir appDir;
    QFile ini(appDir.filePath(QStringLiteral("adat.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(
        QStringLiteral("[Levelkuldo]\ncim=tester@example.org\nnev=Teszt Elek\nhost=127.0.0.1\nUID=tester\n"
                       "port=%1\nbiztonsag=nincs\n")
            .arg(sink.Port())
            .toUtf8());
    ini.close();
    OverrideApplicationDirectoryForTests(appDir.path().toStdString());
    auto restore = qScopeGuard([] { OverrideApplicationDirectoryForTests(""); });
    ScriptedDialogs dialogs;
    // The cache file carries the row's value in its name. Both rows would otherwise share one
    // file, and the second would start with the mails of the first run's server.
    TReaderForm form(Account(dovecot.Port("imaps"), dovecot.CaFile(),
                             FDir.filePath(QStringLiteral("cache/keys-%1.sqlite").arg(FromPane))));
    form.resize(1000, 700);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Start();
    QVERIFY(WaitIdle(form));
    auto* folders = form.findChild<QTreeWidget*>(QStringLiteral("FolderTree"));
    auto* search = form.findChild<QLineEdit*>(QStringLiteral("SearchEdit"));
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QTRY_COMPARE(RowCount(list), 2);
    // Looks up the focus anew for each key, so a focus that has gone astray shows itself in the
    // next comparison. When nothing has the focus the check ends just this lambda, and the test
    // itself goes on to its next line.
    const auto press = [](int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY2(focus, "nothing has the keyboard focus");
        QTest::keyClick(focus, Qt::Key(Key), Modifiers);
    };

    // The window opens with the focus in the folders; Tab goes on to the search box, then the list.
    QTRY_COMPARE(QApplication::focusWidget(), folders);
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), search);
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list);
    QWebEngineView* pane = form.findChild<TMessageView*>()->WebView();
    QString shown;
    // The page hands over its text later, through a callback, so the value tested here may still
    // be that of an earlier call. That is why the function is used inside checks that repeat it
    // until the text appears. The variable lives outside the lambda so that the failure message
    // can show the last text seen.
    const auto paneShows = [&](const QString& Text) {
        pane->page()->toPlainText([&](const QString& Page) { shown = Page; });
        QTest::qWait(50);
        return shown.contains(Text);
    };
    // Entering the list opens its first row, the newest mail; the user reads it before moving on.
    QTRY_VERIFY2_WITH_TIMEOUT(paneShows(QStringLiteral("A jelentes kesz.")),
                              qPrintable(QStringLiteral("the pane shows: ") + shown), 20000);
    QVERIFY(WaitIdle(form));
    // Newest first: Home, then Down, to the older mail; its text in the reading pane.
    press(Qt::Key_Home);
    // Home stays on row 0 and Down goes to row 1, the older of the two mails.
    press(Qt::Key_Down);
    QVERIFY(list->currentIndex().isValid());
    QCOMPARE(Cell(list->currentIndex(), 1), QStringLiteral("Péntek"));
    QTRY_VERIFY_WITH_TIMEOUT(form.ShownMessage() && form.ShownMessage()->Subject() == "Péntek", 20000);
    QVERIFY(WaitIdle(form));
    QTRY_VERIFY2_WITH_TIMEOUT(paneShows(QStringLiteral("Ráérsz pénteken?")),
                              qPrintable(QStringLiteral("the pane shows: ") + shown), 20000);
    if (FromPane) {
        // Enter in the list: the mail is opened, the focus in its text, for reading with keys.
        press(Qt::Key_Return);
        // Focus in the page belongs to a child widget of the engine, so the test asks whether the
        // focused widget lies inside a view and not whether it is the view.
        QTRY_VERIFY(QApplication::focusWidget() && InsideEngineView(QApplication::focusWidget()));
        QCOMPARE(form.ShownMessage()->Subject(), std::string("Péntek"));
    } else {
        QCOMPARE(QApplication::focusWidget(), list);
    }
    // The key is sent to the widget in focus: the list in one row of the table, the web page in
    // the other. The shortcut has to reach the window from both.
    press(Qt::Key_R, Qt::ControlModifier);
    TForm2* composer = nullptr;
    QTRY_VERIFY((composer = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TForm2*>(w); f && f->isVisible())
                return f;
        return static_cast<TForm2*>(nullptr);
    }()));
    QVERIFY(QTest::qWaitForWindowActive(composer));
    // The recipient and subject are filled: the answer is written straight into the text.
    auto* text = composer->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    // The focus belongs in the text and not in the recipient field, since a reply has its address
    // already. The words below are typed without any click.
    QTRY_COMPARE(QApplication::focusWidget(), text);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Igen, ott leszek."));
    press(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(sink.WaitForMessages(1, 20000));
    // The recipient is read from the envelope, which decides where the mail goes, and below from
    // the header, which is only what the recipient sees.
    QCOMPARE(sink.Envelope(1).value(QStringLiteral("rcpt_tos")).toArray().first().toString(),
             QStringLiteral("anna@example.org"));
    const QByteArray mail = ReadWholeFile(sink.MessageFile(1));
    QVERIFY2(mail.contains("In-Reply-To: <pentek-1@example.org>"), mail.constData());
    const TMailMessage sent = TMailMessage::ParseBytes(mail.toStdString());
    QCOMPARE(QString::fromStdString(sent.Subject()), QStringLiteral("Re: Péntek"));
    QCOMPARE(sent.To().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(sent.To().front().Address), QStringLiteral("anna@example.org"));
    const QString body = sink.Parsed(1)
                             .value(QStringLiteral("texts"))
                             .toArray()
                             .first()
                             .toObject()
                             .value(QStringLiteral("text"))
                             .toString();
    // The user's words above the quoted text.
    const int typed = body.indexOf(QStringLiteral("Igen, ott leszek."));
    const int quoted = body.indexOf(QStringLiteral("> Ráérsz pénteken?"));
    // A quote that is missing gives -1 and fails the second comparison, so both texts must be
    // there and in this order.
    QVERIFY2(typed >= 0 && quoted > typed, qPrintable(body));
    QVERIFY2(dialogs.shown.size() == 0, qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|')));
    composer->close();
    form.close();
}

// The search box: the server's search (texts too) online, the cache's senders and subjects
// offline; only the matches listed, the current row kept on its mail; an empty box brings all back.
void TestReaderWindow::searchListsOnlyMatches() {
    DovecotFixture dovecot;
    QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
    // The word searched for stands in the subject of the third mail and in the body alone of the
    // first; the second has it nowhere. That separates a search that looks into texts from one
    // that knows only senders and subjects.
    const struct {
        const char *From, *Subject, *Text;
    } mails[] = {{"Anna <anna@example.org>", "Ebedmenu", "Holnap rantott hus."},
                 {"Bela <bela@example.org>", "Szamla", "Fizetendo osszeg."},
                 {"Cecil <cecil@example.org>", "Rantott ebed", "Jo volt."}};
    // Days 10, 11 and 12, one per mail, so the last of the table is the newest and comes first in
    // the list.
    int day = 10;
    for (const auto& m : mails)
        WriteMail(dovecot.Maildir(), QStringLiteral("INBOX"),
                  QStringLiteral("From: %1\r\nTo: tester@example.org\r\nSubject: %2\r\n"
                                 "Date: %3 Dec 2026 10:00:00 +0100\r\n\r\n%4\r\n")
                      .arg(QString::fromLatin1(m.From), QString::fromLatin1(m.Subject))
                      .arg(day++)
                      .arg(QString::fromLatin1(m.Text))
                      .toUtf8(),
                  QStringLiteral("S"));
    const QString cache = FDir.filePath(QStringLiteral("cache/search.sqlite"));
    ScriptedDialogs dialogs;
    // Types as a user would: the old text is cleared, the new one typed and Return starts the
    // search. With an empty text it becomes the request to list everything again. The result tells
    // whether the form came to rest in time.
    const auto search = [](TReaderForm& Form, const QString& Text) {
        auto* edit = Form.findChild<QLineEdit*>(QStringLiteral("SearchEdit"));
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, Text);
        QTest::keyClick(edit, Qt::Key_Return);
        return WaitIdle(Form);
    };
    // Takes the rows in the order of the model, so the comparisons below check the sorting as well
    // as the selection.
    const auto subjects = [](QTreeView* List) {
        QStringList out;
        for (int i = 0; i < RowCount(List); ++i)
            out << Cell(List->model()->index(i, 0), TMessageListModel::ColSubject);
        return out;
    };
    {
        TReaderForm form(Account(dovecot.Port("imaps"), dovecot.CaFile(), cache));
        form.show();
        form.Start();
        QVERIFY(WaitIdle(form));
        auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
        auto* status = form.findChild<QLabel*>(QStringLiteral("StatusLabel"));
        QTRY_COMPARE(RowCount(list), 3);
        list->setCurrentIndex(RowWithSubject(list, QStringLiteral("Rantott ebed")));
        QTRY_VERIFY_WITH_TIMEOUT(form.ShownMessage() != nullptr, 20000);
        QVERIFY(WaitIdle(form));
        // The UID of the opened mail is the fixed point of what follows: through searching,
        // clearing and sorting, the current row has to stay on it whenever it is listed.
        const quint32 shown = form.ShownUid();
        // One by its subject, one by its text only.
        QVERIFY(search(form, QStringLiteral("rantott")));
        // The first is found by its subject, the other by its body, which only the server's search
        // can tell; they stand newest first.
        QCOMPARE(subjects(list), (QStringList{QStringLiteral("Rantott ebed"), QStringLiteral("Ebedmenu")}));
        QCOMPARE(status->text(), QStringLiteral("Találatok: 2"));
        QCOMPARE(list->currentIndex().data(TMessageListModel::UidRole).toUInt(), shown);
        QVERIFY(search(form, QStringLiteral("nincs ilyen szo")));
        QCOMPARE(RowCount(list), 0);
        // The search before this one had no hit and left the list empty. The opened mail must
        // nevertheless become the current row again once all rows are back, and it must still be
        // the one shown.
        QVERIFY(search(form, QString()));
        QCOMPARE(subjects(list), (QStringList{QStringLiteral("Rantott ebed"), QStringLiteral("Szamla"),
                                              QStringLiteral("Ebedmenu")}));
        QCOMPARE(list->currentIndex().data(TMessageListModel::UidRole).toUInt(), shown);
        QCOMPARE(form.ShownUid(), shown);
        // A click on the subject's header sorts by it, a second the other way; the row stays current.
        QHeaderView* header = list->header();
        const QStringList bySubject{QStringLiteral("Ebedmenu"), QStringLiteral("Rantott ebed"),
                                    QStringLiteral("Szamla")};
        QList<Qt::SortOrder> orders;
        for (int click = 0; click < 2; ++click) {
            // The click goes to the header's viewport, five pixels inside the left edge of the
            // column and halfway down. The position is asked for on each round and not remembered.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(TMessageListModel::ColSubject) + 5,
                                     header->height() / 2));
            QCOMPARE(header->sortIndicatorSection(), int(TMessageListModel::ColSubject));
            QStringList expected = bySubject;
            // The expected order is taken from the sort arrow and not assumed, so either direction
            // may come first. The comparison after the loop then demands that the two clicks gave
            // different ones.
            if (header->sortIndicatorOrder() == Qt::DescendingOrder)
                std::reverse(expected.begin(), expected.end());
            QCOMPARE(subjects(list), expected);
            QCOMPARE(list->currentIndex().data(TMessageListModel::UidRole).toUInt(), shown);
            orders << header->sortIndicatorOrder();
        }
        QVERIFY(orders[0] != orders[1]);
        QCOMPARE(form.ShownUid(), shown);
        QVERIFY2(dialogs.shown.empty(), qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|')));
        form.close();
    }
    // Offline, from the cache: senders and subjects, each search over the whole folder.
    TReaderForm form(Account(ClosedPort(), dovecot.CaFile(), cache));
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    QVERIFY(!form.Online());
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QCOMPARE(RowCount(list), 3);
    const std::size_t boxes = dialogs.shown.size();
    // Capitals find the subject in mixed case. The mail that has the word only in its body is
    // missing now, although it was found online.
    QVERIFY(search(form, QStringLiteral("RANTOTT")));
    QCOMPARE(subjects(list), QStringList{QStringLiteral("Rantott ebed")});
    QVERIFY(search(form, QStringLiteral("bela@")));
    QCOMPARE(subjects(list), QStringList{QStringLiteral("Szamla")});
    QVERIFY(search(form, QString()));
    QCOMPARE(RowCount(list), 3);
    // Searching works without a connection, so no box may complain about one.
    QCOMPARE(dialogs.shown.size(), boxes);
}

namespace {

QTreeWidgetItem* FolderItem(QTreeWidget* Folders, const QString& RawName) {
    // Folders are found by the server's name, kept in the UserRole, because the shown text is
    // translated and may carry an unread count: "Trash" is shown as "Kuka". Just the top level is
    // searched, and an unknown name gives null.
    for (int i = 0; i < Folders->topLevelItemCount(); ++i)
        if (Folders->topLevelItem(i)->data(0, Qt::UserRole).toString() == RawName)
            return Folders->topLevelItem(i);
    return nullptr;
}

// A drag of Data over Item of the folder tree as the application delivers it: entering, a move
// and, unless Type stops there, the drop; whether the last was taken.
bool DropOn(QTreeWidget* Folders, QTreeWidgetItem* Item, const QMimeData* Data,
            QEvent::Type Type = QEvent::Drop) {
    // The events are sent directly to the viewport, aimed at the middle of the item, since a real
    // drag would need a moving mouse and a loop of its own.
    const QPoint at = Folders->visualItemRect(Item).center();
    const Qt::DropActions actions = Qt::MoveAction | Qt::CopyAction;
    QDragEnterEvent enter(at, actions, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Folders->viewport(), &enter);
    // A widget that refuses the entering drag gets no move and no drop either, so the function
    // stops here with the refusal.
    if (Type == QEvent::DragEnter || !enter.isAccepted())
        return enter.isAccepted();
    QDragMoveEvent move(at, actions, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Folders->viewport(), &move);
    if (Type == QEvent::DragMove)
        return move.isAccepted();
    QDropEvent drop(QPointF(at), actions, Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Folders->viewport(), &drop);
    return drop.isAccepted();
}

} // namespace

// Rows dragged onto a folder are moved there on the server; the open folder and data of other
// origin take nothing; a folder the server lacks, or no connection, is told in a box.
void TestReaderWindow::dragRowsOntoFolder() {
    // The test runs in two parts, online and offline, over one cache file. The dragged data comes
    // from the list's own model, as it would in a real drag, and the drop has to end as a move on
    // the server.
    DovecotFixture dovecot;
    QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
    for (const char* subject : {"Marad", "Athuzni", "Szomszed"})
        QVERIFY(dovecot.AddMessage(QString::fromLatin1(subject)));
    const QString cache = FDir.filePath(QStringLiteral("cache/drag.sqlite"));
    ScriptedDialogs dialogs;
    // The caller of mimeData() owns the result. The pointer stands outside the block because both
    // parts of the test use it, and each reset deletes the drag data before.
    std::unique_ptr<QMimeData> data;
    {
        TReaderForm form(Account(dovecot.Port("imaps"), dovecot.CaFile(), cache));
        form.resize(1000, 700);
        form.show();
        form.Start();
        QVERIFY(WaitIdle(form));
        auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
        auto* folders = form.findChild<QTreeWidget*>(QStringLiteral("FolderTree"));
        QTRY_COMPARE(RowCount(list), 3);
        QTreeWidgetItem* trash = FolderItem(folders, QStringLiteral("Trash"));
        QTreeWidgetItem* inbox = FolderItem(folders, QStringLiteral("INBOX"));
        QVERIFY(trash && inbox);
        const QPersistentModelIndex row = RowWithSubject(list, QStringLiteral("Athuzni"));
        const quint32 uid = row.data(TMessageListModel::UidRole).toUInt();
        list->setFocus();
        list->setCurrentIndex(row);
        // The mail to be dragged is opened first, so the test also sees what the reading pane does
        // when the shown mail leaves the folder.
        QTRY_VERIFY_WITH_TIMEOUT(form.ShownUid() == uid && form.ShownMessage(), 20000);
        QVERIFY(WaitIdle(form));
        data.reset(list->model()->mimeData(list->selectionModel()->selectedIndexes()));
        QVERIFY(data);
        QVERIFY(data->hasFormat(TMessageListModel::MimeType));

        // What is not rows of this list, and the folder the rows are in, take no drop.
        QMimeData text;
        text.setText(QStringLiteral("INBOX 1"));
        // Data without the list's own type is turned away on entering. The text looks like a
        // folder and a number on purpose, so that its content cannot be what decides.
        QVERIFY(!DropOn(folders, trash, &text, QEvent::DragEnter));
        QVERIFY(!DropOn(folders, trash, &text));
        // The rows already lie in the open folder, so a drop there would be a move onto itself. It
        // is refused while the drag is over it and again at the drop.
        QVERIFY(!DropOn(folders, inbox, data.get(), QEvent::DragMove));
        QVERIFY(!DropOn(folders, inbox, data.get()));
        QVERIFY(DropOn(folders, trash, data.get(), QEvent::DragMove));
        // Hovering over the trash was accepted, but nothing may happen before the drop. The short
        // wait gives a wrong early move the time to show itself in the row count.
        QTest::qWait(100);
        QVERIFY(WaitIdle(form));
        QCOMPARE(RowCount(list), 3);

        // Onto the trash: moved on the server, gone from the list, the next row shown.
        QVERIFY(DropOn(folders, trash, data.get()));
        QTRY_COMPARE_WITH_TIMEOUT(RowCount(list), 2, 20000);
        QVERIFY(WaitIdle(form));
        QVERIFY(!RowWithSubject(list, QStringLiteral("Athuzni")).isValid());
        // Zero would mean that no mail is shown. The pane must have gone on to another mail, and
        // the next line demands that it is the one the list stands on.
        QTRY_VERIFY_WITH_TIMEOUT(form.ShownUid() != 0 && form.ShownUid() != uid, 20000);
        QCOMPARE(list->currentIndex().data(TMessageListModel::UidRole).toUInt(), form.ShownUid());
        {
            Observer other(dovecot.Port("imaps"), dovecot.CaFile());
            // Found once in the trash and no longer in the inbox, with the other two still there:
            // a real move of one mail.
            QCOMPARE(other.Search("Trash", "SUBJECT Athuzni").size(), std::size_t(1));
            QCOMPARE(other.Search("INBOX", "SUBJECT Athuzni").size(), std::size_t(0));
            QCOMPARE(other.Search("INBOX", "ALL").size(), std::size_t(2));
        }
        QCOMPARE(dialogs.shown.size(), std::size_t(0));

        // A folder the cache knows and the server does not: the failure in a box, the row kept.
        auto* gone = new QTreeWidgetItem(folders);
        gone->setData(0, Qt::UserRole, QStringLiteral("Nincs meg"));
        gone->setText(0, QStringLiteral("Nincs meg"));
        // The drag data is made from a single index here, without selecting or opening the row.
        data.reset(list->model()->mimeData({RowWithSubject(list, QStringLiteral("Marad"))}));
        // The drop itself is accepted, because the window cannot know the answer yet. The refusal
        // comes later from the server, which is why the box is waited for.
        QVERIFY(DropOn(folders, gone, data.get()));
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.shown.size(), std::size_t(1), 20000);
        QVERIFY(WaitIdle(form));
        QVERIFY2(dialogs.shown.back().text.contains(QStringLiteral("A mappa nem létezik a kiszolgálón")),
                 qPrintable(dialogs.shown.back().text));
        QVERIFY(RowWithSubject(list, QStringLiteral("Marad")).isValid());
        // A refused move is no broken connection; the window has to stay online.
        QVERIFY(form.Online());
        form.close();
    }

    // Offline, from the cache: the box that tells a connection is needed; nothing moves.
    TReaderForm form(Account(ClosedPort(), dovecot.CaFile(), cache));
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    QVERIFY(!form.Online());
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    auto* folders = form.findChild<QTreeWidget*>(QStringLiteral("FolderTree"));
    QCOMPARE(RowCount(list), 2);
    // The cache keeps the folders that were opened; the trash stands in the tree as after a listing.
    QTreeWidgetItem* trash = FolderItem(folders, QStringLiteral("Trash"));
    if (!trash) {
        trash = new QTreeWidgetItem(folders);
        trash->setData(0, Qt::UserRole, QStringLiteral("Trash"));
        trash->setText(0, QStringLiteral("Kuka"));
    }
    data.reset(list->model()->mimeData({RowWithSubject(list, QStringLiteral("Marad"))}));
    const std::size_t boxes = dialogs.shown.size();
    // Even offline the drop is taken and the explanation follows in a box. Refusing the drag would
    // leave the user without a reason.
    QVERIFY(DropOn(folders, trash, data.get()));
    QTRY_COMPARE(dialogs.shown.size(), boxes + 1);
    QVERIFY2(dialogs.shown.back().text.contains(QStringLiteral("kapcsolat")),
             qPrintable(dialogs.shown.back().text));
    QCOMPARE(RowCount(list), 2);
    {
        // The second server connection still works, as only the form was given a closed port, so
        // the test can confirm that the mail was not touched.
        Observer other(dovecot.Port("imaps"), dovecot.CaFile());
        QCOMPARE(other.Search("INBOX", "SUBJECT Marad").size(), std::size_t(1));
    }
}

// Down pressed again and again before a page has loaded, each mail still on the server: the
// reading pane ends up showing the mail the list stops on, round after round.
void TestReaderWindow::downFasterThanPagesLoad() {
    // Aims at the moment when several mails are asked for one after the other and the answers
    // arrive while the choice has already moved on. In the end the list, the header and the page
    // must agree on one mail.
    DovecotFixture dovecot;
    QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
    // Four rounds of three steps need 12 rows after the first one, so 13 mails are filed, in rows
    // 0 to 12. Their days run from 28 down to 16, which stays within the month.
    const int rounds = 4, steps = 3, count = rounds * steps + 1;
    // Newest first: the mail of day 28 - i stands in row i.
    for (int i = 0; i < count; ++i)
        WriteMail(
            dovecot.Maildir(), QStringLiteral("INBOX"),
            QStringLiteral("From: Sor <sor@example.org>\r\nTo: tester@example.org\r\nSubject: Sor %1\r\n"
                           "Date: %2 Dec 2026 10:00:00 +0100\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "\r\nA(z) %1. sor szovege.\r\n")
                .arg(i)
                .arg(28 - i)
                .toUtf8());
    ScriptedDialogs dialogs;
    TReaderForm form(
        Account(dovecot.Port("imaps"), dovecot.CaFile(), FDir.filePath(QStringLiteral("cache/down.sqlite"))));
    form.resize(1000, 700);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Start();
    QVERIFY(WaitIdle(form));
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QTRY_COMPARE(RowCount(list), count);
    QWebEngineView* pane = form.findChild<TMessageView*>()->WebView();
    QString shown;
    // Unlike a fixed pause, this waits for the callback, for up to a second, so a poll normally
    // compares text that the page has just given.
    const auto paneShows = [&](const QString& Text) {
        bool done = false;
        pane->page()->toPlainText([&](const QString& Page) {
            shown = Page;
            done = true;
        });
        for (int i = 0; i < 100 && !done; ++i)
            QTest::qWait(10);
        return shown.contains(Text);
    };
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTRY_VERIFY2_WITH_TIMEOUT(paneShows(QStringLiteral("A(z) 0. sor szovege.")),
                              qPrintable(QStringLiteral("the pane shows: ") + shown), 20000);
    for (int round = 1; round <= rounds; ++round) {
        // The keys follow each other with no wait between them, so the second and third come while
        // the first mail may still be on its way.
        for (int step = 0; step < steps; ++step)
            QTest::keyClick(list, Qt::Key_Down);
        // Three steps per round: the second round starts on row 3 and ends on row 6, the last one
        // ends on row 12.
        const int row = round * steps;
        QCOMPARE(list->currentIndex().row(), row);
        QVERIFY(WaitIdle(form));
        QCOMPARE(Cell(list->currentIndex(), 1), QStringLiteral("Sor %1").arg(row));
        // The page is checked by its own text, which holds the row number, so the page of a mail
        // that was only passed over on the way cannot pass for the right one.
        QTRY_VERIFY2_WITH_TIMEOUT(paneShows(QStringLiteral("A(z) %1. sor szovege.").arg(row)),
                                  qPrintable(QStringLiteral("round %1, the pane shows: ").arg(round) + shown),
                                  10000);
        // The header is filled separately from the page, so it is compared too.
        QVERIFY(form.findChild<QLabel*>(QStringLiteral("HeaderLabel"))
                    ->text()
                    .contains(QStringLiteral("Tárgy: Sor %1").arg(row)));
    }
    QVERIFY2(dialogs.shown.size() == 0, qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|')));
    form.close();
}

void TestReaderWindow::idleShowsNewMailAndNotifies() {
    // Made before the form, so that the notices go to the fake service on the private bus and not
    // to the desktop of whoever runs the tests.
    NotificationDesk desk(QStringLiteral("fake-notifications"));
    QVERIFY2(desk.Ok, qPrintable(desk.Bus.Address));
    FakeNotifications& fake = desk.Fake;

    ScriptedDialogs dialogs;
    TReaderForm form(Account(FImaps, FCaFile, FDir.filePath(QStringLiteral("cache/idle.sqlite"))));
    form.resize(1000, 700);
    form.show();
    form.Start();
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QVERIFY(WaitIdle(form));
    QTRY_VERIFY_WITH_TIMEOUT(form.Idling(), 5000);
    // Earlier tests have left mails in the shared inbox, so the later counts are compared with
    // this starting value and not with fixed numbers.
    const int unread = TitleCount(form);
    // Another window is the active one.
    QWidget other;
    // Notices are for a user who is looking elsewhere. A second window takes the activation, since
    // the form would otherwise count as being in use.
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!form.isActiveWindow());
    // Idling holds nothing up: timers fire and the connection is free for the user.
    int ticks = 0;
    // A timer of 20 ms could fire about 15 times in the 300 ms below. Five are enough to show that
    // the waiting IDLE does not block the event loop, and they leave room for a slow machine.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(20);
    QTest::qWait(300);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY(!form.Busy());
    QVERIFY(form.Idling());

    // Mail added elsewhere shows without F5, and the desktop hears of it, escaped.
    const QString subject = QStringLiteral("<b>Sürgős</b> ajánlat");
    QElapsedTimer clock;
    clock.start();
    // The subject is markup once decoded. The list must show it literally, while the notice must
    // carry it escaped, because a desktop may interpret tags in the body.
    AppendElsewhere(FImaps, FCaFile,
                    "From: =?utf-8?q?Kiss_P=C3=A9ter?= <peter@example.org>\r\nTo: tester@example.org\r\n"
                    "Subject: =?utf-8?q?=3Cb=3ES=C3=BCrg=C5=91s=3C/b=3E_aj=C3=A1nlat?=\r\n"
                    "Date: Fri, 18 Dec 2026 09:00:00 +0100\r\n\r\nAjanlat\r\n");
    // No key is pressed before this: the row can only come from the server's message during the
    // IDLE.
    QTRY_VERIFY_WITH_TIMEOUT(RowWithSubject(list, subject).isValid(), 5000);
    qInfo("a message appended elsewhere shown after %lld ms", static_cast<long long>(clock.elapsed()));
    // The new mail arrives unread and adds one to the count in the title.
    QCOMPARE(TitleCount(form), unread + 1);
    QTRY_COMPARE_WITH_TIMEOUT(int(fake.Calls.size()), 1, 5000);
    QCOMPARE(fake.Calls[0].Summary, QStringLiteral("Új levél"));
    QVERIFY2(fake.Calls[0].Body.contains(QStringLiteral("Kiss Péter")), qPrintable(fake.Calls[0].Body));
    QVERIFY2(fake.Calls[0].Body.contains(QStringLiteral("&lt;b&gt;Sürgős&lt;/b&gt; ajánlat")),
             qPrintable(fake.Calls[0].Body));
    QVERIFY(!fake.Calls[0].Body.contains(QStringLiteral("<b>")));
    QVERIFY(WaitIdle(form));
    QTRY_VERIFY(form.Idling());

    // Opening it during the IDLE: fetched, marked read, and the IDLE taken up again.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QPersistentModelIndex row = RowWithSubject(list, subject);
    const quint32 uid = row.data(TMessageListModel::UidRole).toUInt();
    list->setFocus();
    list->setCurrentIndex(row);
    // Fetching needs the connection that is busy with the IDLE, so the IDLE has to be ended first
    // and begun again afterwards. The later check on Idling() covers the second half.
    QTRY_VERIFY_WITH_TIMEOUT(form.ShownMessage() != nullptr && form.ShownUid() == uid, 10000);
    QVERIFY(form.findChild<QLabel*>(QStringLiteral("HeaderLabel"))
                ->text()
                .contains(QStringLiteral("Kiss Péter")));
    QVERIFY(WaitIdle(form));
    // Reading the new mail takes the count back to where it started.
    QTRY_COMPARE(TitleCount(form), unread);
    QTRY_VERIFY(form.Idling());
    {
        Observer check(FImaps, FCaFile);
        const auto seen = check.Search("INBOX", "SEEN");
        QVERIFY(std::find(seen.begin(), seen.end(), uid) != seen.end());
    }

    // News while the window is the active one: shown, nothing sent to the desktop.
    AppendElsewhere(FImaps, FCaFile,
                    "From: masik@example.org\r\nTo: tester@example.org\r\nSubject: Masodik\r\n"
                    "Date: Fri, 18 Dec 2026 09:05:00 +0100\r\n\r\nx\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(RowWithSubject(list, QStringLiteral("Masodik")).isValid(), 5000);
    QVERIFY(WaitIdle(form));
    // Something that must not happen cannot be polled for, so the test gives a wrong notice half a
    // second to arrive. The count of calls stays at the one from before.
    QTest::qWait(500);
    QCOMPARE(int(fake.Calls.size()), 1);
    QCOMPARE(TitleCount(form), unread + 1);
    QVERIFY2(dialogs.shown.size() == 0, qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|')));
    form.close();
}

void TestReaderWindow::idleConnectionDroppedThenF5() {
    ScriptedDialogs dialogs;
    TReaderForm form(Account(FImaps, FCaFile, FDir.filePath(QStringLiteral("cache/idle.sqlite"))));
    // Shortened before Start(), so that the renewal, which otherwise belongs to long sessions, can
    // be seen within a test.
    form.IdleRenewMs = 300;
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    QTRY_VERIFY_WITH_TIMEOUT(form.Idling(), 5000);
    // IDLE renewed several times over: the connection stays as it was.
    QTest::qWait(1200);
    QVERIFY(form.Online());
    QTRY_VERIFY(form.Idling());
    auto* status = form.findChild<QLabel*>(QStringLiteral("StatusLabel"));
    QVERIFY2(status->text().startsWith(QStringLiteral("Kapcsolódva")), qPrintable(status->text()));

    // The server drops the connection: told in the status bar, no box.
    QProcess kick;
    kick.setProcessChannelMode(QProcess::MergedChannels);
    // The server's own administration tool ends the session of the user, addressed through the
    // configuration file of this test's server. For the reader it looks like a connection lost
    // without warning.
    kick.start(QStringLiteral("doveadm"),
               {QStringLiteral("-c"), FDir.filePath(QStringLiteral("dovecot/dovecot.conf")),
                QStringLiteral("kick"), User});
    QVERIFY(kick.waitForFinished(20000));
    QVERIFY2(kick.exitCode() == 0, kick.readAll().constData());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Online(), 5000);
    // The user did nothing that failed, so the loss is told quietly in the status line. A box
    // would interrupt whatever is being done at the time.
    QVERIFY2(status->text().contains(QStringLiteral("megszakadt")), qPrintable(status->text()));
    QVERIFY(!form.Idling());
    QVERIFY2(dialogs.shown.size() == 0, qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|')));

    // F5 connects again and idles again.
    QTest::keyClick(&form, Qt::Key_F5);
    QVERIFY(WaitIdle(form));
    // One key has to do it all: connect, log in and list, and then take up the IDLE again without
    // further help.
    QVERIFY(form.Online());
    QTRY_VERIFY_WITH_TIMEOUT(form.Idling(), 5000);
    QVERIFY2(status->text().startsWith(QStringLiteral("Kapcsolódva")), qPrintable(status->text()));
    form.close();
}

// Two ways to be without IDLE: the server does not list it, or it lists it and answers the command
// with NO. The second answer is empty in the first row because the command must not be sent there
// at all.
void TestReaderWindow::pollWhereIdleIsMissing_data() {
    QTest::addColumn<QByteArray>("Capabilities");
    QTest::addColumn<QByteArray>("IdleAnswer");
    QTest::newRow("no IDLE offered") << QByteArray("IMAP4rev1 UIDPLUS") << QByteArray();
    QTest::newRow("IDLE refused") << QByteArray("IMAP4rev1 UIDPLUS IDLE")
                                  << QByteArray("$TAG NO not here\r\n");
}

void TestReaderWindow::pollWhereIdleIsMissing() {
    // The window polls with NOOP instead, and what the NOOP tells of appears.
    QFETCH(QByteArray, Capabilities);
    QFETCH(QByteArray, IdleAnswer);
    ImapPeer peer;
    // PREAUTH tells the client that it is logged in already, so the account below can do without a
    // name and a password.
    peer.Greeting = "* PREAUTH [CAPABILITY " + Capabilities + "] ready\r\n";
    peer.Capabilities = Capabilities;
    peer.Answers["LIST"] << "* LIST () \"/\" INBOX\r\n$TAG OK done\r\n";
    peer.Answers["STATUS"]
        << "* STATUS INBOX (MESSAGES 0 UNSEEN 0 UIDNEXT 11 UIDVALIDITY 7)\r\n$TAG OK done\r\n";
    // Two answers are prepared for the same command: an empty mailbox at first, then one message.
    // UIDVALIDITY stays 7, which tells the client that its cached UIDs still hold, and UIDNEXT
    // goes from 11 to 12 because UID 11 has been given out.
    peer.Answers["SELECT"]
        << "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 11] n\r\n$TAG OK done\r\n"
        << "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 12] n\r\n$TAG OK done\r\n";
    // The search follows the same two steps: nothing first, then UID 11, which the fetch below
    // describes. Its flags are empty, so it counts as unread.
    peer.Answers["UID SEARCH"] << "* SEARCH\r\n$TAG OK done\r\n"
                               << "* SEARCH 11\r\n$TAG OK done\r\n";
    peer.Answers["UID FETCH"]
        << "* 1 FETCH (UID 11 FLAGS () RFC822.SIZE 120 ENVELOPE (\"Fri, 18 Dec 2026 "
           "10:00:00 +0100\" \"Pollozva\" ((\"Anna\" NIL \"anna\" \"example.org\")) NIL NIL "
           "NIL NIL NIL NIL \"<p@x>\"))\r\n$TAG OK done\r\n";
    if (!IdleAnswer.isEmpty())
        peer.Answers["IDLE"] << IdleAnswer;
    // The first NOOP after the start tells of a new message.
    peer.Answers["NOOP"] << "* 1 EXISTS\r\n$TAG OK done\r\n";

    ScriptedDialogs dialogs;
    TReaderAccount account;
    account.Host = "127.0.0.1";
    account.Port = peer.Port();
    account.Security = 0;
    // The name of the row is part of the file name, so the second row does not find the message
    // already cached by the first.
    account.CacheFile =
        FDir.filePath(QStringLiteral("cache/poll-%1.sqlite").arg(QTest::currentDataTag())).toStdString();
    account.TimeOut = 3000;
    TReaderForm form(account);
    // Set before Start() and short enough that the first poll comes soon after the empty list has
    // been checked.
    form.PollMs = 300;
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    QVERIFY(!form.Idling());
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    // The list must be empty here, otherwise the row that appears next would not prove anything
    // about the poll.
    QCOMPARE(RowCount(list), 0);
    QTRY_VERIFY_WITH_TIMEOUT(RowWithSubject(list, QStringLiteral("Pollozva")).isValid(), 5000);
    QVERIFY(WaitIdle(form));
    QTRY_COMPARE(TitleCount(form), 1);
    QVERIFY(form.Online());
    int idles = 0, noops = 0;
    // The peer keeps the lines it received, tag included, so the commands are recognised by their
    // ends. Each comparison adds 0 or 1.
    for (const QByteArray& line : std::as_const(peer.Lines)) {
        idles += line.endsWith(" IDLE");
        noops += line.endsWith(" NOOP");
    }
    // At most the one refused IDLE: no new attempt on this connection.
    QCOMPARE(idles, IdleAnswer.isEmpty() ? 0 : 1);
    QVERIFY(noops >= 1);
    QVERIFY2(dialogs.shown.size() == 0, qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|')));
    form.close();
}

namespace {

// Gives null while no composer is visible, which lets QTRY_VERIFY repeat the call until the window
// opens. Hidden ones are passed over, because a closed composer can remain in the list until it is
// deleted.
TForm2* VisibleComposer() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TForm2*>(w); f && f->isVisible())
            return f;
    return nullptr;
}

// The file of the Maildir that holds Marker.
QByteArray MaildirFileWith(const QString& Maildir, const QByteArray& Marker) {
    // A mail in a Maildir moves from new to cur once a client has seen it, so both are searched.
    // An empty result means that it was not found.
    for (const QString& sub : {QStringLiteral("cur"), QStringLiteral("new")}) {
        const QDir dir(Maildir + u'/' + sub);
        for (const QString& name : dir.entryList(QDir::Files)) {
            const QByteArray bytes = ReadWholeFile(dir.filePath(name));
            if (bytes.contains(Marker))
                return bytes;
        }
    }
    return {};
}

} // namespace

// Ctrl+Shift+F: "Fw: " once, no recipient, the text quoted, and the original as the server keeps
// it attached as message/rfc822 (8bit: aiosmtpd offers 8BITMIME) from a private file that goes
// with the composer.
void TestReaderWindow::forwardAttachesTheOriginal() {
    // The mail is built to be hard to pass on unchanged: a prefix that is already doubled, raw
    // 8bit text, a line with a single dot, which SMTP has to escape on the way and restore at the
    // other end, and an attachment of its own.
    const QByteArray original =
        "From: =?utf-8?q?Kov=C3=A1cs_Anna?= <anna@example.org>\r\nTo: tester@example.org\r\n"
        "Subject: Fw: Fw: =?utf-8?q?Jelent=C3=A9s?=\r\nDate: Thu, 17 Dec 2026 10:00:00 +0100\r\n"
        "Message-ID: <jelentes-fwd@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"xx\"\r\n\r\n"
        "--xx\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "\xc3\x81rv\xc3\xadzt\xc5\xb1r\xc5\x91 t\xc3\xbck\xc3\xb6rf\xc3\xbar\xc3\xb3g\xc3\xa9p\r\n.\r\n"
        "--xx\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"jelentes.pdf\"\r\n\r\nJVBERi0xLjQK\r\n--xx--\r\n";
    WriteMail(FMaildir, QStringLiteral("INBOX"), original);
    SmtpSink sink;
    QVERIFY(sink.Start());
    QTemporaryDir appDir;
    QFile ini(appDir.filePath(QStringLiteral("adat.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(
        QStringLiteral("[Levelkuldo]\ncim=tester@example.org\nnev=Teszt Elek\nhost=127.0.0.1\nUID=tester\n"
                       "port=%1\nbiztonsag=nincs\n")
            .arg(sink.Port())
            .toUtf8());
    ini.close();
    OverrideApplicationDirectoryForTests(appDir.path().toStdString());
    auto restore = qScopeGuard([] { OverrideApplicationDirectoryForTests(""); });
    ScriptedDialogs dialogs;
    TReaderForm form(Account(FImaps, FCaFile, FDir.filePath(QStringLiteral("cache/levelek.sqlite"))));
    form.show();
    form.Start();
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QTRY_VERIFY_WITH_TIMEOUT(RowWithSubject(list, QStringLiteral("Fw: Fw: Jelentés")).isValid(), 20000);
    QVERIFY(WaitIdle(form));
    list->setFocus();
    list->setCurrentIndex(RowWithSubject(list, QStringLiteral("Fw: Fw: Jelentés")));
    QTRY_VERIFY(form.ShownMessage() != nullptr);
    QVERIFY(WaitIdle(form));
    QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    TForm2* composer = nullptr;
    QTRY_VERIFY((composer = VisibleComposer()));
    // The composer may delete itself when it closes. The guarded pointer then turns null, whereas
    // the plain one would dangle.
    QPointer<TForm2> guard(composer);
    auto* to = composer->findChild<QLineEdit*>(QStringLiteral("Edit2"));
    auto* subject = composer->findChild<QLineEdit*>(QStringLiteral("Edit1"));
    QVERIFY(to && subject);
    QCOMPARE(to->text(), QString());
    // Two prefixes in the original and one in the draft: a forward of a forward does not pile them
    // up.
    QCOMPARE(subject->text(), QStringLiteral("Fw: Jelentés"));
    // The attachment: a private file in a private folder, the server's bytes.
    const QString attached = QString::fromStdString(composer->AttachmentPath);
    const QFileInfo file(attached);
    QVERIFY2(file.fileName().endsWith(QStringLiteral(".eml")) &&
                 file.fileName().contains(QStringLiteral("Jelent")),
             qPrintable(attached));
    struct stat fileMode {
    }, folderMode{};
    QCOMPARE(::stat(QFile::encodeName(attached).constData(), &fileMode), 0);
    QCOMPARE(::stat(QFile::encodeName(file.absolutePath()).constData(), &folderMode), 0);
    // The mask also covers the set-id and sticky bits, so the modes must be exactly these: the
    // file can be read and written by its owner alone, and the folder entered by nobody else.
    QCOMPARE(fileMode.st_mode & 07777, mode_t(0600));
    QCOMPARE(folderMode.st_mode & 07777, mode_t(0700));
    // The copy belongs in the user's runtime folder. Where the system names none the location is
    // empty, and the general temporary folder is expected instead.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QVERIFY2(attached.startsWith(runtime.isEmpty() ? QDir::tempPath() : runtime), qPrintable(attached));
    // The comparison uses the file as the server stores it, found by its Message-ID, and not the
    // bytes given to WriteMail, since what the reader fetched is the server's version.
    const QByteArray stored = MaildirFileWith(FMaildir, "<jelentes-fwd@example.org>");
    QVERIFY(!stored.isEmpty());
    QCOMPARE(ReadWholeFile(attached), stored);
    // Keys: the recipient, a line of the user's own above the quote, then the send.
    to->setFocus();
    QTest::keyClicks(to, QStringLiteral("valaki@example.org"));
    auto* memo = composer->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    QVERIFY(memo);
    QVERIFY(memo->toPlainText().contains(QStringLiteral("> Árvíztűrő tükörfúrógép")));
    memo->setFocus();
    // The draft already holds the quoted mail. Moving to the start puts the typed words above it,
    // which the check on the sent text relies on.
    memo->moveCursor(QTextCursor::Start);
    QTest::keyClicks(memo, QStringLiteral("Nezd meg!"));
    QTest::mouseClick(composer->findChild<QToolButton*>(QStringLiteral("SpeedButton1")), Qt::LeftButton);
    QVERIFY(sink.WaitForMessages(1, 20000));
    const QByteArray mail = ReadWholeFile(sink.MessageFile(1));
    QCOMPARE(QString::fromStdString(TMailMessage::ParseBytes(mail.toStdString()).Subject()),
             QStringLiteral("Fw: Jelentés"));
    const QJsonObject parsed = sink.Parsed(1);
    QVERIFY2(parsed.value(QStringLiteral("texts"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("text"))
                 .toString()
                 .startsWith(QStringLiteral("Nezd meg!")),
             mail.constData());
    // The original must arrive as one attached message. Its bytes are carried in the JSON as
    // base64, because raw 8bit data has no place in a JSON string.
    const QJsonArray messages = parsed.value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), 1);
    const QJsonObject part = messages.first().toObject();
    QCOMPARE(part.value(QStringLiteral("cte")).toString(), QStringLiteral("8bit"));
    // Equal to the stored file byte for byte, the dot line and the accented text included: neither
    // the composer nor the transport has changed the original.
    QCOMPARE(QByteArray::fromBase64(part.value(QStringLiteral("raw")).toString().toLatin1()), stored);
    // Python's email reads the message inside, the PDF within it too.
    QCOMPARE(part.value(QStringLiteral("inner_subject")).toString(),
             QStringLiteral("Fw: Fw: =?utf-8?q?Jelent=C3=A9s?="));
    // Defects are what the parser found wrong with the structure of the mail; there must be none,
    // inside the attached message either as far as the list tells.
    QVERIFY(parsed.value(QStringLiteral("defects")).toArray().isEmpty());
    // The private copy leaves with the composer.
    if (guard)
        guard->close();
    // Closing is not yet deleting, so both the object and the file are polled for. The folder made
    // for the copy has to go too, otherwise each forward would leave an empty one behind.
    QTRY_VERIFY(!guard);
    QTRY_VERIFY(!QFileInfo::exists(attached));
    QVERIFY(!QFileInfo::exists(file.absolutePath()));
    form.close();
}

// The window ends with a forward still being written (as at the program's end): the private
// copy of the original goes with it.
void TestReaderWindow::forwardCopyGoesWithTheWindow() {
    // The path is kept outside the block, because it is examined after the form has been destroyed
    // with the composer still open. Nothing is sent or closed by hand.
    ScriptedDialogs dialogs;
    QString attached;
    {
        TReaderForm form(Account(FImaps, FCaFile, FDir.filePath(QStringLiteral("cache/levelek.sqlite"))));
        form.show();
        form.Start();
        auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
        QTRY_VERIFY_WITH_TIMEOUT(RowWithSubject(list, QStringLiteral("Ebéd holnap")).isValid(), 20000);
        QVERIFY(WaitIdle(form));
        list->setFocus();
        list->setCurrentIndex(RowWithSubject(list, QStringLiteral("Ebéd holnap")));
        QTRY_VERIFY(form.ShownMessage() != nullptr);
        QVERIFY(WaitIdle(form));
        QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        TForm2* composer = nullptr;
        QTRY_VERIFY((composer = VisibleComposer()));
        attached = QString::fromStdString(composer->AttachmentPath);
        QVERIFY(QFileInfo::exists(attached));
        // The copy is read while it should still exist. Without this, a file that was never
        // written would pass the checks for its absence below.
        QVERIFY(ReadWholeFile(attached).contains("Message-ID: <ebed-1@example.org>\r\n"));
    }
    // The composer is a top-level window, and yet it must not outlive the reader that opened it.
    QVERIFY(!VisibleComposer());
    QVERIFY(!QFileInfo::exists(attached));
    QVERIFY(!QFileInfo::exists(QFileInfo(attached).absolutePath()));
}

// Without an incoming server the settings open on the server's field; OK with one connects the
// window, Mégse leaves it saying where to set one up.
void TestReaderWindow::newAccountStartsInTheSettings_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK with a server") << true;
    QTest::newRow("Mégse") << false;
}

void TestReaderWindow::newAccountStartsInTheSettings() {
    QFETCH(bool, ok);
    QTemporaryDir appDir;
    QFile ini(appDir.filePath(QStringLiteral("adat.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The settings hold a sender and an outgoing host but nothing about incoming mail, which is
    // the state of a user who has so far only sent mail.
    ini.write("[Levelkuldo]\ncim=tester@example.org\nhost=127.0.0.1\n");
    ini.close();
    OverrideApplicationDirectoryForTests(appDir.path().toStdString());
    auto restore = qScopeGuard([] { OverrideApplicationDirectoryForTests(""); });
    ScriptedDialogs dialogs;
    // The host is left out. The certificate file and the cache path are given all the same, since
    // the settings dialog is not asked for them and the connection made after OK needs them.
    TReaderAccount account;
    account.CAFile = FCaFile.toStdString();
    account.CacheFile = appDir.filePath(QStringLiteral("levelek.sqlite")).toStdString();
    account.TimeOut = 20000;
    TReaderForm form(account);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Start();
    QDialog* settings = nullptr;
    // The dialog is recognised by its object name and handled as a plain QDialog; its fields are
    // reached by their names as well.
    QTRY_VERIFY((settings = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("TMailSettingsForm") && w->isVisible())
                return qobject_cast<QDialog*>(w);
        return static_cast<QDialog*>(nullptr);
    }()));
    // The dialog may be deleted or just hidden when it closes, so the checks further down accept
    // either.
    QPointer<QDialog> guard(settings);
    auto* host = settings->findChild<QLineEdit*>(QStringLiteral("IncomingHostEdit"));
    QVERIFY(host);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(host));
    if (!ok) {
        // Escape takes the place of the cancel button. The window has to stay open and offline and
        // say in its status line where the account can be set up; the rest of the test is for the
        // other row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!guard || !guard->isVisible());
        QVERIFY(form.findChild<QLabel*>(QStringLiteral("StatusLabel"))
                    ->text()
                    .contains(QStringLiteral("Levelezési beállítások")));
        QVERIFY(!form.Online());
        QVERIFY(form.isVisible());
        return;
    }
    QTest::keyClicks(host, QStringLiteral("127.0.0.1"));
    auto* port = settings->findChild<QLineEdit*>(QStringLiteral("IncomingPortEdit"));
    // The field may already hold a number. With everything selected the typed digits replace it
    // instead of being added to it.
    port->selectAll();
    QTest::keyClicks(port, QString::number(FImaps));
    // The same value that Account() uses for the TLS port of this server.
    settings->findChild<QComboBox*>(QStringLiteral("IncomingSecurityBox"))->setCurrentIndex(2);
    QTest::keyClicks(settings->findChild<QLineEdit*>(QStringLiteral("IncomingUserEdit")), User);
    QTest::keyClicks(settings->findChild<QLineEdit*>(QStringLiteral("IncomingPasswordEdit")), Password);
    settings->findChild<QCheckBox*>(QStringLiteral("IncomingRememberBox"))->setChecked(false);
    QTest::mouseClick(settings->findChild<QPushButton*>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QTRY_VERIFY(!guard || !guard->isVisible());
    // No F5 is pressed: saving the settings alone has to bring the window online.
    QTRY_VERIFY_WITH_TIMEOUT(form.Online(), 20000);
    auto* list = form.findChild<QTreeView*>(QStringLiteral("MessageList"));
    QTRY_VERIFY_WITH_TIMEOUT(RowWithSubject(list, QStringLiteral("Ebéd holnap")).isValid(), 20000);
    QVERIFY(WaitIdle(form));
    form.close();
}

// ---- A POP3 account: the inbox kept on this machine, the server asked now and then.

namespace {

// The cache and the Maildir lie side by side in Dir, so one temporary folder is the whole local
// state of the account. A second form made with the same account therefore acts as the next run of
// the program. Port is the one for POP3, with the same security as in Account().
TReaderAccount Pop3Account(int Port, const QString& CaFile, const QString& Dir) {
    TReaderAccount a = Account(Port, CaFile, Dir + QStringLiteral("/levelek.sqlite"));
    a.Protocol = "pop3";
    a.Maildir = (Dir + QStringLiteral("/pop3.maildir")).toStdString();
    return a;
}

// The list read through its model, as a user sees it: the subject column.
QTreeView* MessageListOf(TReaderForm& Form) {
    return Form.findChild<QTreeView*>(QStringLiteral("MessageList"));
}

QModelIndex IndexWithSubject(QTreeView* List, const QString& Subject) {
    // Unlike RowWithSubject, this gives an ordinary index, in the subject column. It is for use
    // right away, as it may not hold once the list has changed.
    QAbstractItemModel* model = List->model();
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 1).data().toString() == Subject)
            return model->index(r, 1);
    return {};
}

// Hidden rows are left out and the result is sorted, so comparisons say which mails are visible
// and nothing about their order.
QStringList ShownSubjects(QTreeView* List) {
    QStringList out;
    for (int r = 0; r < List->model()->rowCount(); ++r)
        if (!List->isRowHidden(r, QModelIndex()))
            out << List->model()->index(r, 1).data().toString();
    out.sort();
    return out;
}

// The UIDLs the server has, as a second POP3 client sees them.
QStringList ServerUidls(int Port, const QString& CaFile) {
    TZenkPOP3 pop3;
    pop3.Host = "127.0.0.1";
    pop3.Port = Port;
    pop3.Security = psTLS;
    pop3.UserName = User.toStdString();
    pop3.Password = Password.toStdString();
    pop3.CAFile = CaFile.toStdString();
    pop3.TimeOut = 20000;
    pop3.Connect();
    QStringList out;
    for (const TPop3Entry& entry : pop3.List())
        out << QString::fromStdString(entry.Uidl);
    // The session is ended before the list is returned. POP3 gives a mailbox to one session at a
    // time, so a connection left open could keep the reader out.
    pop3.Disconnect();
    return out;
}

// The last word is split over two literals on purpose: a hex escape takes all the hex digits that
// follow, so the d and e of the next letters would otherwise be read as part of \xa9.
const QByteArray LunchMail =
    "From: =?utf-8?q?Kov=C3=A1cs_Anna?= <anna@example.org>\r\nTo: tester@example.org\r\n"
    "Subject: =?utf-8?q?Eb=C3=A9d_holnap?=\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\n"
    "Message-ID: <ebed-1@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
    "J\xc3\xb6ssz eb\xc3\xa9"
    "delni?\r\n";

QString StatusText(TReaderForm& Form) {
    return Form.findChild<QLabel*>(QStringLiteral("StatusLabel"))->text();
}

} // namespace

// The POP3 counterpart of the long IMAP session. Flags live in the local cache alone, a move is
// not possible, and a deletion concerns both the local Maildir and the server. The block closes
// the form before the cache file is opened directly at the end.
void TestReaderWindow::pop3ListReadFlagsMoveSearchDelete() {
    DovecotFixture dovecot;
    QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
    WriteMail(dovecot.Maildir(), QStringLiteral("INBOX"), LunchMail);
    WriteMail(
        dovecot.Maildir(), QStringLiteral("INBOX"),
        "From: =?iso-8859-2?q?=D5rs_=C9va?= <eva@example.org>\r\nTo: tester@example.org\r\n"
        "Subject: =?iso-8859-2?q?Sz=E1mla_=E9s_mell=E9klet?=\r\nDate: Tue, 15 Dec 2026 10:00:00 +0100\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=iso-8859-2\r\n\r\n\xc1rv\xedzt\xfbr\xf5\r\n"
        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
        "filename=\"szamla.pdf\"\r\n\r\n%PDF\r\n--b--\r\n");
    QTemporaryDir dir;
    const TReaderAccount account = Pop3Account(dovecot.Port("pop3s"), dovecot.CaFile(), dir.path());
    ScriptedDialogs dialogs;
    {
        TReaderForm form(account);
        form.resize(1000, 700);
        form.show();
        QTreeView* list = MessageListOf(form);
        // The list does not wait for the whole fetch: the first row comes with the first file.
        QList<int> filesAtFirstRow;
        // Connected before Start(), so the first insertion is not missed. The number of files is
        // kept in a list so that "no row ever came" differs from "a row came with no file". One
        // file out of two shows that rows appear while the fetch is still running.
        connect(list->model(), &QAbstractItemModel::rowsInserted, &form, [&] {
            if (filesAtFirstRow.isEmpty())
                filesAtFirstRow << QDir(QString::fromStdString(account.Maildir) + QStringLiteral("/new"))
                                       .entryList(QDir::Files)
                                       .size();
        });
        form.Start();
        QVERIFY(WaitIdle(form));
        QCOMPARE(filesAtFirstRow, QList<int>{1});
        QVERIFY2(form.Online(), qPrintable(StatusText(form) + u'|' +
                                           dialogs.Texts(ScriptedDialogs::Kind::Message).join(u'|')));
        QCOMPARE(ShownSubjects(list),
                 (QStringList{QStringLiteral("Ebéd holnap"), QStringLiteral("Számla és melléklet")}));
        QVERIFY(StatusText(form).contains(QStringLiteral("2 új levél")));
        // One folder, in Hungarian, with its unread count; the same count in the title.
        auto* folders = form.findChild<QTreeView*>(QStringLiteral("FolderTree"));
        // POP3 knows no folders, so the tree has just the inbox, and both mails in it are unread.
        QCOMPARE(folders->model()->rowCount(), 1);
        QCOMPARE(folders->model()->index(0, 0).data().toString(), QStringLiteral("Beérkezett levelek (2)"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Levelek (2)"));

        // Opened from the Maildir file: the text shown, read (kept locally).
        list->setCurrentIndex(IndexWithSubject(list, QStringLiteral("Ebéd holnap")));
        QTRY_VERIFY_WITH_TIMEOUT(form.ShownMessage() != nullptr, 10000);
        QVERIFY(form.ShownMessage()->Text().find("Jössz ebédelni?") != std::string::npos);
        QVERIFY(form.findChild<QLabel*>(QStringLiteral("HeaderLabel"))
                    ->text()
                    .contains(QStringLiteral("Kovács Anna")));
        // Opening one of the two unread mails leaves one. The flag set by the next key is checked
        // at the end, in the cache.
        QCOMPARE(TitleCount(form), 1);
        QTest::keyClick(&form, Qt::Key_J, Qt::ControlModifier);

        // A move is refused: there is no other folder; nothing is asked.
        const std::size_t boxes = dialogs.shown.size();
        QTest::keyClick(&form, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        // The extra box must be a message and not a question: with nowhere to move to, the user is
        // not asked for a folder.
        QCOMPARE(dialogs.shown.size(), boxes + 1);
        QCOMPARE(dialogs.shown.back().kind, ScriptedDialogs::Kind::Message);
        QVERIFY(dialogs.shown.back().text.contains(QStringLiteral("nem helyezhető át")));

        // The search runs over the cache.
        auto* search = form.findChild<QLineEdit*>(QStringLiteral("SearchEdit"));
        // The lower-case word finds a sender written with a capital É, so case is ignored for
        // accented letters too.
        search->setText(QStringLiteral("éva"));
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(ShownSubjects(list), QStringList{QStringLiteral("Számla és melléklet")});
        search->clear();
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(ShownSubjects(list).size(), 2);

        // Delete asks once; No keeps everything, Yes deletes here and on the server.
        const QStringList before = ServerUidls(dovecot.Port("pop3s"), dovecot.CaFile());
        QCOMPARE(before.size(), 2);
        list->setCurrentIndex(IndexWithSubject(list, QStringLiteral("Számla és melléklet")));
        QTRY_VERIFY(form.ShownMessage() && form.ShownMessage()->HasAttachments());
        // The answer is laid down before the key is pressed, because the question opens and is
        // answered while the key press is still being handled.
        dialogs.AnswerConfirm(false);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(WaitIdle(form));
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Confirm).size(), 1);
        QCOMPARE(ShownSubjects(list).size(), 2);
        dialogs.AnswerConfirm(true);
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(WaitIdle(form));
        // One question for each press of Del, two in all. The second answer was yes, and now the
        // row, the shown mail and the attachment list go together.
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Confirm).size(), 2);
        QCOMPARE(ShownSubjects(list), QStringList{QStringLiteral("Ebéd holnap")});
        QCOMPARE(form.ShownMessage(), nullptr);
        // Nothing of the deleted mail is left to save.
        QCOMPARE(form.findChild<QListWidget*>(QStringLiteral("AttachmentList"))->count(), 0);
        QVERIFY(form.findChild<QPushButton*>(QStringLiteral("SaveButton"))->isHidden());
        // A second client sees one mail fewer, and the one left was there before, so the server's
        // copy was really deleted. The local file is counted in the line after.
        const QStringList after = ServerUidls(dovecot.Port("pop3s"), dovecot.CaFile());
        QCOMPARE(after.size(), 1);
        QVERIFY(before.contains(after.first()));
        QCOMPARE(QDir(QString::fromStdString(account.Maildir) + "/new").entryList(QDir::Files).size(), 1);
        QCOMPARE(dialogs.unanswered, 0);
        form.close();
    }
    // The flags stayed in the cache.
    const TMailStore store(account.CacheFile);
    const std::vector<TMessageRow> rows = store.Messages("INBOX", 0, 10);
    QCOMPARE(rows.size(), std::size_t(1));
    // Flags are separated by spaces. Exactly two are expected, so a stray third one would be
    // noticed as well.
    QCOMPARE(QString::fromStdString(rows[0].Flags).split(u' ', Qt::SkipEmptyParts).size(), 2);
    QVERIFY(rows[0].Flags.find("\\Seen") != std::string::npos);
    QVERIFY(rows[0].Flags.find("\\Flagged") != std::string::npos);
}

// Guards the rule that a mail on the server is fetched, listed and announced one single time,
// within a session and over two runs. Since a POP3 server keeps the mails after a fetch, the
// program has to remember the UIDLs it has already dealt with.
void TestReaderWindow::pop3NewMailOnTheNextCheckAndNeverTwice() {
    NotificationDesk desk(QStringLiteral("fake-notifications-pop3"));
    QVERIFY2(desk.Ok, qPrintable(desk.Bus.Address));
    FakeNotifications& fake = desk.Fake;

    DovecotFixture dovecot;
    QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
    WriteMail(dovecot.Maildir(), QStringLiteral("INBOX"), LunchMail);
    QTemporaryDir dir;
    const TReaderAccount account = Pop3Account(dovecot.Port("pop3s"), dovecot.CaFile(), dir.path());
    ScriptedDialogs dialogs;
    {
        TReaderForm form(account);
        // Short enough for several checks within the test, and set before Start() begins the first
        // of them.
        form.Pop3CheckMs = 300;
        form.resize(1000, 700);
        form.show();
        form.Start();
        QVERIFY(WaitIdle(form));
        QTreeView* list = MessageListOf(form);
        QCOMPARE(ShownSubjects(list), QStringList{QStringLiteral("Ebéd holnap")});
        // The first fetch is no news.
        QCOMPARE(fake.Calls.size(), 0);
        QWidget other;
        // With another window active, the next arrival is one that the user would miss, so a
        // notice is due.
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        WriteMail(dovecot.Maildir(), QStringLiteral("INBOX"),
                  "From: =?utf-8?q?Kiss_P=C3=A9ter?= <peter@example.org>\r\nTo: tester@example.org\r\n"
                  "Subject: =?utf-8?q?=3Cb=3ES=C3=BCrg=C5=91s=3C/b=3E?=\r\n"
                  "Date: Fri, 18 Dec 2026 09:00:00 +0100\r\n\r\nAjanlat\r\n");
        // Nothing asks for new mail here; the row comes with the next timed check.
        QTRY_VERIFY_WITH_TIMEOUT(IndexWithSubject(list, QStringLiteral("<b>Sürgős</b>")).isValid(), 20000);
        QCOMPARE(TitleCount(form), 2);
        QTRY_COMPARE_WITH_TIMEOUT(int(fake.Calls.size()), 1, 5000);
        QVERIFY2(fake.Calls[0].Body.contains(QStringLiteral("Kiss Péter")), qPrintable(fake.Calls[0].Body));
        QVERIFY(!fake.Calls[0].Body.contains(QStringLiteral("<b>")));
        QVERIFY(WaitIdle(form));
        QTRY_VERIFY(StatusText(form).contains(QStringLiteral("ellenőrizve")));
        // Further checks bring nothing twice.
        QTest::qWait(1200);
        QVERIFY(WaitIdle(form));
        QCOMPARE(ShownSubjects(list).size(), 2);
        QCOMPARE(fake.Calls.size(), 1);
        QCOMPARE(dialogs.shown.size(), std::size_t(0));
        form.close();
    }
    // Another run: what was fetched is listed once, with the same UIDs; only the new mail comes.
    WriteMail(dovecot.Maildir(), QStringLiteral("INBOX"),
              "From: harmadik@example.org\r\nSubject: Harmadik\r\nDate: Fri, 18 Dec 2026 10:00:00 "
              "+0100\r\n\r\nx\r\n");
    {
        // Built with the same account, and so with the cache and Maildir of the first run. The two
        // known mails must come from there, and just the third from the server.
        TReaderForm form(account);
        form.show();
        form.Start();
        QVERIFY(WaitIdle(form));
        QCOMPARE(ShownSubjects(MessageListOf(form)),
                 (QStringList{QStringLiteral("<b>Sürgős</b>"), QStringLiteral("Ebéd holnap"),
                              QStringLiteral("Harmadik")}));
        form.close();
    }
    const TMailStore store(account.CacheFile);
    std::vector<std::uint32_t> uids;
    // The map leads from the server's UIDL to the local UID. Sorted, since nothing here depends on
    // the order of the map, the numbers must be 1, 2, 3: a mail fetched again would have used up a
    // further one.
    for (const auto& [uidl, uid] : store.LocalNames("INBOX"))
        uids.push_back(uid);
    std::sort(uids.begin(), uids.end());
    QCOMPARE(uids, (std::vector<std::uint32_t>{1, 2, 3}));
    QCOMPARE(store.Message("INBOX", 3)->Subject, std::string("Harmadik"));
}

void TestReaderWindow::pop3OfflineCachedMailStaysReadable() {
    QTemporaryDir dir;
    // Held by a pointer so that the server can be stopped in the middle of the test, while the
    // form is still open and believes itself online.
    auto dovecot = std::make_unique<DovecotFixture>();
    QVERIFY2(dovecot->Ok(), dovecot->Errors().constData());
    WriteMail(dovecot->Maildir(), QStringLiteral("INBOX"), LunchMail);
    const TReaderAccount account = Pop3Account(dovecot->Port("pop3s"), dovecot->CaFile(), dir.path());
    {
        ScriptedDialogs dialogs;
        TReaderForm form(account);
        form.show();
        form.Start();
        QVERIFY(WaitIdle(form));
        QTreeView* list = MessageListOf(form);
        QCOMPARE(ShownSubjects(list).size(), 1);
        list->setCurrentIndex(IndexWithSubject(list, QStringLiteral("Ebéd holnap")));
        QTRY_VERIFY(form.ShownMessage() != nullptr);
        // The server goes away: a delete fails there, and the local copy stays.
        dovecot.reset();
        dialogs.AnswerConfirm(true);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(WaitIdle(form));
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Confirm).size(), 1);
        const QStringList boxes = dialogs.Texts(ScriptedDialogs::Kind::Message);
        // One question and one message: the user agreed to the deletion, it failed on the server,
        // and the message says that the mail has been kept. The local copy goes only after the
        // server's, or a mail could vanish here and still exist there.
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains(QStringLiteral("megmaradt")), qPrintable(boxes[0]));
        QCOMPARE(ShownSubjects(list).size(), 1);
        QCOMPARE(QDir(QString::fromStdString(account.Maildir) + "/new").entryList(QDir::Files).size(), 1);
        QVERIFY(!form.Online());
        QVERIFY(StatusText(form).contains(QStringLiteral("Nincs kapcsolat")));
        form.close();
    }
    // A new run without the server: the cached list and the bodies, delete refused.
    ScriptedDialogs dialogs;
    TReaderAccount offline = account;
    // The same files with a port where nothing listens: the next start without a network.
    offline.Port = ClosedPort();
    TReaderForm form(offline);
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    QVERIFY(!form.Online());
    QVERIFY(StatusText(form).contains(QStringLiteral("Nincs kapcsolat")));
    QTreeView* list = MessageListOf(form);
    QCOMPARE(ShownSubjects(list), QStringList{QStringLiteral("Ebéd holnap")});
    list->setCurrentIndex(IndexWithSubject(list, QStringLiteral("Ebéd holnap")));
    QTRY_VERIFY(form.ShownMessage() != nullptr);
    QVERIFY(form.ShownMessage()->Text().find("Jössz ebédelni?") != std::string::npos);
    const std::size_t shown = dialogs.shown.size();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    // Already known to be offline, the window refuses at once. The single new box is a message and
    // not a question, so the user is not asked to confirm something that cannot be done.
    QCOMPARE(dialogs.shown.size(), shown + 1);
    QCOMPARE(dialogs.shown.back().kind, ScriptedDialogs::Kind::Message);
    QVERIFY(dialogs.shown.back().text.contains(QStringLiteral("kapcsolat")));
    QCOMPARE(ShownSubjects(list).size(), 1);
    // F5 tries again and says why it could not.
    QTest::keyClick(&form, Qt::Key_F5);
    QVERIFY(WaitIdle(form));
    // An F5 is an explicit request, so its failure is told in a box. The list and the open mail
    // stay as they were.
    QCOMPARE(dialogs.shown.size(), shown + 2);
    QVERIFY2(dialogs.shown.back().text.contains(QStringLiteral("nem érhető el")),
             qPrintable(dialogs.shown.back().text));
    QCOMPARE(ShownSubjects(list).size(), 1);
    QVERIFY(form.ShownMessage() != nullptr);
    form.close();
}

namespace {

// A POP3 server on 127.0.0.1 whose mailbox and DELE answer the test sets (plain, no login).
class Pop3Peer {
public:
    Pop3Peer() {
        // Port 0 lets the system choose a free one, which Port() reports. The peer lives in the
        // same thread as the form, so it answers only while the test runs the event loop, as
        // WaitIdle and the QTRY_ checks do.
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                // The socket is also the context of the connection, so the handler ends together
                // with it.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
                socket->write("+OK ready\r\n");
            }
        });
    }
    int Port() const { return FServer.serverPort(); }

    // The test may change the mailbox between two sessions. Message numbers are positions in this
    // list plus one, so they shift when a mail is removed, while the UIDLs stay.
    QList<QPair<QByteArray, QByteArray>> Messages; // UIDL, bytes (CRLF lines)
    QByteArray DeleAnswer = "+OK\r\n";
    QList<QByteArray> Deleted; // UIDLs a QUIT took away

private:
    void Serve(QTcpSocket* Socket) {
        // Only complete lines are handled; the rest of a command that arrived in pieces waits in
        // the buffer for the next signal.
        while (Socket->canReadLine()) {
            const QByteArray line = Socket->readLine().trimmed();
            const QByteArray verb = line.split(' ').value(0).toUpper();
            // A missing or unreadable argument becomes 0, which the range checks of RETR and DELE
            // below turn into an error reply.
            const int number = line.split(' ').value(1).toInt();
            QByteArray reply;
            if (verb == "CAPA") {
                reply = "+OK\r\nUIDL\r\nTOP\r\n.\r\n";
            } else if (verb == "LIST" || verb == "UIDL") {
                reply = "+OK\r\n";
                // LIST and UIDL differ in the second word of a line alone, the size or the
                // identifier, so they share the loop. The number at the front is what RETR and
                // DELE refer to.
                for (int i = 0; i < Messages.size(); ++i)
                    reply +=
                        QByteArray::number(i + 1) + ' ' +
                        (verb == "LIST" ? QByteArray::number(Messages[i].second.size()) : Messages[i].first) +
                        "\r\n";
                reply += ".\r\n";
            } else if (verb == "RETR" && number >= 1 && number <= Messages.size()) {
                // The closing dot has to stand on a line of its own and no dots are doubled here,
                // so a message must end in CRLF and have no line that begins with a dot.
                reply = "+OK\r\n" + Messages[number - 1].second + ".\r\n";
            } else if (verb == "DELE" && number >= 1 && number <= Messages.size()) {
                reply = DeleAnswer;
                // DELE only marks the mail, and only if the test lets it succeed. The numbers stay
                // valid for the rest of the session, as the protocol demands.
                if (DeleAnswer.startsWith("+OK"))
                    FMarked << Messages[number - 1].first;
            } else if (verb == "QUIT") {
                // The removal happens at QUIT, so a session that breaks off before it deletes
                // nothing. Mails are taken out by their UIDL, because the positions change with
                // each one removed.
                for (const QByteArray& uidl : std::as_const(FMarked)) {
                    Deleted << uidl;
                    Messages.removeIf([&](const auto& M) { return M.first == uidl; });
                }
                FMarked.clear();
                Socket->write("+OK bye\r\n");
                Socket->disconnectFromHost();
                return;
            } else {
                reply = "-ERR unknown\r\n";
            }
            Socket->write(reply);
        }
    }

    QTcpServer FServer;
    QList<QByteArray> FMarked;
};

} // namespace

void TestReaderWindow::pop3DeleteRefusedOrAlreadyGone() {
    // Two mails are enough: the first is the one to be deleted, the second shows that nothing else
    // is touched.
    Pop3Peer peer;
    peer.Messages << qMakePair(QByteArray("u-1"),
                               QByteArray("From: a@example.org\r\nSubject: Elso\r\n\r\negy\r\n"))
                  << qMakePair(QByteArray("u-2"),
                               QByteArray("From: b@example.org\r\nSubject: Masodik\r\n\r\nketto\r\n"));
    QTemporaryDir dir;
    TReaderAccount account = Pop3Account(peer.Port(), QString(), dir.path());
    account.Security = 0;
    account.User.clear(); // nothing to log in with over plain text
    ScriptedDialogs dialogs;
    TReaderForm form(account);
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    QTreeView* list = MessageListOf(form);
    QCOMPARE(ShownSubjects(list), (QStringList{QStringLiteral("Elso"), QStringLiteral("Masodik")}));

    // The server refuses: the local copy stays, and the box says why, its control bytes replaced.
    peer.DeleAnswer = "-ERR [IN-USE] locked\x07 elsewhere\r\n";
    list->setCurrentIndex(IndexWithSubject(list, QStringLiteral("Elso")));
    QTRY_VERIFY(form.ShownMessage() != nullptr);
    dialogs.AnswerConfirm(true);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(WaitIdle(form));
    QStringList boxes = dialogs.Texts(ScriptedDialogs::Kind::Message);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(QStringLiteral("megmaradt")) && boxes[0].contains(QStringLiteral("locked")),
             qPrintable(boxes[0]));
    QVERIFY(!boxes[0].contains(QChar(7)));
    QCOMPARE(ShownSubjects(list).size(), 2);
    // The server took nothing away, and the refusal is not mistaken for a lost connection, so the
    // second attempt can follow on the same window.
    QVERIFY(peer.Deleted.isEmpty());
    QVERIFY(form.Online());

    // Deleted elsewhere meanwhile: only the local copy is left to remove.
    peer.DeleAnswer = "+OK\r\n";
    // Takes u-1 away as another program would have done, so the client no longer finds the UIDL it
    // wants to delete.
    peer.Messages.removeFirst();
    list->setCurrentIndex(IndexWithSubject(list, QStringLiteral("Elso")));
    QTRY_VERIFY(form.ShownMessage() != nullptr);
    dialogs.AnswerConfirm(true);
    QTest::keyClick(list, Qt::Key_Delete);
    QVERIFY(WaitIdle(form));
    QCOMPARE(ShownSubjects(list), QStringList{QStringLiteral("Masodik")});
    QVERIFY(StatusText(form).contains(QStringLiteral("már nem volt meg")));
    // No DELE was carried out, as there was nothing to delete. The status line tells what
    // happened, and the number of boxes stays at the one from the refusal before.
    QVERIFY(peer.Deleted.isEmpty());
    QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message).size(), 1);
    QCOMPARE(dialogs.unanswered, 0);
    form.close();
}

void TestReaderWindow::pop3LocalFolderRefused_data() {
    QTest::addColumn<bool>("Link");
    QTest::newRow("a file in its place") << false;
    QTest::newRow("a link to another folder") << true;
}

// The folder for the local mail is occupied by something else, and the program must neither use it
// nor replace it. After the obstacle is removed, F5 has to start from the beginning without a
// restart of the program.
void TestReaderWindow::pop3LocalFolderRefused() {
    QFETCH(bool, Link);
    QTemporaryDir dir;
    TReaderAccount account = Pop3Account(ClosedPort(), FCaFile, dir.path());
    const QString maildir = QString::fromStdString(account.Maildir);
    // With a link the folder at its other end is a perfectly usable one, so only a look at the
    // link itself can tell the difference. The other row puts an empty file in the place, made by
    // merely opening it for writing.
    if (Link) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), maildir));
    } else {
        QFile file(maildir);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    ScriptedDialogs dialogs;
    TReaderForm form(account);
    form.show();
    form.Start();
    QVERIFY(WaitIdle(form));
    QStringList boxes = dialogs.Texts(ScriptedDialogs::Kind::Message);
    // The server cannot be reached either, yet the one box speaks of the folder: the local place
    // is examined before any connection is tried.
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(QStringLiteral("gépen tartott mappába")), qPrintable(boxes[0]));
    QVERIFY(StatusText(form).contains(QStringLiteral("F5")));
    // Nothing was written through the link.
    QVERIFY(QDir(dir.filePath(QStringLiteral("elsewhere")))
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                .isEmpty());
    // Put right, F5 starts again: the folder is made and the server, not there, is told of.
    QVERIFY(QFile::remove(maildir));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F5);
    QVERIFY(WaitIdle(form));
    boxes = dialogs.Texts(ScriptedDialogs::Kind::Message);
    // The second box is about the server, which proves that the start got past the folder this
    // time.
    QVERIFY2(boxes.size() == 2, qPrintable(boxes.join(u'|') + u'|' + StatusText(form)));
    QVERIFY2(boxes[1].contains(QStringLiteral("nem érhető el")), qPrintable(boxes[1]));
    // The Maildir is made even though no mail could be fetched, and the inbox is listed in the
    // tree.
    QVERIFY(QFileInfo(maildir + QStringLiteral("/new")).isDir());
    QCOMPARE(form.findChild<QTreeView*>(QStringLiteral("FolderTree"))->model()->rowCount(), 1);
    form.close();
}

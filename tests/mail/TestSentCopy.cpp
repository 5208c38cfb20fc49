// A copy of each sent mail in the incoming account's Sent folder: the SMTP client's copy of what
// it delivered, the choice of the folder, and the composer against a real Dovecot and a real
// SMTP server (aiosmtpd), both on 127.0.0.1.

#include "MailTestSupport.h"

#include "common/Controls.h"
#include "common/DovecotFixture.h"
#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "imap/Zenkimap.h"
#include "mail/MailSession.h"
#include "mail/SendMail.h"
#include "mail/SentFolder.h"
#include "mail/Unit2.h"
#include "platform/core/Runtime.h"
#include "platform/core/Streams.h"
#include "smtp/Zenksmtp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <memory>

namespace {
// Start of the warning box's text; the tests append the expected reason to it.
const QString kCopyFailed = QStringLiteral("A levél elment, de az Elküldött mappába nem került: ");

// Qt's local 8-bit encoding, for the paths, names and passwords handed over as std::string.
std::string Local(const QString& S) {
    return S.toLocal8Bit().toStdString();
}

// Rewinds before reading, as whoever filled the stream left its position behind the last byte. The
// position ends up at the end again.
QByteArray BytesOf(TStream& Stream) {
    QByteArray bytes(Stream.Size(), '\0');
    Stream.SetPosition(0);
    Stream.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

// A copy that takes its first bytes, then no more.
class TFullDisk : public TMemoryStream {
public:
    // The limit is checked before a write, not within it: while fewer than 10 bytes are held, a
    // write of any length is taken whole. From 10 bytes on the return value is 0, which is how the
    // writer learns that the copy is incomplete.
    int32_t Write(const void* Buffer, int32_t Count) override {
        if (Size() >= 10)
            return 0;
        return TMemoryStream::Write(Buffer, Count);
    }
};

// The messages of a folder, read back over IMAPS: their flags and their bytes.
struct TFolderMessage {
    QStringList Flags;
    QByteArray Bytes;
};

// Uses a connection of its own, apart from the composer's, so it sees what the server really
// stored. RawName is the folder's name as it goes over the wire, such as "Elk&APw-ld&APY-tt". A
// folder that does not exist ends in an EImapError, which one test relies on.
std::vector<TFolderMessage> ReadFolder(const DovecotFixture& Dovecot, const std::string& RawName) {
    TZenkIMAP imap;
    imap.Host = "127.0.0.1";
    imap.Port = Dovecot.Port("imaps");
    imap.Security = isTLS;
    imap.TimeOut = 10000;
    // The fixture's certificate is accepted only with its own CA file; the "certificate not
    // trusted" row shows what happens without it.
    imap.CAFile = Local(Dovecot.CaFile());
    imap.UserName = Local(Dovecot.User());
    imap.Password = Local(Dovecot.Password());
    imap.Connect();
    imap.Select(RawName, true);
    std::vector<TFolderMessage> messages;
    for (const std::uint32_t uid : imap.UidSearch("ALL")) {
        TFolderMessage message;
        // Set anew in each round, because the handler captures that round's message by reference
        // and must not write into an earlier one.
        imap.OnFetch = [&](TObject*, const TImapMessage& M) {
            for (const std::string& flag : M.Flags)
                message.Flags << QString::fromStdString(flag);
        };
        imap.FetchFlags(std::to_string(uid));
        TMemoryStream bytes;
        imap.FetchPart(uid, "", &bytes);
        message.Bytes = BytesOf(bytes);
        messages.push_back(message);
    }
    imap.Disconnect();
    return messages;
}

// The subject, as Send fills it.
QLineEdit* Edit1(const QObject& Form) {
    return Control<QLineEdit>(Form, "Edit1");
}
// The main recipient.
QLineEdit* Edit2(const QObject& Form) {
    return Control<QLineEdit>(Form, "Edit2");
}
// The text of the mail.
QPlainTextEdit* Memo1(const QObject& Form) {
    return Control<QPlainTextEdit>(Form, "Memo1");
}
QToolButton* SpeedButton1(const QObject& Form) {
    return Control<QToolButton>(Form, "SpeedButton1");
}

// Types text as key presses; a line break is the Return key.
void TypeText(QWidget* Widget, const QString& Text) {
    // sendKeyEvent carries a character as the event's text without needing a key code for it, so
    // letters such as ő can be typed too. One event is sent per UTF-16 unit.
    for (const QChar c : Text) {
        if (c == u'\n')
            QTest::keyClick(Widget, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, Widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// A window that closes itself is destroyed through a DeferredDelete event. processEvents alone
// does not carry those out when no event loop is running, so they are sent explicitly first. A
// QPointer to such a window is null only after this call.
void ServeDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
} // namespace

// ---------------------------------------------------------------------------------------------

class TestSentCopyRules : public QObject {
    Q_OBJECT

private slots:
    // The uses column runs parallel to names, index by index, while unselectable lists folders by
    // name. An empty chosen means that no folder fits.
    void sentFolderChoice_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("uses");
        QTest::addColumn<QStringList>("unselectable");
        QTest::addColumn<QString>("chosen");
        // The mark is written "\sent" here, so this row also shows that its case does not matter.
        QTest::newRow("marked wins over the name")
            << QStringList{"INBOX", "Sent", "Küldött"} << QStringList{"", "", "\\sent"} << QStringList{}
            << "Küldött";
        // Sent stands second in the list and still wins: the preference between the names decides,
        // not the server's order.
        QTest::newRow("Sent before Elküldött")
            << QStringList{"Elküldött", "Sent"} << QStringList{"", ""} << QStringList{} << "Sent";
        QTest::newRow("Elküldött") << QStringList{"INBOX", "Elküldött"} << QStringList{"", ""}
                                   << QStringList{} << "Elküldött";
        // A marked folder that cannot be selected is passed over and the search falls back to the
        // names, instead of ending without a folder.
        QTest::newRow("a marked one that takes no mail")
            << QStringList{"Régi", "Elküldött"} << QStringList{"\\Sent", ""} << QStringList{"Régi"}
            << "Elküldött";
        // The comparison takes the whole name and its exact case, so neither "INBOX/Sent" nor
        // "sent" counts.
        QTest::newRow("a name in a folder is not the name")
            << QStringList{"INBOX/Sent", "sent"} << QStringList{"", ""} << QStringList{} << "";
        QTest::newRow("none") << QStringList{"INBOX", "Trash"} << QStringList{"", "\\Trash"} << QStringList{}
                              << "";
    }
    void sentFolderChoice() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, uses);
        QFETCH(QStringList, unselectable);
        QFETCH(QString, chosen);
        std::vector<TImapFolder> folders;
        for (int i = 0; i < names.size(); ++i) {
            TImapFolder folder;
            folder.Name = names[i].toStdString();
            // Made different from Name on purpose: a choice that compared RawName with "Sent"
            // would find nothing.
            folder.RawName = "wire:" + folder.Name;
            folder.SpecialUse = uses[i].toStdString();
            folder.Selectable = !unselectable.contains(names[i]);
            folders.push_back(folder);
        }
        // Null stands for no folder; it is turned into a null QString, which compares equal to the
        // row's empty one.
        const TImapFolder* found = SentFolderOf(folders);
        QCOMPARE(found ? QString::fromStdString(found->Name) : QString(), chosen);
    }

    // What the SMTP client copies is what the server kept: the dot-stuffing of the text and of a
    // uuencoded attachment (whose last line starts with ".") undone, no Bcc, no envelope.
    void copyIsWhatTheServerKept() {
        // The same bytes are followed along two ways, through the SMTP connection into the sink's
        // file and through MessageCopy into memory, and must be equal at the end.
        SmtpSink sink;
        QVERIFY(sink.Start());
        QTemporaryDir dir;
        const QString attachment = dir.filePath("adat.bin");
        // 45 + 14 bytes: uuencode's second line has the length character of 14, ".".
        WriteWholeFile(attachment, QByteArray(59, 'x'));
        TZenkSMTP smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = sink.Port();
        smtp.TimeOut = 20000;
        smtp.UserID = "tester";
        smtp.EncodeType = uuCode;
        TPostMessage& m = smtp.PostMessage();
        m.FromAddress = "felado@pelda.hu";
        m.ToAddress().Add("cimzett@pelda.hu");
        // A blind recipient belongs to the envelope only: the sink has to count two recipients
        // while the copied text has no trace of this address.
        m.ToBlindCarbonCopy().Add("titkos@pelda.hu");
        m.Subject = "Pontok";
        // SMTP doubles a dot that starts a line, and the server takes one off again: ".pont"
        // travels as "..pont". A lone "." sent as it is would end the message early. The copy has
        // to hold the lines as they were before doubling.
        for (const char* line : {"elso sor", ".pont", "..ket pont", "."})
            m.Body().Add(line);
        m.Attachments().Add(Local(attachment));
        TMemoryStream copy;
        // The client writes through this pointer during the send, so the stream has to be set
        // beforehand and live until SendMail returns.
        smtp.MessageCopy = &copy;

        const TSendOutcome outcome = SendMail(smtp);
        QVERIFY(outcome.Delivered);
        QVERIFY(!outcome.Failure);
        QVERIFY(!smtp.MessageCopyFailure);
        // The sink's file is read only once it reports the message, otherwise it might not be
        // there yet.
        QVERIFY(sink.WaitForMessages(1));
        const QByteArray kept = ReadWholeFile(sink.MessageFile(1));
        const QByteArray copied = BytesOf(copy);
        QCOMPARE(copied, kept);
        QVERIFY(copied.contains("\r\nelso sor\r\n.pont\r\n..ket pont\r\n.\r\n"));
        // Three bytes of x (0x78) split into the six-bit values 30, 7, 33, 56; adding 32 to each
        // gives >'AX. Fourteen bytes make four such groups and two bytes over, which end the line
        // as >'@. The leading dot is the length, 14 + 32 = 46, and must appear once, not doubled.
        QVERIFY(copied.contains("\r\n.>'AX>'AX>'AX>'AX>'@\r\n"));
        QVERIFY(!copied.contains("titkos"));
        QCOMPARE(sink.Envelope(1)["rcpt_tos"].toArray().size(), 2);
    }

    // A copy that cannot be written is the copy's failure, never the send's.
    void failingCopyLeavesTheSendAlone() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        TZenkSMTP smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = sink.Port();
        smtp.TimeOut = 20000;
        smtp.UserID = "tester";
        smtp.PostMessage().FromAddress = "felado@pelda.hu";
        smtp.PostMessage().ToAddress().Add("cimzett@pelda.hu");
        smtp.PostMessage().Body().Add("szoveg");
        // Takes the first write and refuses further ones after 10 bytes, so the failure comes in
        // the middle of the message, while the send is under way.
        TFullDisk copy;
        smtp.MessageCopy = &copy;

        const TSendOutcome outcome = SendMail(smtp);
        QVERIFY(outcome.Delivered);
        QVERIFY(!outcome.Failure);
        // The error is kept beside the outcome, not in it: Delivered stays true and Failure stays
        // empty, so a caller has to look here separately.
        QVERIFY(smtp.MessageCopyFailure);
        QVERIFY(sink.WaitForMessages(1));
        // The server got the text to its last line, so the failed copy did not cut the transfer
        // short.
        QVERIFY(ReadWholeFile(sink.MessageFile(1)).endsWith("\r\n\r\nszoveg\r\n"));
        // The Hungarian reason comes first, with the engine's own message in brackets. There is no
        // full stop at the end, since the box's text adds it.
        QCOMPARE(SentCopyFailureReason(smtp.MessageCopyFailure),
                 QStringLiteral("a másolat nem készülhetett el (The copy of the message could not be written "
                                "whole)"));
    }
};

// ---------------------------------------------------------------------------------------------

class TestSentCopyComposer : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TMailSession> FSession;
    std::unique_ptr<SmtpSink> FSink;

    // adat.ini: the sender through the sink (or SmtpPort), and the incoming account as given.
    void WriteSettings(const QByteArray& Incoming, int SmtpPort = 0) {
        // Incoming goes last, right under its section heading, so callers pass only that section's
        // lines. The file has to be written before Send makes the composer.
        WriteWholeFile(
            FDir->filePath("adat.ini"),
            "[Levelkuldo]\r\ncim=felado@pelda.hu\r\nnev=Feladó Ferenc\r\nhost=127.0.0.1\r\nUID=tester\r\n"
            "port=" +
                QByteArray::number(SmtpPort ? SmtpPort : FSink->Port()) + "\r\n[Levelolvaso]\r\n" + Incoming);
    }
    // The user name is fixed to tester, which KnowPassword and the account keys in the tests
    // depend on. An empty Host still writes a "host=" line, just without a value.
    static QByteArray Incoming(const QByteArray& Protocol, const QByteArray& Host, int Port,
                               const QByteArray& Security, const QByteArray& SaveSent = "igen") {
        return "protokoll=" + Protocol + "\r\nhost=" + Host + "\r\nport=" + QByteArray::number(Port) +
               "\r\nbiztonsag=" + Security + "\r\nfelhasznalo=tester\r\nelkuldott_mentese=" + SaveSent +
               "\r\n";
    }
    // The password the reader would find for the incoming account, for this run.
    void KnowPassword(const QString& Host, const QString& Password) {
        // The key is made of protocol, user and host, without the port. It has to match what
        // Incoming wrote; under another key the password would not be found and the composer would
        // ask for it in a login dialog.
        FSession->Passwords().Save("imap:tester@" + Local(Host), Local(Password), false);
    }

    // A composer with a mail written in it, sent by its button; returns once the send has ended.
    QPointer<TForm2> Send(const std::function<void(TForm2&)>& Prepare = {}) {
        // Held in a QPointer because a form whose mail went out closes and destroys itself.
        // Callers therefore read the result as a state: null after ServeDeferredDeletes means
        // closed, non-null means that the window stayed.
        QPointer<TForm2> form = new TForm2(*FSession);
        form->show();
        if (!QTest::qWaitForWindowExposed(form))
            qWarning("window not exposed");
        // Runs before the typing and the click, so a test can still set the CA file or time-out,
        // connect to MailSent or add a recipient.
        if (Prepare)
            Prepare(*form);
        TypeText(Edit2(*form), "cimzett@pelda.hu");
        TypeText(Edit1(*form), QStringLiteral("Másolat próba"));
        // Accented letters and lines that start with dots make the encoding and the dot-stuffing
        // show up in the comparison with the server's bytes.
        TypeText(Memo1(*form), QStringLiteral("Első sor\n.pont\n..két pont\n.\nvége"));
        // The whole send, saving the copy included, happens within this click, and events are
        // served meanwhile. The in-process servers and the timed press of AbortButton in the tests
        // below depend on that.
        QTest::mouseClick(SpeedButton1(*form), Qt::LeftButton);
        return form;
    }

private slots:
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        OverrideApplicationDirectoryForTests(Local(FDir->path()));
        // Gets only the path: adat.ini is written later by each test, since its ports are known
        // only once the servers are up.
        FSession = std::make_unique<TMailSession>(nullptr, Local(FDir->filePath("adat.ini")));
        FSink = std::make_unique<SmtpSink>();
        // A failure here makes Qt Test skip the test function but still call cleanup.
        QVERIFY(FSink->Start());
    }
    void cleanup() {
        FSink.reset();
        // Closed forms were made with a reference to *FSession, so their pending deletion is
        // carried out before the session goes.
        ServeDeferredDeletes();
        FSession.reset();
        OverrideApplicationDirectoryForTests("");
        FDir.reset();
    }

    // One copy, byte for byte what the SMTP server received, flagged \Seen, in the folder the
    // server marks for sent mail, else the one named so, else a new "Sent".
    void copyLandsInTheSentFolder_data() {
        // The options go to the Dovecot fixture; existing names a folder that holds a message
        // beforehand. With asked set, the password comes from a login dialog instead of the
        // session's store. Both existing and folder are wire names.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QByteArray>("security");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("folder");
        QTest::newRow("marked \\Sent, TLS") << QStringList{} << "" << QByteArray("tls") << false << "Sent";
        QTest::newRow("marked \\Sent, STARTTLS, password asked")
            << QStringList{} << "" << QByteArray("starttls") << true << "Sent";
        // Elküldött in IMAP's modified UTF-7: ü is U+00FC, whose bytes 00 FC give APw in base64,
        // and ö is U+00F6, giving APY. The sign & opens such a run and - closes it.
        QTest::newRow("named Elküldött") << QStringList{"--no-special-use"} << "Elk&APw-ld&APY-tt"
                                         << QByteArray("tls") << false << "Elk&APw-ld&APY-tt";
        // With neither a mark nor a known name to go by, the composer has to create the folder
        // before it can store the mail.
        QTest::newRow("none: Sent is made")
            << QStringList{"--no-special-use"} << "" << QByteArray("tls") << false << "Sent";
    }
    void copyLandsInTheSentFolder() {
        QFETCH(QStringList, options);
        QFETCH(QString, existing);
        QFETCH(QByteArray, security);
        QFETCH(bool, asked);
        QFETCH(QString, folder);
        DovecotFixture dovecot(options);
        QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
        // The count expected at the end is this plus one, so a second copy would fail the test
        // just as a missing one would.
        const int before = existing.isEmpty() ? 0 : 1;
        if (!existing.isEmpty())
            QVERIFY(dovecot.AddMessage("Régi", existing));
        // TLS from the first byte has a port of its own, while STARTTLS begins on the plain one
        // and switches over.
        WriteSettings(
            Incoming("imap", "127.0.0.1", dovecot.Port(security == "tls" ? "imaps" : "imap"), security));
        ScriptedDialogs dialogs;
        // Either the login answer is scripted or the password is known in advance, never both, so
        // the check on the Login texts below tells which way was taken.
        if (asked)
            dialogs.AnswerLogin(dovecot.User(), dovecot.Password());
        else
            KnowPassword("127.0.0.1", dovecot.Password());

        int mailSent = 0;
        QPointer<TForm2> form = Send([&](TForm2& F) {
            // Has to be set in Prepare: once the click has started the send, it would be too late
            // for the copy's connection.
            F.ZenkIMAP1->CAFile = Local(dovecot.CaFile());
            QObject::connect(&F, &TForm2::MailSent, this, [&] { ++mailSent; });
        });
        QVERIFY(FSink->WaitForMessages(1));
        QCOMPARE(mailSent, 1);
        // The closed window is only marked for deletion at this point; without this the check that
        // form is null would fail.
        ServeDeferredDeletes();
        QVERIFY(!form);
        // A copy that succeeds is silent: no box of any kind, apart from the password question
        // where one is due.
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message), QStringList());
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Login),
                 asked ? QStringList{QStringLiteral("Jelszó a bejövő levelek kiszolgálójához (127.0.0.1), az "
                                                    "elküldött levél mentéséhez:")}
                       : QStringList());

        const std::vector<TFolderMessage> sent = ReadFolder(dovecot, Local(folder));
        QCOMPARE(int(sent.size()), before + 1);
        const QByteArray received = ReadWholeFile(FSink->MessageFile(1));
        // Searched by its bytes and not by position, as the folder may hold the earlier message
        // too.
        const auto copy = std::find_if(sent.begin(), sent.end(),
                                       [&](const TFolderMessage& M) { return M.Bytes == received; });
        QVERIFY2(copy != sent.end(), sent.empty() ? "" : sent.back().Bytes.constData());
        QVERIFY2(copy->Flags.contains("\\Seen"), qPrintable(copy->Flags.join(' ')));
        QVERIFY(received.contains("\r\nMessage-ID: <"));
        QVERIFY(received.contains("\r\nDate: "));
        // In the quoted-printable text ő, UTF-8 C5 91, appears as =C5=91, and the dots at line
        // starts stand as typed, none doubled.
        QVERIFY(received.contains("\r\n\r\nEls=C5=91 sor\r\n.pont\r\n..k=C3=A9t pont\r\n.\r\nv=C3=A9ge"));
        // Nothing else of the account took a copy.
        if (folder != "Sent" && !options.isEmpty())
            QVERIFY_THROWS_EXCEPTION(EImapError, ReadFolder(dovecot, "Sent"));
    }

    // No copy unless the incoming account is IMAP with a server and keeps sent mail: nothing is
    // asked, nothing is told, the Sent folder stays as it was.
    void noCopyUnlessWanted_data() {
        QTest::addColumn<QByteArray>("protocol");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("saveSent");
        // One condition is broken per row while the other two hold, so each is shown to be enough
        // by itself to prevent the copy.
        QTest::newRow("kept sent mail off")
            << QByteArray("imap") << QByteArray("127.0.0.1") << QByteArray("nem");
        // The port is still that of the IMAP server, so the protocol setting alone has to keep the
        // composer from connecting.
        QTest::newRow("POP3") << QByteArray("pop3") << QByteArray("127.0.0.1") << QByteArray("igen");
        QTest::newRow("no incoming server") << QByteArray("imap") << QByteArray() << QByteArray("igen");
    }
    void noCopyUnlessWanted() {
        QFETCH(QByteArray, protocol);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, saveSent);
        DovecotFixture dovecot;
        QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
        WriteSettings(Incoming(protocol, host, dovecot.Port("imaps"), "tls", saveSent));
        // No answers are scripted and no password is stored, so an attempt to save the copy would
        // have to ask and be recorded in shown.
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = Send([&](TForm2& F) { F.ZenkIMAP1->CAFile = Local(dovecot.CaFile()); });
        QVERIFY(FSink->WaitForMessages(1));
        ServeDeferredDeletes();
        QVERIFY(!form);
        QCOMPARE(dialogs.shown.size(), size_t(0));
        QCOMPARE(ReadFolder(dovecot, "Sent").size(), size_t(0));
    }

    // The copy failed: the mail is sent all the same (the server has it, the window closes, the
    // browser hears of it), and the user is told why the Sent folder has no copy.
    void failedCopyIsToldAndTheMailStaysSent_data() {
        // "dovecot" starts the fixture, "silent" a listener that does not speak, and any other
        // word leads to a closed port.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("security");
        // "good": the account's own; empty: none known, so the user is asked (and cancels).
        QTest::addColumn<QString>("password");
        // Whether the composer is given the fixture's CA file.
        QTest::addColumn<bool>("trusted");
        // The engine's time-out for the copy; 0: the window's own.
        QTest::addColumn<int>("timeOut");
        // "Megszakítás" once the incoming server has the connection.
        QTest::addColumn<bool>("stopped");
        // Whether the refused password must be gone from the session's memory afterwards.
        QTest::addColumn<bool>("passwordForgotten");
        // The middle of the box's text, between kCopyFailed and the closing full stop.
        QTest::addColumn<QString>("reason");
        QTest::newRow("server down") << "closed" << QByteArray("127.0.0.1") << QByteArray("tls") << "titok"
                                     << true << 0 << false << false
                                     << QStringLiteral("a bejövő levelek kiszolgálója nem érhető el");
        // The time-out is cut to two seconds, so the wait ends well inside the window's own limit.
        QTest::newRow("server silent")
            << "silent" << QByteArray("127.0.0.1") << QByteArray("starttls") << "titok" << true << 2000
            << false << false << QStringLiteral("a kiszolgáló nem válaszolt időben");
        // Keeps the window's own time-out, so only the press of AbortButton can end the wait soon
        // enough for the clock check.
        QTest::newRow("stopped by the user")
            << "silent" << QByteArray("127.0.0.1") << QByteArray("starttls") << "titok" << true << 0 << true
            << false << QStringLiteral("a mentést megszakította");
        QTest::newRow("wrong password")
            << "dovecot" << QByteArray("127.0.0.1") << QByteArray("tls") << "rossz" << true << 0 << false
            << true << QStringLiteral("a kiszolgáló nem fogadta el a felhasználónevet vagy a jelszót");
        QTest::newRow("certificate not trusted")
            << "dovecot" << QByteArray("127.0.0.1") << QByteArray("tls") << "good" << false << 0 << false
            << false << QStringLiteral("a kiszolgáló tanúsítványa nem megbízható");
        // No password is stored and no answer scripted, so the login dialog appears once and is
        // cancelled.
        QTest::newRow("password not given")
            << "dovecot" << QByteArray("127.0.0.1") << QByteArray("tls") << "" << true << 0 << false << false
            << QStringLiteral("a bejövő levelek kiszolgálójához nem adott meg jelszót");
        QTest::newRow("plain text to another machine")
            << "dovecot" << QByteArray("127.0.0.2") << QByteArray("nincs") << "good" << true << 0 << false
            << false << QStringLiteral("a kapcsolat nem lenne titkosított, ezért a jelszó nem ment el");
    }
    void failedCopyIsToldAndTheMailStaysSent() {
        QFETCH(QString, server);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, security);
        QFETCH(QString, password);
        QFETCH(bool, trusted);
        QFETCH(int, timeOut);
        QFETCH(bool, stopped);
        QFETCH(bool, passwordForgotten);
        QFETCH(QString, reason);
        std::unique_ptr<DovecotFixture> dovecot;
        // Declared for all rows but listening only in the "silent" ones; it outlives Send, so the
        // connection stays open and quiet.
        QTcpServer silent;
        int port = 0;
        if (server == "dovecot") {
            dovecot = std::make_unique<DovecotFixture>();
            QVERIFY2(dovecot->Ok(), dovecot->Errors().constData());
            // The unencrypted row uses the imap_strict port, the others the TLS one.
            port = dovecot->Port(security == "nincs" ? "imap_strict" : "imaps");
            if (password == "good")
                password = dovecot->Password();
        } else if (server == "silent") {
            // Takes the connection and never says a word.
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            // The system picked the port, as listen was asked for port 0.
            port = silent.serverPort();
        } else {
            port = ClosedPort();
        }
        WriteSettings(Incoming("imap", host, port, security));
        // The same key as in KnowPassword, used at the end to look into the session's memory.
        const std::string account = "imap:tester@" + host.toStdString();
        if (!password.isEmpty())
            KnowPassword(QString::fromLatin1(host), password);
        ScriptedDialogs dialogs;

        int mailSent = 0;
        // Set from within Prepare, since form gets its value only when Send returns, and by then
        // the timer must already have found the window.
        QPointer<TForm2> sending;
        if (stopped)
            connect(&silent, &QTcpServer::newConnection, this, [&] {
                // The short delay lets the composer go on from connecting to waiting for the
                // greeting. The timer fires in the events served during the send, and the QPointer
                // check covers a window that is already gone.
                QTimer::singleShot(200, this, [&] {
                    if (sending)
                        QTest::mouseClick(Control<QPushButton>(*sending, "AbortButton"), Qt::LeftButton);
                });
            });
        QElapsedTimer clock;
        clock.start();
        QPointer<TForm2> form = Send([&](TForm2& F) {
            sending = &F;
            if (trusted && dovecot)
                F.ZenkIMAP1->CAFile = Local(dovecot->CaFile());
            // Zero leaves the value the window set itself.
            if (timeOut > 0)
                F.ZenkIMAP1->TimeOut = timeOut;
            QObject::connect(&F, &TForm2::MailSent, this, [&] { ++mailSent; });
        });
        // Nothing waited for longer than the engine's time-out.
        QVERIFY2(clock.elapsed() < TForm2::SentCopyTimeOut, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(FSink->WaitForMessages(1));
        // Comes once although the copy failed: the signal reports the delivery, not the saving.
        QCOMPARE(mailSent, 1);
        ServeDeferredDeletes();
        QVERIFY(!form);
        // Exactly one box, so the failure is not told twice and the send is not reported as
        // failed.
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message), QStringList{kCopyFailed + reason + "."});
        QCOMPARE(dialogs.shown.back().icon, TMsgIcon::Warning);
        // The question is asked only where no password was known; a refused one must not bring up
        // a second attempt.
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Login).size(), password.isEmpty() ? 1 : 0);
        // A refused password is not tried again in this run.
        QCOMPARE(FSession->Passwords().RunMemory().count(account) == 0,
                 passwordForgotten || password.isEmpty());
    }

    // The server took the mail for some recipients and refused one: the others have it, so the
    // Sent folder has it once; the window stays for the refused one.
    void partlyRefusedMailIsCopied() {
        DovecotFixture dovecot;
        QVERIFY2(dovecot.Ok(), dovecot.Errors().constData());
        // Takes the sink's place for this test, as its port is passed to WriteSettings, because it
        // can refuse a single recipient.
        ScriptedSmtpPeer peer({"250 Ok"});
        // Written with the angle brackets that surround an address in the SMTP RCPT TO command.
        peer.refusedRecipients << "<nincs@pelda.hu>";
        WriteSettings(Incoming("imap", "127.0.0.1", dovecot.Port("imaps"), "tls"), peer.Port());
        KnowPassword("127.0.0.1", dovecot.Password());
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = Send([&](TForm2& F) {
            F.ZenkIMAP1->CAFile = Local(dovecot.CaFile());
            // Scripted before the click below, as the right click on the list opens the question
            // for an address and has to find its answer ready.
            dialogs.AnswerText(QStringLiteral("nincs@pelda.hu"));
            // Sent to the viewport, because that child widget is what receives the mouse in a
            // QListWidget.
            QTest::mouseClick(Control<QListWidget>(F, "ListBox1")->viewport(), Qt::RightButton, {},
                              QPoint(5, 5));
        });
        // The text was transferred once only: the refusal did not lead to a second delivery.
        QCOMPARE(peer.endsOfData, 1);
        ServeDeferredDeletes();
        QVERIFY(form);
        const QStringList told = dialogs.Texts(ScriptedDialogs::Kind::Message);
        // Only the refusal is told; a second box here would mean that the copy had failed.
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith(QStringLiteral("A levelet a többi címzett megkapta")),
                 qPrintable(told[0]));
        const std::vector<TFolderMessage> sent = ReadFolder(dovecot, "Sent");
        QCOMPARE(sent.size(), size_t(1));
        // The copy's CC header still names the refused address, since it is the message as it was
        // delivered to the others.
        QVERIFY(sent[0].Bytes.contains("\r\nTo: cimzett@pelda.hu\r\nCC: nincs@pelda.hu\r\n"));
        QVERIFY(sent[0].Flags.contains("\\Seen"));
        // This window did not close itself, so no deferred delete is pending for it and the test
        // has to destroy it before cleanup frees the session.
        delete form;
    }

    // A refusal's text from the server reaches the box as text: its control characters cannot
    // steer anything. (A plain connection without login, allowed to this machine only.)
    void refusalTextIsShownPrintable() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QStringList commands;
        // A small IMAP server in the test's own thread. It can answer only because the composer
        // serves events during the send; a blocking wait there would stall both sides.
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&commands, socket] {
                // One readyRead may bring several lines, so the loop takes all complete ones and
                // leaves a partial line for the next signal.
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine().trimmed();
                    // The word before the first space is the tag, which the reply has to repeat;
                    // the next word is the command. For "a1 LIST ..." these are a1 and LIST.
                    const QByteArray tag = line.left(line.indexOf(' '));
                    const QByteArray command = line.mid(tag.size() + 1).split(' ').value(0).toUpper();
                    commands << QString::fromLatin1(command);
                    // The listed folder carries the \Sent mark, so nothing has to be created.
                    // APPEND gets NO in place of the request to continue, so the client must not
                    // send the message after it. The refusal's text holds escape sequences and a
                    // bell character.
                    if (command == "LIST")
                        socket->write("* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n" + tag +
                                      " OK done\r\n");
                    else if (command == "APPEND")
                        socket->write(tag + " NO \x1b[2J\x1b[31mQuota exceeded\x07\r\n");
                    else if (command == "LOGOUT")
                        socket->write("* BYE bye\r\n" + tag + " OK done\r\n");
                    else
                        socket->write(tag + " OK done\r\n");
                }
            });
            // PREAUTH declares the connection already logged in and lists the capabilities at
            // once, so neither LOGIN nor CAPABILITY is expected among the commands.
            socket->write("* PREAUTH [CAPABILITY IMAP4rev1] ready\r\n");
        });
        // Written by hand, without a felhasznalo line, since this account needs no login.
        WriteSettings("protokoll=imap\r\nhost=127.0.0.1\r\nport=" + QByteArray::number(server.serverPort()) +
                      "\r\nbiztonsag=nincs\r\nelkuldott_mentese=igen\r\n");
        ScriptedDialogs dialogs;
        QPointer<TForm2> form = Send();
        QVERIFY(FSink->WaitForMessages(1));
        ServeDeferredDeletes();
        QVERIFY(!form);
        // The exact list shows that no login was tried and that the client still took its leave
        // properly after the refusal.
        QCOMPARE(commands, (QStringList{"LIST", "APPEND", "LOGOUT"}));
        // The two escape characters and the bell each become U+FFFD, while printable remains such
        // as "[2J" stay readable.
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
                 QStringList{kCopyFailed + QStringLiteral("a kiszolgáló visszautasította (APPEND): "
                                                          "\uFFFD[2J\uFFFD[31mQuota exceeded\uFFFD.")});
    }
};

// Both classes run from one program. They carry Q_OBJECT inside a .cpp file, so the .moc include
// below is needed for their slots to be found.
WEB_TEST_MAIN(TestSentCopyRules, TestSentCopyComposer)

#include "TestSentCopy.moc"

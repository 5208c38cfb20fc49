// The settings window and the mail password against a real Secret Service: gnome-keyring in a
// private D-Bus session that this program starts for itself, unlocked with a known password.

#include "MailTestSupport.h"

#include "common/Controls.h"
#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "mail/MailSession.h"
#include "mail/MailSettings.h"
#include "mail/PasswordStore.h"
#include "mail/Unit2.h"
#include "platform/core/IniFile.h"
#include "platform/core/Runtime.h"
#include "platform/core/SysUtils.h"
#include "smtp/Zenksmtp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {
// The mark survives exec through the environment and has three states: empty before the restart is
// tried, "1" inside the private bus session, "0" when the restart failed. initTestCase goes on
// with "1" alone.
const char* const kPrivateBusMark = "WEB_TEST_PRIVATE_SESSION_BUS";

// Local 8-bit bytes are the form in which the tests hand over paths and compare the session's run
// memory, so accented passwords must pass through here before a comparison.
std::string Local(const QString& S) {
    return S.toLocal8Bit().toStdString();
}

QLineEdit* Edit(const QObject& Form, const char* Name) {
    return Control<QLineEdit>(Form, Name);
}

// Chooses a security mode as a user does: the combo box focused, arrow keys.
void ChooseMode(QComboBox* Box, int Index) {
    // Stepping by keys passes through the rows in between: from 0 to 2 the box also stops at 1,
    // and the form reacts there too. Index must be a row that the box has, because the loops end
    // when it is reached.
    Box->setFocus();
    while (Box->currentIndex() < Index)
        QTest::keyClick(Box, Qt::Key_Down);
    while (Box->currentIndex() > Index)
        QTest::keyClick(Box, Qt::Key_Up);
}

// Replaces a field's content by key events, which count as the user's own editing; setText would
// not send Qt's textEdited signal. With an empty Text the Backspace still happens, so the field
// ends up emptied by the user.
void Retype(QLineEdit* Field, const QString& Text) {
    Field->setFocus();
    Field->selectAll();
    QTest::keyClick(Field, Qt::Key_Backspace);
    // The character travels as the event's text with no key code, because letters such as ő have
    // no plain ASCII key to click.
    for (const QChar c : Text)
        QTest::sendKeyEvent(QTest::Click, Field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}
} // namespace

// The keyring daemon runs from initTestCase to cleanupTestCase and is shared by the tests, while
// the folder with adat.ini and the mail session are replaced for each one. Passwords left in the
// keyring are therefore visible to later tests; files are not.
class TestMailSecrets : public QObject {
    Q_OBJECT
    QTemporaryDir FKeyringHome;
    // Declared after FKeyringHome, so it is destroyed first and the daemon's folder outlives the
    // process object.
    QProcess FKeyring;
    // Empty means that the Secret Service took a password. Otherwise it holds the reason that init
    // gives when it skips a test.
    QString FSkipReason;
    // Owned here: made in init and deleted in cleanup. It stays null when init skips, which delete
    // accepts.
    QTemporaryDir* FDir = nullptr;
    // A new run's mail session for each test, over the private keyring.
    std::unique_ptr<TMailSession> FSession;

    QString IniPath() const { return FDir->filePath("adat.ini"); }

    // Opens the form without a parent and waits until it is on screen, since the tests then send
    // it focus and keys. A timeout is just logged, and the checks that follow decide. Callers keep
    // the result in a QPointer because the form may be destroyed once it closes.
    TMailSettingsForm* OpenSettings() {
        TMailSettingsForm* form = ShowMailSettings(nullptr, *FSession);
        if (!QTest::qWaitForWindowExposed(form))
            qWarning("settings window not exposed");
        return form;
    }

private slots:
    void initTestCase() {
        // Any value but "1" means that the bus may be the user's own, so nothing below may run.
        if (qgetenv(kPrivateBusMark) != "1") {
            FSkipReason = "dbus-run-session could not be started, so there is no private D-Bus session";
            return;
        }
        if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
            FSkipReason = "gnome-keyring-daemon is not installed";
            return;
        }
        // A keyring of its own: the daemon's home and runtime folders are temporary ones.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir(FKeyringHome.path()).mkpath("run");
        // A runtime folder is expected to be open to its owner alone, and mkpath would leave the
        // mode to the umask.
        QFile::setPermissions(FKeyringHome.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("HOME", FKeyringHome.path());
        env.insert("XDG_DATA_HOME", FKeyringHome.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", FKeyringHome.filePath("run"));
        // The changed folders apply to the daemon alone. This process keeps its own environment
        // and meets the daemon over the session bus that both inherit.
        FKeyring.setProcessEnvironment(env);
        // In the foreground the daemon stays a child of this program, so its state can be watched
        // and it can be stopped at the end. With --unlock it reads the keyring's password from
        // standard input.
        FKeyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!FKeyring.waitForStarted(10000)) {
            FSkipReason = "gnome-keyring-daemon did not start";
            return;
        }
        FKeyring.write("kulcstarto-jelszo");
        // The daemon reads the password up to the end of its input, so without closing the channel
        // it would go on waiting.
        FKeyring.closeWriteChannel();
        // Ready once it owns the Secret Service's name (asking earlier would let the bus start
        // another daemon with a locked keyring).
        const bool owned = QTest::qWaitFor(
            [&] {
                // The question goes to the bus itself and asks about the name without calling its
                // owner. Each poll runs a new dbus-send, and a daemon that has already exited ends
                // the wait early instead of using up the 15 seconds.
                QProcess ask;
                ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                        "string:org.freedesktop.secrets"});
                ask.waitForFinished(5000);
                return ask.readAllStandardOutput().contains("boolean true") ||
                       FKeyring.state() == QProcess::NotRunning;
            },
            15000);
        // The wait also succeeds when the daemon exits, so its state is looked at again to tell
        // that from a name that was taken.
        if (!owned || FKeyring.state() == QProcess::NotRunning) {
            FSkipReason = "gnome-keyring-daemon did not take the Secret Service's name: " +
                          QString::fromLocal8Bit(FKeyring.readAllStandardError());
            return;
        }
        // Owning the name does not prove that the keyring is unlocked. Writing one entry does, and
        // removing it leaves the keyring empty for the first test.
        const TSecretStore::TResult probe = TKeychainStore().Write("probe@localhost", "x");
        if (!probe.Ok)
            FSkipReason = "the Secret Service does not take a password: " + probe.Error;
        else
            TKeychainStore().Remove("probe@localhost");
    }

    void cleanupTestCase() {
        // Asks the daemon to end, waits up to 5 seconds, then kills it and waits up to 2 more.
        // This happens before the members are destroyed, so the temporary home is not removed
        // under a running daemon.
        if (FKeyring.state() != QProcess::NotRunning) {
            FKeyring.terminate();
            if (!FKeyring.waitForFinished(5000))
                FKeyring.kill();
            FKeyring.waitForFinished(2000);
        }
    }

    void init() {
        // A skip in init keeps the test's body from running, so one missing service shows up as
        // skipped tests and not as failures.
        if (!FSkipReason.isEmpty())
            QSKIP(qPrintable("No Secret Service for this test: " + FSkipReason));
        FDir = new QTemporaryDir();
        // Points the program at the same folder that IniPath uses, before the session is made, so
        // the user's own adat.ini is left alone.
        OverrideApplicationDirectoryForTests(Local(FDir->path()));
        // The session owns its store. The tests look into the keyring through separate
        // TKeychainStore objects, which see the same entries because these live in the daemon.
        FSession = std::make_unique<TMailSession>(std::make_unique<TKeychainStore>());
    }

    void cleanup() {
        // Forms closed with deleteLater are still waiting here. They were opened on FSession, so
        // they must go before the next init replaces it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OverrideApplicationDirectoryForTests("");
        delete FDir;
        FDir = nullptr;
    }

    // Values load into the form; saving writes every key in place, keeps what the reader cannot
    // parse, puts the password into the keyring and nowhere into adat.ini.
    void loadAndSaveKeepsTheFileAndStoresThePassword() {
        // The input mixes a comment, a section header with no closing bracket, a foreign section
        // with spaces around the equals sign, CRLF line ends and UTF-8 bytes, so that the byte
        // comparison after saving shows up any rewriting.
        WriteWholeFile(IniPath(),
                       "; beallitasok\r\n[Levelkuldo\r\n[Levelkuldo]\r\ncim=regi@pelda.hu\r\n"
                       "nev=R\xc3\xa9gi N\xc3\xa9v\r\nhost=smtp.pelda.hu\r\nUID=gep\r\nport=2525\r\n"
                       "biztonsag=starttls\r\nfelhasznalo=bela\r\n\r\n[Masik]\r\nkulcs = ertek\r\n");
        ScriptedDialogs dialogs;
        QPointer<TMailSettingsForm> form = OpenSettings();
        QCOMPARE(form->windowTitle(), QStringLiteral("Levelezési beállítások"));
        QCOMPARE(Edit(*form, "AddressEdit")->text(), QStringLiteral("regi@pelda.hu"));
        QCOMPARE(Edit(*form, "NameEdit")->text(), QStringLiteral("Régi Név"));
        QCOMPARE(Edit(*form, "HostEdit")->text(), QStringLiteral("smtp.pelda.hu"));
        QCOMPARE(Edit(*form, "PortEdit")->text(), QStringLiteral("2525"));
        // The security boxes have "Nincs" at 0, STARTTLS at 1 and TLS at 2; starttls in the file
        // therefore gives 1.
        QCOMPARE(Control<QComboBox>(*form, "SecurityBox")->currentIndex(), 1);
        QCOMPARE(Edit(*form, "UserEdit")->text(), QStringLiteral("bela"));
        QCOMPARE(Edit(*form, "PasswordEdit")->echoMode(), QLineEdit::Password);
        QVERIFY(Edit(*form, "PasswordEdit")->text().isEmpty());
        QVERIFY(!Control<QCheckBox>(*form, "RememberBox")->isChecked());

        Retype(Edit(*form, "AddressEdit"), QStringLiteral("uj@pelda.hu"));
        Retype(Edit(*form, "HostEdit"), QStringLiteral("mail.pelda.hu"));
        ChooseMode(Control<QComboBox>(*form, "SecurityBox"), 2);
        // A port of the user's own stays when the mode changes.
        QCOMPARE(Edit(*form, "PortEdit")->text(), QStringLiteral("2525"));
        // The accented letters check that the password comes back from the keyring unchanged, not
        // just its ASCII part.
        Retype(Edit(*form, "PasswordEdit"), QStringLiteral("tit0k-őrző"));
        // The click lands 5 pixels from the left edge, on the tick mark. The middle of a check box
        // that the layout has stretched can lie outside the part that reacts.
        QTest::mouseClick(Control<QCheckBox>(*form, "RememberBox"), Qt::LeftButton, {},
                          QPoint(5, Control<QCheckBox>(*form, "RememberBox")->height() / 2));
        QVERIFY(Control<QCheckBox>(*form, "RememberBox")->isChecked());
        QTest::mouseClick(Control<QPushButton>(*form, "SaveButton"), Qt::LeftButton);
        QVERIFY(dialogs.shown.empty());
        // The window may hide, or be destroyed, some time after the click, so both count as
        // closed.
        QTRY_VERIFY(!form || !form->isVisible());

        const QByteArray saved = ReadWholeFile(IniPath());
        // The three edited values change in place: cim, host and biztonsag. No [Levelolvaso]
        // section appears, as no incoming server was given.
        QCOMPARE(saved,
                 QByteArray("; beallitasok\r\n[Levelkuldo\r\n[Levelkuldo]\r\ncim=uj@pelda.hu\r\n"
                            "nev=R\xc3\xa9gi N\xc3\xa9v\r\nhost=mail.pelda.hu\r\nUID=gep\r\nport=2525\r\n"
                            "biztonsag=tls\r\nfelhasznalo=bela\r\n\r\n[Masik]\r\nkulcs = ertek\r\n"));
        // Looks for the ASCII start of the password, so the result does not depend on how its
        // accented letters would be encoded.
        QVERIFY(!saved.contains("tit0k"));
        // The entry's name is user@host built from the saved values, so it carries the new host
        // and not smtp.pelda.hu.
        const TSecretStore::TResult stored = TKeychainStore().Read("bela@mail.pelda.hu");
        QVERIFY2(stored.Ok, qPrintable(stored.Error));
        QCOMPARE(stored.Password, QStringLiteral("tit0k-őrző"));
        QCOMPARE(FSession->Account.Outgoing.Host, std::string("mail.pelda.hu"));
        QCOMPARE(FSession->Account.Outgoing.Security, smTLS);

        // Opened again: the stored password fills the field. Unticking "Jelszó megjegyzése"
        // takes it out of the keyring.
        FSession->Passwords().ClearRun();
        // The run's memory has just been cleared, so the text in the password field can come from
        // the keyring alone.
        form = OpenSettings();
        QCOMPARE(Edit(*form, "PasswordEdit")->text(), QStringLiteral("tit0k-őrző"));
        QVERIFY(Control<QCheckBox>(*form, "RememberBox")->isChecked());
        QTest::mouseClick(Control<QCheckBox>(*form, "RememberBox"), Qt::LeftButton, {},
                          QPoint(5, Control<QCheckBox>(*form, "RememberBox")->height() / 2));
        QTest::mouseClick(Control<QPushButton>(*form, "SaveButton"), Qt::LeftButton);
        QTRY_VERIFY(!form || !form->isVisible());
        // Reading an entry that does not exist gives an empty password and an empty error: absence
        // is not reported as a failure.
        const TSecretStore::TResult removed = TKeychainStore().Read("bela@mail.pelda.hu");
        QVERIFY(removed.Password.isEmpty());
        QVERIFY(removed.Error.isEmpty());
        // Unticking the box removes the lasting copy, yet the password stays in the session's
        // memory for the rest of this run.
        QCOMPARE(FSession->Passwords().RunMemory().at("bela@mail.pelda.hu"),
                 Local(QStringLiteral("tit0k-őrző")));
        QVERIFY(!ReadWholeFile(IniPath()).contains("tit0k"));
    }

    // The port follows the chosen mode until the user types one; emptying the field hands it back.
    void portFollowsTheModeUnlessTyped_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("port");
        // The file names neither a port nor a mode, so the form starts from its defaults: no
        // encryption and port 25.
        const QByteArray plain = "[Levelkuldo]\ncim=a@b\nhost=h\n";
        // In the typed column a null string means that the port field is not touched, while ""
        // means that the user empties it.
        QTest::newRow("defaults, STARTTLS") << plain << QString() << 1 << "587";
        // The keys pass STARTTLS on the way, so the port goes from 25 to 587 and then to 465. A
        // port that the form proposed must still give way to the next proposal.
        QTest::newRow("defaults, TLS") << plain << QString() << 2 << "465";
        QTest::newRow("STARTTLS back to none")
            << QByteArray(plain + "port=587\nbiztonsag=starttls\n") << QString() << 0 << "25";
        // 2525 is no mode's usual port, so it counts as the user's. The 587 read from the file in
        // the row above belongs to STARTTLS and is replaced by 25.
        QTest::newRow("typed port kept") << plain << "2525" << 1 << "2525";
        QTest::newRow("emptied field follows") << plain << "" << 2 << "465";
    }

    void portFollowsTheModeUnlessTyped() {
        QFETCH(QByteArray, file);
        QFETCH(QString, typed);
        QFETCH(int, mode);
        QFETCH(QString, port);
        WriteWholeFile(IniPath(), file);
        ScriptedDialogs dialogs;
        QPointer<TMailSettingsForm> form = OpenSettings();
        // isNull, not isEmpty: the row with "" has to reach Retype and clear the field.
        if (!typed.isNull())
            Retype(Edit(*form, "PortEdit"), typed);
        ChooseMode(Control<QComboBox>(*form, "SecurityBox"), mode);
        QCOMPARE(Edit(*form, "PortEdit")->text(), port);
        QTest::mouseClick(Control<QPushButton>(*form, "SaveButton"), Qt::LeftButton);
        QVERIFY(dialogs.shown.empty());
        // The line breaks on both sides make the match exact; without them port=25 would also be
        // found in port=2525. They also show that a key added to a file with LF line ends gets LF.
        QVERIFY(ReadWholeFile(IniPath()).contains("\nport=" + port.toLatin1() + "\n"));
    }

    void portOutOfRangeIsNotSaved() {
        WriteWholeFile(IniPath(), "[Levelkuldo]\ncim=a@b\n");
        ScriptedDialogs dialogs;
        QPointer<TMailSettingsForm> form = OpenSettings();
        // 0 lies just below the allowed range of 1 to 65535.
        Edit(*form, "PortEdit")->setText("0");
        QTest::mouseClick(Control<QPushButton>(*form, "SaveButton"), Qt::LeftButton);
        QCOMPARE(dialogs.Texts(ScriptedDialogs::Kind::Message),
                 QStringList{QStringLiteral("A port 1 és 65535 közötti szám legyen.")});
        // A refused save leaves the window open with the user's input and does not touch the file.
        QVERIFY(form && form->isVisible());
        QCOMPARE(ReadWholeFile(IniPath()), QByteArray("[Levelkuldo]\ncim=a@b\n"));
        // The refused form is still open, so the test destroys it here rather than leave it for
        // the next one.
        delete form;
    }

    // The incoming account loads from its own section; its password is not the sender's even
    // for the same user and server; saving writes its section only and keeps the sender's bytes.
    void incomingAccountLoadsAndSavesApart() {
        // This section already holds the sender's keys, the empty ones too, with port 587 for
        // STARTTLS. Saving has nothing to add or change in it, so it can be compared byte for
        // byte.
        const QByteArray sender =
            "[Levelkuldo]\r\ncim=bela@pelda.hu\r\nnev=\r\nhost=mail.pelda.hu\r\nUID=\r\n"
            "port=587\r\nbiztonsag=starttls\r\nfelhasznalo=bela\r\n";
        // No port is given here, so the 110 expected below is worked out from POP3 with STARTTLS.
        WriteWholeFile(IniPath(), sender + "[Levelolvaso]\r\nprotokoll=pop3\r\nhost=mail.pelda.hu\r\n"
                                           "biztonsag=starttls\r\nfelhasznalo=bela\r\n");
        // Stored under the sender's name for the same user and server as the incoming account,
        // which would expose a mix-up between the two.
        QVERIFY(TKeychainStore().Write("bela@mail.pelda.hu", "kuldo-jelszo").Ok);
        ScriptedDialogs dialogs;
        QPointer<TMailSettingsForm> form = OpenSettings();
        auto* protocol = Control<QComboBox>(*form, "ProtocolBox");
        auto* security = Control<QComboBox>(*form, "IncomingSecurityBox");
        QCOMPARE(protocol->currentText(), QStringLiteral("POP3"));
        QCOMPARE(Edit(*form, "IncomingHostEdit")->text(), QStringLiteral("mail.pelda.hu"));
        QCOMPARE(Edit(*form, "IncomingPortEdit")->text(), QStringLiteral("110"));
        QCOMPARE(security->currentText(), QStringLiteral("STARTTLS"));
        QCOMPARE(Edit(*form, "IncomingUserEdit")->text(), QStringLiteral("bela"));
        QCOMPARE(Edit(*form, "PasswordEdit")->text(), QStringLiteral("kuldo-jelszo"));
        QCOMPARE(Edit(*form, "IncomingPasswordEdit")->echoMode(), QLineEdit::Password);
        QVERIFY(Edit(*form, "IncomingPasswordEdit")->text().isEmpty());
        QVERIFY(!Control<QCheckBox>(*form, "IncomingRememberBox")->isChecked());
        QVERIFY(Control<QCheckBox>(*form, "SaveSentBox")->isChecked());
        // POP3 keeps no Sent folder.
        QVERIFY(!Control<QCheckBox>(*form, "SaveSentBox")->isEnabled());

        // POP3 is row 1 and IMAP row 0. The port then moves from 110 to 143 for IMAP with
        // STARTTLS, and to 993 once TLS is chosen.
        ChooseMode(protocol, 0);
        QCOMPARE(Edit(*form, "IncomingPortEdit")->text(), QStringLiteral("143"));
        QVERIFY(Control<QCheckBox>(*form, "SaveSentBox")->isEnabled());
        ChooseMode(security, 2);
        QCOMPARE(Edit(*form, "IncomingPortEdit")->text(), QStringLiteral("993"));
        Retype(Edit(*form, "IncomingPasswordEdit"), QStringLiteral("olvaso-őrző"));
        Control<QCheckBox>(*form, "IncomingRememberBox")->setFocus();
        QTest::keyClick(Control<QCheckBox>(*form, "IncomingRememberBox"), Qt::Key_Space);
        Control<QCheckBox>(*form, "SaveSentBox")->setFocus();
        // Space unticks the box, which gives elkuldott_mentese=nem. It works because IMAP was
        // chosen first; under POP3 the box is disabled and takes no keys.
        QTest::keyClick(Control<QCheckBox>(*form, "SaveSentBox"), Qt::Key_Space);
        QTest::mouseClick(Control<QPushButton>(*form, "SaveButton"), Qt::LeftButton);
        QVERIFY2(dialogs.shown.empty(), qPrintable(dialogs.Texts(ScriptedDialogs::Kind::Message).join("; ")));
        QTRY_VERIFY(!form || !form->isVisible());

        const QByteArray saved = ReadWholeFile(IniPath());
        QVERIFY2(saved.startsWith(sender), saved.constData());
        // Keys already in the section keep their places with new values, and the two missing ones
        // are added at its end.
        QCOMPARE(saved.mid(sender.size()),
                 QByteArray("[Levelolvaso]\r\nprotokoll=imap\r\nhost=mail.pelda.hu\r\nbiztonsag=tls\r\n"
                            "felhasznalo=bela\r\nport=993\r\nelkuldott_mentese=nem\r\n"));
        QVERIFY(!saved.contains("olvaso-"));
        // An incoming password's entry starts with the protocol, which keeps it apart from the
        // sender's bare user@host. The POP3 name stays empty, since IMAP was chosen by the time of
        // saving.
        QCOMPARE(TKeychainStore().Read("imap:bela@mail.pelda.hu").Password, QStringLiteral("olvaso-őrző"));
        QCOMPARE(TKeychainStore().Read("bela@mail.pelda.hu").Password, QStringLiteral("kuldo-jelszo"));
        QVERIFY(TKeychainStore().Read("pop3:bela@mail.pelda.hu").Password.isEmpty());
        const TIncomingAccount& incoming = FSession->Account.Incoming;
        QCOMPARE(incoming.Protocol, TIncomingProtocol::Imap);
        QCOMPARE(incoming.Server.Port, 993);
        QCOMPARE(incoming.Server.Security, smTLS);
        QVERIFY(!incoming.SaveSent);
        // The keyring lasts for the whole run, so entries left here could fill the password fields
        // of later tests.
        TKeychainStore().Remove("imap:bela@mail.pelda.hu");
        TKeychainStore().Remove("bela@mail.pelda.hu");
    }

    // The incoming port follows the protocol and the mode until the user types one.
    void incomingPortFollowsProtocolAndMode_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("port");
        QTest::newRow("IMAP, TLS") << 0 << 2 << QString() << "993";
        QTest::newRow("IMAP, STARTTLS") << 0 << 1 << QString() << "143";
        QTest::newRow("POP3, TLS") << 1 << 2 << QString() << "995";
        QTest::newRow("POP3, STARTTLS") << 1 << 1 << QString() << "110";
        // 10995 is not a usual port of either protocol, so it survives the change to POP3 and
        // STARTTLS.
        QTest::newRow("typed port kept") << 1 << 1 << "10995"
                                         << "10995";
        // TLS is already chosen in a new account, so it is the step to POP3 that fills the emptied
        // field with 995.
        QTest::newRow("emptied field follows") << 1 << 2 << ""
                                               << "995";
    }
    void incomingPortFollowsProtocolAndMode() {
        QFETCH(int, protocol);
        QFETCH(int, mode);
        QFETCH(QString, typed);
        QFETCH(QString, port);
        WriteWholeFile(IniPath(), "[Levelkuldo]\ncim=a@b\n");
        ScriptedDialogs dialogs;
        QPointer<TMailSettingsForm> form = OpenSettings();
        // A new account: IMAP over TLS.
        QCOMPARE(Edit(*form, "IncomingPortEdit")->text(), QStringLiteral("993"));
        if (!typed.isNull())
            Retype(Edit(*form, "IncomingPortEdit"), typed);
        // The IMAP rows go by the other protocol first, so that each step proposes a port.
        ChooseMode(Control<QComboBox>(*form, "ProtocolBox"), protocol == 0 ? 1 : protocol);
        // For "IMAP, STARTTLS" the port goes 993, 995 with POP3, 993 back on IMAP, then 143 with
        // the mode. In the POP3 rows the box is already there and this call sends no key.
        ChooseMode(Control<QComboBox>(*form, "ProtocolBox"), protocol);
        ChooseMode(Control<QComboBox>(*form, "IncomingSecurityBox"), mode);
        QCOMPARE(Edit(*form, "IncomingPortEdit")->text(), port);
        delete form;
    }

    // "Nincs" for the incoming server is refused at the save unless the server is this machine;
    // with no incoming server nothing is checked and no section is written.
    void plainIncomingRefusedUnlessLocal_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("saved");
        QTest::newRow("remote server") << "imap.pelda.hu" << false;
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("no incoming server") << "" << true;
    }
    void plainIncomingRefusedUnlessLocal() {
        QFETCH(QString, host);
        QFETCH(bool, saved);
        const QByteArray file = "[Levelkuldo]\ncim=a@b\n";
        WriteWholeFile(IniPath(), file);
        ScriptedDialogs dialogs;
        QPointer<TMailSettingsForm> form = OpenSettings();
        Retype(Edit(*form, "IncomingHostEdit"), host);
        // A new account starts on TLS, so the keys go down through STARTTLS to "Nincs".
        ChooseMode(Control<QComboBox>(*form, "IncomingSecurityBox"), 0);
        QTest::mouseClick(Control<QPushButton>(*form, "SaveButton"), Qt::LeftButton);
        if (saved) {
            QVERIFY(dialogs.shown.empty());
            QCOMPARE(ReadWholeFile(IniPath()).contains("[Levelolvaso]"), !host.isEmpty());
            // The file is read back with "-" as the default, which tells a key that is missing
            // from one that is there but empty.
            const TIniFile ini(Local(IniPath()));
            QCOMPARE(QString::fromStdString(ini.ReadString("Levelolvaso", "host", "-")),
                     host.isEmpty() ? "-" : host);
            QCOMPARE(ini.ReadString("Levelolvaso", "biztonsag", "-"),
                     std::string(host.isEmpty() ? "-" : "nincs"));
            // Unencrypted IMAP has the same port as STARTTLS, 143. With no server the key is
            // absent and the default comes back.
            QCOMPARE(ini.ReadString("Levelolvaso", "port", "-"), std::string(host.isEmpty() ? "-" : "143"));
            QTRY_VERIFY(!form || !form->isVisible());
            return;
        }
        QCOMPARE(
            dialogs.Texts(ScriptedDialogs::Kind::Message),
            QStringList{QStringLiteral("A leveleket csak titkosított kapcsolaton lehet olvasni: válasszon "
                                       "STARTTLS vagy TLS biztonságot a bejövő levelek kiszolgálójához.")});
        QVERIFY(form && form->isVisible());
        // The focus goes to the field that the message asks the user to change.
        QCOMPARE(QApplication::focusWidget(), Control<QComboBox>(*form, "IncomingSecurityBox"));
        QCOMPARE(ReadWholeFile(IniPath()), file);
        // The session's account keeps its old values when the save is refused, although the form
        // already shows the new host.
        QVERIFY(FSession->Account.Incoming.Server.Host.empty());
        delete form;
    }

    // Every field of the window is reached by its Alt letter, the letters are not shared, and Tab
    // goes through the incoming account in screen order.
    void incomingFieldsByKeys() {
        WriteWholeFile(IniPath(), "[Levelkuldo]\ncim=a@b\n");
        ScriptedDialogs dialogs;
        QPointer<TMailSettingsForm> form = OpenSettings();
        form->activateWindow();
        // Alt letters and the application's focus widget work in the active window, so the key
        // presses must wait for it.
        QVERIFY(QTest::qWaitForWindowActive(form));
        QStringList letters;
        // Goes through whatever has a text property, such as labels and buttons, and takes the
        // letter after the ampersand. Line edits are left out because their text is content. An
        // ampersand at the very end has no letter and is passed over.
        for (const QObject* o : form->findChildren<QObject*>()) {
            const QVariant text = o->property("text");
            const QString t = text.toString();
            const qsizetype amp = t.indexOf(u'&');
            if (text.isValid() && amp >= 0 && amp + 1 < t.size() && !o->inherits("QLineEdit"))
                letters << t.mid(amp + 1, 1).toLower();
        }
        // A set drops duplicates, so the sizes differ as soon as two texts share a letter: a, b, a
        // would give 2 against 3.
        QCOMPARE(QSet<QString>(letters.begin(), letters.end()).size(), letters.size());

        const QList<QPair<Qt::Key, QString>> fields = {
            {Qt::Key_T, "ProtocolBox"},         {Qt::Key_I, "IncomingHostEdit"},
            {Qt::Key_R, "IncomingPortEdit"},    {Qt::Key_Z, "IncomingSecurityBox"},
            {Qt::Key_V, "IncomingUserEdit"},    {Qt::Key_L, "IncomingPasswordEdit"},
            {Qt::Key_Y, "IncomingRememberBox"}, {Qt::Key_D, "SaveSentBox"}};
        for (const auto& [key, name] : fields) {
            // The key is sent to whatever has the focus at that moment, so each letter is tried
            // from the field that the one before it reached.
            QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget()->objectName(), name);
        }
        // Alt on a check box's letter toggles it as well.
        QTRY_VERIFY(!Control<QCheckBox>(*form, "SaveSentBox")->isChecked());
        // Both boxes change after a short delay, as Qt animates a click made by shortcut, hence
        // the retrying checks. This one starts unticked and SaveSentBox starts ticked.
        QTRY_VERIFY(Control<QCheckBox>(*form, "IncomingRememberBox")->isChecked());

        Edit(*form, "UserIDEdit")->setFocus();
        QStringList order;
        // Nine steps cover the eight incoming fields and the save button. SaveSentBox is among
        // them because the account is IMAP; Tab would skip it if it were disabled.
        for (int i = 0; i < 9; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"ProtocolBox", "IncomingHostEdit", "IncomingPortEdit",
                                     "IncomingSecurityBox", "IncomingUserEdit", "IncomingPasswordEdit",
                                     "IncomingRememberBox", "SaveSentBox", "SaveButton"}));
        delete form;
    }

    // "Beállítások..." in the composer: what the form saves applies to that composer at once.
    void composerSettingsButtonAppliesTheSavedValues() {
        WriteWholeFile(IniPath(), "[Levelkuldo]\ncim=felado@pelda.hu\nhost=smtp.pelda.hu\n");
        ScriptedDialogs dialogs;
        QPointer<TForm2> composer = new TForm2(*FSession);
        composer->show();
        // The file gives no port, so the composer starts with 25. The 587 seen later can therefore
        // come from the settings form alone.
        QCOMPARE(composer->ZenkSMTP1->Port, std::int32_t(25));
        QTest::mouseClick(Control<QToolButton>(*composer, "SettingsButton"), Qt::LeftButton);
        // The settings form is a child of the composer, and the click returns while it is still
        // open, so the test can find it and work on it.
        QPointer<TMailSettingsForm> form = composer->findChild<TMailSettingsForm*>();
        QVERIFY(form && form->isVisible());
        ChooseMode(Control<QComboBox>(*form, "SecurityBox"), 1);
        Retype(Edit(*form, "UserEdit"), "bela");
        QTest::mouseClick(Control<QPushButton>(*form, "SaveButton"), Qt::LeftButton);
        QVERIFY(dialogs.shown.empty());
        // The open composer's own SMTP object is checked, without making a new one. The host was
        // not edited and must come through unchanged.
        QCOMPARE(composer->ZenkSMTP1->Port, std::int32_t(587));
        QCOMPARE(composer->ZenkSMTP1->Security, smStartTLS);
        QCOMPARE(composer->ZenkSMTP1->UserName, std::string("bela"));
        QCOMPARE(composer->ZenkSMTP1->Host, std::string("smtp.pelda.hu"));
        delete composer;
    }

    // With a user name and nothing stored, the first send of the run asks for the password
    // (masked, preset with the user name); later sends of the run use what was typed.
    void composerAsksForThePasswordOncePerRun() {
        ScriptedSmtpPeer peer({"250 2.0.0 Accepted"});
        // The composer is pointed at the scripted peer on this machine, on the port that the peer
        // was given.
        WriteWholeFile(IniPath(), "[Levelkuldo]\ncim=felado@pelda.hu\nhost=127.0.0.1\nUID=gep\n"
                                  "port=" +
                                      QByteArray::number(peer.Port()) + "\nfelhasznalo=bela\n");
        ScriptedDialogs dialogs;
        // A new composer is made for each send over the same session, so a password can pass from
        // one send to the next through the session only.
        auto send = [&] {
            QPointer<TForm2> composer = new TForm2(*FSession);
            composer->show();
            QCOMPARE(composer->ZenkSMTP1->UserName, std::string("bela"));
            QCOMPARE(composer->ZenkSMTP1->Port, std::int32_t(peer.Port()));
            QTest::keyClicks(Control<QLineEdit>(*composer, "Edit2"), "to@pelda.hu");
            QTest::mouseClick(Control<QToolButton>(*composer, "SpeedButton1"), Qt::LeftButton);
            // When the click returns the send must be over, or the composer already gone; deleting
            // a null QPointer does nothing.
            QVERIFY(!composer || !composer->Sending());
            delete composer;
        };
        // The answer is prepared before sending because the question comes up inside the click on
        // the send button.
        dialogs.AnswerLogin("bela", QStringLiteral("gépelt-jelszó"));
        send();
        // Other dialogs may follow the login question, so the count has no upper limit, but the
        // question must be the first.
        QCOMPARE(dialogs.shown.size() >= 1, true);
        QCOMPARE(dialogs.shown[0].kind, ScriptedDialogs::Kind::Login);
        QCOMPARE(dialogs.shown[0].value, QStringLiteral("bela"));
        QVERIFY2(dialogs.shown[0].text.contains("127.0.0.1"), qPrintable(dialogs.shown[0].text));
        // The run's memory uses the same user@host name as the keyring; the port is not part of
        // it.
        QCOMPARE(FSession->Passwords().RunMemory().at("bela@127.0.0.1"),
                 Local(QStringLiteral("gépelt-jelszó")));
        QVERIFY(!ReadWholeFile(IniPath()).contains("jelsz"));
        // A password typed into the question is kept for the run and does not reach the keyring.
        QVERIFY(TKeychainStore().Read("bela@127.0.0.1").Password.isEmpty());

        // The list keeps growing across sends, so the check starts at the first dialog of the
        // second one.
        const size_t shownBefore = dialogs.shown.size();
        send();
        for (size_t i = shownBefore; i < dialogs.shown.size(); ++i)
            QVERIFY(dialogs.shown[i].kind != ScriptedDialogs::Kind::Login);

        // Cancelling the question sends nothing.
        FSession->Passwords().ClearRun();
        // Counts the peer's connections so far. An equal count after the cancelled send shows that
        // the question comes before connecting.
        const int sessions = peer.sessions.size();
        dialogs.AnswerText(std::nullopt);
        send();
        // The login question is the last dialog, so cancelling it brings up no error message.
        QCOMPARE(dialogs.shown.back().kind, ScriptedDialogs::Kind::Login);
        QCOMPARE(peer.sessions.size(), sessions);
    }
};

// Runs itself again inside a private D-Bus session, so that no test touches the user's keyring.
int main(int argc, char** argv) {
    if (qgetenv(kPrivateBusMark).isEmpty()) {
        // Set before exec so that the restarted program finds it and does not restart itself
        // again.
        setenv(kPrivateBusMark, "1", 1);
        // The program's own arguments are passed on unchanged. The "--" keeps dbus-run-session
        // from reading them as its options, and execvp needs the null pointer at the end.
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        // execvp returns only on failure. With "0" the program goes on in the present session, and
        // initTestCase then has the tests skipped.
        setenv(kPrivateBusMark, "0", 1);
    }
    return RunTests<TestMailSecrets>(argc, argv);
}

#include "TestMailSecrets.moc"

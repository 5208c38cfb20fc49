// The composer's rules without its window: the sender settings, the charset choice and the
// send routine that the composer and the command-line sender share, against peers on 127.0.0.1.

#include "MailTestSupport.h"

#include "../smtp/MailServerProcess.h"

#include "common/ScriptedDialogs.h"
#include "common/TestMain.h"
#include "mail/MailAccount.h"
#include "mail/MailAddress.h"
#include "mail/MailSession.h"
#include "mail/SendFailures.h"
#include "mail/SendMail.h"
#include "mail/SenderSettings.h"
#include "platform/core/IniFile.h"
#include "platform/core/SysUtils.h"
#include "smtp/Zenksmtp.h"

#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <functional>
#include <optional>

namespace {
// Settings and message texts are std::string in the local 8-bit encoding. The checks turn them
// back with fromLocal8Bit, so expected values with accents have to pass through here rather than
// through toStdString, which gives UTF-8.
std::string Local(const QString& S) {
    return S.toLocal8Bit().toStdString();
}

// An exception_ptr can only be looked into by throwing it again. No failure gives a null QString,
// which compares equal to the "" in the data rows. The trim takes off a line end left on a server
// reply, so "554 Refused" compares without it.
QString FailureText(const std::exception_ptr& Failure) {
    if (!Failure)
        return QString();
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what()).trimmed();
    }
}

// Gives the step as a word, so that a failed comparison prints "connect" instead of a number.
QString StepName(TSendStep Step) {
    switch (Step) {
    case TSendStep::None:
        return "none";
    case TSendStep::Connect:
        return "connect";
    case TSendStep::Deliver:
        return "deliver";
    case TSendStep::Disconnect:
        return "disconnect";
    }
    // Reached only by a value outside the four enumerators. The switch has no default, so a
    // compiler that checks switches can point out an enumerator added later.
    return "?";
}

// Puts a login into one comparable text: TLoginAnswer{"eva", "x"} gives "eva:x", and no login
// gives "none". One comparison thus covers the presence, the name and the password.
QString Local8(const std::optional<TLoginAnswer>& Login) {
    if (!Login)
        return "none";
    return QString::fromLocal8Bit(Login->UserName) + ":" + QString::fromLocal8Bit(Login->Password);
}

// A secret store in memory that counts its reads and can refuse writes.
class FakeStore : public TSecretStore {
public:
    QHash<QString, QString> entries;
    int reads = 0;
    bool failWrites = false;
    // An account without an entry is still a successful read with an empty password, so the
    // password source has to treat an empty answer as nothing stored. The counter lets a test tell
    // a value taken from the run's memory from one read again here.
    TResult Read(const QString& Account) override {
        ++reads;
        return TResult{true, entries.value(Account), QString()};
    }
    TResult Write(const QString& Account, const QString& Password) override {
        // The refusal leaves the entries as they were. Its text "locked" is what Save is expected
        // to hand back to its caller.
        if (failWrites)
            return TResult{false, QString(), QStringLiteral("locked")};
        entries[Account] = Password;
        return TResult{true, QString(), QString()};
    }
    TResult Remove(const QString& Account) override {
        entries.remove(Account);
        return TResult{true, QString(), QString()};
    }
};

// Sends Smtp's message to a server made for the case; CaDir holds the private CA of the run.
using TProduce = std::function<TSendOutcome(TZenkSMTP& Smtp, const QString& CaDir)>;

// A scripted peer, set up by Setup, whose ends of data are answered by DataReplies.
TProduce Scripted(std::function<void(ScriptedSmtpPeer&)> Setup, QStringList DataReplies = {"250 Ok"}) {
    // Setup and DataReplies are captured by value because the row's function runs long after the
    // data function that built it has returned. The peer lives on the stack of the call, so it is
    // there until SendMail has returned and is gone before the outcome is checked.
    return [Setup, DataReplies](TZenkSMTP& Smtp, const QString&) {
        ScriptedSmtpPeer peer(DataReplies);
        Setup(peer);
        Smtp.Port = peer.Port();
        return SendMail(Smtp);
    };
}

// The real mail server (aiosmtpd) with TLS as Tls says, its certificate Cert; the client asks for
// STARTTLS unless told otherwise, trusts the run's CA when Trusted, and logs in as anna/rossz when
// the server wants a login.
TProduce Served(const QString& Tls, const QString& Cert, const QStringList& More, bool Trusted = true,
                std::optional<TSecurityMode> Security = std::nullopt) {
    // Everything is copied into the closure for the same reason as in Scripted: the references
    // passed to Served are dead by the time the row runs.
    return [=](TZenkSMTP& Smtp, const QString& CaDir) {
        // Declared before the server so that it is destroyed after it; the other way round, the
        // directory would vanish under a server that is still running.
        QTemporaryDir dir;
        QStringList args{"serve", "--dir", dir.path(), "--tls", Tls};
        // Without TLS no certificate is named on the command line, so rows with Tls "none" may
        // pass an empty Cert.
        if (Tls != "none")
            args << "--cert" << CaDir + "/" + Cert + ".pem"
                 << "--key" << CaDir + "/" + Cert + ".key";
        mailsendtest::Server server(args + More);
        // A QVERIFY would not do here, since it leaves with a plain return and this function has
        // to return an outcome. The warning puts the server's own error output into the log next
        // to the comparison that then fails.
        if (server.Port == 0)
            qWarning("no mail server: %s", server.Errors().constData());
        Smtp.Port = server.Port;
        // Replaces the short limit set by sendFailureAdvice, which is meant for peers that stay
        // silent on purpose. A separate server process and a TLS handshake need more time.
        Smtp.TimeOut = 10000;
        // Without an explicit Security the mode follows Tls: "implicit" gives smTLS and everything
        // else gives smStartTLS, "none" included. That last pairing is how the row "STARTTLS not
        // offered" gets a client that asks for what the server lacks.
        Smtp.Security = Security.value_or(Tls == "implicit" ? smTLS : smStartTLS);
        if (Trusted)
            Smtp.CAFile = (CaDir + "/ca.pem").toStdString();
        // The password is wrong on purpose: the row starts the server with anna:titok and the
        // client offers anna/rossz. A row that needs a successful login cannot be built with this
        // function as it is.
        if (More.contains("--auth")) {
            Smtp.UserName = "anna";
            Smtp.Password = "rossz";
        }
        // One line of 2000 characters is enough to go over the limit of 1000 that the row gives
        // the server.
        if (More.contains("--size"))
            Smtp.PostMessage().Body().Add(std::string(2000, 'x'));
        return SendMail(Smtp);
    };
}

// Fills in everything a plain ASCII message needs to be sent. Callers change single fields
// afterwards, such as the port or the time limit, so this has to run before those changes and not
// after them.
void Address(TZenkSMTP& Smtp, quint16 Port) {
    Smtp.Host = "127.0.0.1";
    Smtp.Port = Port;
    Smtp.TimeOut = 20000;
    Smtp.UserID = "tester";
    Smtp.PostMessage().FromAddress = "felado@pelda.hu";
    Smtp.PostMessage().ToAddress().Add("cimzett@pelda.hu");
    Smtp.PostMessage().Subject = "Teszt";
    Smtp.PostMessage().Body().Add("egy sor");
}
} // namespace

// Lets a TProduce travel through QTest::addColumn and QFETCH. The macro specialises a Qt template,
// so it has to stand at global scope, outside the unnamed namespace, and ahead of the first use of
// the type as a column.
Q_DECLARE_METATYPE(TProduce)

class TestMailRules : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    // Filled once by initTestCase with ca.pem and the certificate and key pairs that Served names,
    // then only read, so the rows can share it.
    QTemporaryDir FCa;
    // A new run's mail session for each test, on the test's own settings file.
    std::unique_ptr<TMailSession> FSession;
    // One path for the whole run. Tests may write to it freely because init removes the file
    // before each of them.
    QString IniPath() const { return FDir.filePath("adat.ini"); }

private slots:
    // Runs once before the other tests. When it fails, Qt Test skips them all, so a missing Python
    // or a failed script shows up here and not as a row of puzzling TLS errors.
    void initTestCase() {
        QProcess make;
        make.start(mailsendtest::Python, {mailsendtest::Script(), "makeca", "--dir", FCa.path()});
        // Also false when the process could not be started at all, so that case needs no check of
        // its own. The limit is a minute because making keys can be slow on a busy machine.
        QVERIFY(make.waitForFinished(60000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
    }

    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the settings or the passwords of the one before. The old file goes first, so the new
    // session cannot meet it.
    void init() {
        // Removes a plain file only. A test that puts a directory at this path has to clear it
        // away itself, as unwritableSettingsFile does.
        QFile::remove(IniPath());
        FSession = std::make_unique<TMailSession>(nullptr, Local(IniPath()));
    }

    // ---- addresses ----

    void oneAddressPerEntry_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("address"); // empty: refused
        QTest::newRow("plain") << QByteArray("anna@example.org") << QByteArray("anna@example.org");
        QTest::newRow("blanks around") << QByteArray("  anna@example.org ") << QByteArray("anna@example.org");
        // The display name is dropped and only the part between the brackets comes back.
        QTest::newRow("with a name") << QByteArray("Kiss Anna <anna@example.org>")
                                     << QByteArray("anna@example.org");
        QTest::newRow("plus and dots")
            << QByteArray("a.b+c@mail.example.org") << QByteArray("a.b+c@mail.example.org");
        QTest::newRow("UTF-8") << QByteArray("árvíz@példa.hu") << QByteArray("árvíz@példa.hu");
        // Set into RCPT TO:<...>, this text would close the bracket early and add a parameter to
        // the command. It therefore has to be refused as a whole and not cut at the bracket.
        QTest::newRow("ESMTP parameter") << QByteArray("d@example.org> NOTIFY=NEVER") << QByteArray();
        QTest::newRow("parameter after the name form")
            << QByteArray("D <d@example.org> NOTIFY=NEVER") << QByteArray();
        QTest::newRow("two, comma") << QByteArray("c@example.org, e@example.org") << QByteArray();
        QTest::newRow("two, semicolon") << QByteArray("c@example.org;e@example.org") << QByteArray();
        QTest::newRow("two in brackets") << QByteArray("<c@example.org> <e@example.org>") << QByteArray();
        QTest::newRow("space inside") << QByteArray("c d@example.org") << QByteArray();
        // In an SMTP session the line break would end the command, and the rest would be read as a
        // second recipient command.
        QTest::newRow("line break") << QByteArray("c@example.org\r\nRCPT TO:<x@y>") << QByteArray();
        QTest::newRow("tab inside") << QByteArray("c@exam\tple.org") << QByteArray();
        QTest::newRow("no at") << QByteArray("example.org") << QByteArray();
        QTest::newRow("two at") << QByteArray("a@b@example.org") << QByteArray();
        QTest::newRow("empty local part") << QByteArray("@example.org") << QByteArray();
        QTest::newRow("empty domain") << QByteArray("a@") << QByteArray();
        QTest::newRow("double dot") << QByteArray("a..b@example.org") << QByteArray();
        QTest::newRow("empty brackets") << QByteArray("Anna <>") << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
        // Shown reversed, "gro.elpmaxe@ssob" reads as boss@example.org.
        QTest::newRow("right-to-left override") << QByteArray("\xE2\x80\xAEgro.elpmaxe@ssob") << QByteArray();
        // The address in the brackets is sound by itself; the entry is refused for the mark in the
        // name, so the check has to cover the whole entry and not just the extracted address.
        QTest::newRow("direction mark in the name")
            << QByteArray("Boss \xE2\x80\x8F<x@example.org>") << QByteArray();
        // The mark is written as bytes in the middle of "example". A hex escape in C++ runs on
        // over every hex digit that follows, so it matters that the next letter is "m" and not one
        // from a to f.
        QTest::newRow("isolate in the domain") << QByteArray("a@exa\xE2\x81\xA6mple.org") << QByteArray();
        QTest::newRow("Arabic letter mark") << QByteArray("a\xD8\x9C@example.org") << QByteArray();
        // mailsend's help offers only the forms above.
        QTest::newRow("prefix form") << QByteArray("x:anna@example.org") << QByteArray();
    }
    void oneAddressPerEntry() {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, address);
        const std::optional<std::string> got = MailAddressOf(entry.toStdString());
        // An empty expected address stands for a refusal. Comparing has_value first means that an
        // entry accepted with an empty address fails as well, instead of passing as equal.
        QCOMPARE(got.has_value(), !address.isEmpty());
        if (got)
            QCOMPARE(QByteArray::fromStdString(*got), address);
    }

    // ---- sender settings ----

    void readTakesTheLoadingPathOnlyWithAnAddress_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("no file") << QByteArray() << false << QStringList{"", "", "", ""};
        // The name N is in the file, yet the expected values are all empty: without an address
        // nothing is taken over and the account stays as it was.
        QTest::newRow("empty cim") << QByteArray("[Levelkuldo]\r\ncim=\r\nnev=N\r\n") << false
                                   << QStringList{"", "", "", ""};
        QTest::newRow("cim only") << QByteArray("[Levelkuldo]\r\ncim=a@b\r\n") << true
                                  << QStringList{"a@b", "", "", ""};
        QTest::newRow("all four") << QByteArray("[Levelkuldo]\r\ncim=a@b\r\nnev=Név\r\nhost=h\r\nUID=u\r\n")
                                  << true << QStringList{"a@b", "Név", "h", "u"};
        // The key is right but stands in another section, so it must not count as the sender's
        // address.
        QTest::newRow("other section")
            << QByteArray("[Masik]\r\ncim=a@b\r\n") << false << QStringList{"", "", "", ""};
    }
    void readTakesTheLoadingPathOnlyWithAnAddress() {
        QFETCH(QByteArray, file);
        QFETCH(bool, read);
        QFETCH(QStringList, values);
        // Null and empty are different here. The row "no file" passes QByteArray(), so nothing is
        // written and the reader meets a missing file; a QByteArray("") would create an empty one.
        if (!file.isNull())
            WriteWholeFile(IniPath(), file);
        TMailAccount account;
        QCOMPARE(ReadSenderKeys(TIniFile(Local(IniPath())), account), read);
        // The extra parentheses keep the macro from taking the commas inside the braces for
        // argument separators.
        QCOMPARE((QStringList{QString::fromLocal8Bit(account.Identity.SenderAddress),
                              QString::fromLocal8Bit(account.Identity.SenderName),
                              QString::fromLocal8Bit(account.Outgoing.Host),
                              QString::fromLocal8Bit(account.Identity.SenderUserID)}),
                 values);
    }

    // A missing address: the message, four boxes preset with what the run had, Cancel keeping
    // a value, a typed text cut at 255 characters, the four keys written in order.
    void askingPathAsksPresetsAndWrites() {
        ScriptedDialogs dialogs;
        FSession->Account.Identity.SenderName = Local("Régi Név");
        FSession->Account.Outgoing.Host = "old.host";
        dialogs.AnswerText(QString(" a@b.hu "));
        // nullopt stands for Cancel and an empty QString for an emptied box that was accepted.
        // Here Cancel has to leave the preset name "Régi Név" in place.
        dialogs.AnswerText(std::nullopt);
        // 300 characters go in and 255 are expected, both in the account and on the host= line of
        // the file.
        dialogs.AnswerText(QString(300, u'h'));
        dialogs.AnswerText(QString());
        LoadOrAskSenderDetails(*FSession);

        // One message and four input boxes. This check comes before the indexing below, because a
        // failed QCOMPARE leaves the test and so keeps the indexes 0 to 4 in range.
        QCOMPARE(dialogs.shown.size(), size_t(5));
        QCOMPARE(dialogs.shown[0].kind, ScriptedDialogs::Kind::Message);
        QCOMPARE(dialogs.shown[0].text,
                 QStringLiteral("Meg kell adnia néhány adatot a levélküldő elindításához!"));
        const QStringList prompts = {QStringLiteral("Az ön e-mail címe:"), QStringLiteral("Az ön neve:"),
                                     QStringLiteral("A szerver host-ja:"),
                                     QStringLiteral("Az ön azonosítója (User ID):")};
        const QStringList presets = {"", QStringLiteral("Régi Név"), "old.host", ""};
        for (int i = 0; i < 4; ++i) {
            // The message is entry 0, so prompt i belongs to box i + 1.
            const ScriptedDialogs::Shown& box = dialogs.shown[size_t(i) + 1];
            QCOMPARE(box.kind, ScriptedDialogs::Kind::Input);
            QCOMPARE(box.caption, QStringLiteral("Adat felvétel:"));
            QCOMPARE(box.text, prompts[i]);
            QCOMPARE(box.value, presets[i]);
        }
        QCOMPARE(FSession->Account.Identity.SenderAddress, std::string(" a@b.hu "));
        QCOMPARE(FSession->Account.Identity.SenderName, Local("Régi Név"));
        QCOMPARE(FSession->Account.Outgoing.Host, std::string(255, 'h'));
        QCOMPARE(FSession->Account.Identity.SenderUserID, std::string());
        // The INI layer trims blanks around values; the four keys come in order.
        QList<QByteArray> lines;
        // Splitting at the line feed and trimming takes off a carriage return, and blank lines are
        // passed over. The comparison thus rests on the keys and their order, not on the kind of
        // line end.
        for (const QByteArray& l : ReadWholeFile(IniPath()).split('\n'))
            if (!l.trimmed().isEmpty())
                lines << l.trimmed();
        QCOMPARE(lines, (QList<QByteArray>{"[Levelkuldo]", "cim=a@b.hu",
                                           "nev=" + QStringLiteral("Régi Név").toLocal8Bit(),
                                           "host=" + QByteArray(255, 'h'), "UID="}));
    }

    void loadingPathAsksNothing() {
        ScriptedDialogs dialogs;
        const QByteArray file = "[Levelkuldo]\r\ncim=a@b\r\nnev=N\r\nhost=h\r\nUID=u\r\n";
        // The file has all four keys and CRLF line ends. Comparing it byte for byte afterwards
        // shows that the loading path does not write it back, not even with the same values.
        WriteWholeFile(IniPath(), file);
        LoadOrAskSenderDetails(*FSession);
        QVERIFY(dialogs.shown.empty());
        QCOMPARE(ReadWholeFile(IniPath()), file);
        TZenkSMTP smtp;
        FSession->Account.HandTo(smtp);
        QCOMPARE(smtp.PostMessage().FromAddress, std::string("a@b"));
        // The single address in the settings serves both as the sender and as the reply address.
        QCOMPARE(smtp.PostMessage().ReplyTo, std::string("a@b"));
        QCOMPARE(smtp.PostMessage().FromName, std::string("N"));
        QCOMPARE(smtp.Host, std::string("h"));
        QCOMPARE(smtp.UserID, std::string("u"));
    }

    // A file that cannot be written: the write error names it, and what was typed is kept.
    void unwritableSettingsFile() {
        ScriptedDialogs dialogs;
        // Makes a directory with the name of the settings file. Creating a file there then fails
        // for any user, which taking away write permission would not ensure for an administrator.
        QVERIFY(QDir().mkpath(IniPath()));
        dialogs.AnswerText(QString("a@b"));
        // The exception is caught by hand because its text is checked too: it has to name the
        // path. An exception of another type is not caught here and also fails the test.
        try {
            LoadOrAskSenderDetails(*FSession);
            QFAIL("the write did not fail");
        } catch (const EFCreateError& e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), "Cannot create file " + IniPath());
        }
        // The typed address has to be in the account before the write is tried; otherwise the
        // failed write would lose it.
        QCOMPARE(FSession->Account.Identity.SenderAddress, std::string("a@b"));
        // init removes only plain files, so a directory left here would make every later write to
        // this path fail.
        QDir(IniPath()).removeRecursively();
    }

    // The connection keys: defaults, the three modes, values that cannot be used; all handed on.
    void connectionKeysReadAndHandedOn_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("user");
        // Port 25 and no encryption are the defaults, and the rows with unusable values below fall
        // back to the same pair.
        QTest::newRow("none given") << QByteArray() << 25 << int(smNone) << "";
        QTest::newRow("starttls with login")
            << QByteArray("port=587\r\nbiztonsag=starttls\r\nfelhasznalo=bela\r\n") << 587 << int(smStartTLS)
            << "bela";
        QTest::newRow("tls, names in capitals")
            << QByteArray("PORT=465\r\nBiztonsag=TLS\r\n") << 465 << int(smTLS) << "";
        QTest::newRow("nincs") << QByteArray("biztonsag=nincs\r\nport=2525\r\n") << 2525 << int(smNone) << "";
        QTest::newRow("port not a number") << QByteArray("port=abc\r\n") << 25 << int(smNone) << "";
        // 70000 is above 65535, the highest port number. The value is dropped as a whole and
        // replaced by 25, not cut down to 16 bits, which would give 4464.
        QTest::newRow("port out of range") << QByteArray("port=70000\r\n") << 25 << int(smNone) << "";
        // "ssl" is not among the known names. It must not be taken for TLS, so the mode stays at
        // its default.
        QTest::newRow("unknown mode") << QByteArray("biztonsag=ssl\r\n") << 25 << int(smNone) << "";
    }

    void connectionKeysReadAndHandedOn() {
        QFETCH(QByteArray, keys);
        QFETCH(int, port);
        QFETCH(int, security);
        QFETCH(QString, user);
        // The row's keys are appended to a section that already has an address. Without cim the
        // loading path would not be taken and the dialogs would come up.
        WriteWholeFile(IniPath(), "[Levelkuldo]\r\ncim=a@b\r\nhost=h\r\n" + keys);
        ScriptedDialogs dialogs;
        LoadOrAskSenderDetails(*FSession);
        QVERIFY(dialogs.shown.empty());
        TZenkSMTP smtp;
        smtp.Password = "left over";
        FSession->Account.HandTo(smtp);
        QCOMPARE(int(smtp.Port), port);
        QCOMPARE(int(smtp.Security), security);
        QCOMPARE(QString::fromLocal8Bit(smtp.UserName), user);
        QCOMPARE(smtp.Host, std::string("h"));
    }

    // Saving every key keeps the order of the first start and adds the connection keys after it.
    void writeAllAddsTheConnectionKeys() {
        TMailAccount account;
        account.Identity.SenderAddress = "a@b";
        // The order of the values is host, port, security mode and login name; a change to the
        // order of the members would silently change what this line means.
        account.Outgoing = {"h", 465, smTLS, "bela"};
        TIniFile ini(Local(IniPath()));
        WriteSenderAndOutgoingConnectionKeys(ini, account);
        // The file is read while ini is still alive, so the keys must be on disk when the write
        // function returns and not only after the destructor. Empty values are written too, as
        // "nev=" and "UID=" show.
        QCOMPARE(ReadWholeFile(IniPath()), QByteArray("[Levelkuldo]\ncim=a@b\nnev=\nhost=h\nUID=\nport=465\n"
                                                      "biztonsag=tls\nfelhasznalo=bela\n"));
    }

    // The incoming account: defaults when the section is missing, the port proposed from the
    // protocol and the mode when none is stored, names in any case, values that cannot be used.
    void incomingKeysRead_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("saveSent");
        // This section uses the same key names host, port and felhasznalo as the incoming account.
        // The first row shows that none of them is taken: the host stays empty and the port is
        // 993, not 587.
        const QByteArray sender = "[Levelkuldo]\r\ncim=a@b\r\nhost=smtp.h\r\nport=587\r\nfelhasznalo=s\r\n";
        QTest::newRow("no section, the sender's keys not taken") << sender << "imap"
                                                                 << "" << 993 << int(smTLS) << "" << true;
        // No port is stored, so it follows from the protocol and the mode together: IMAP with
        // STARTTLS gives 143, where IMAP with TLS would give 993.
        QTest::newRow("imap, STARTTLS, no port")
            << QByteArray("[Levelolvaso]\r\nhost=imap.h\r\nbiztonsag=starttls\r\nfelhasznalo=bela\r\n")
            << "imap"
            << "imap.h" << 143 << int(smStartTLS) << "bela" << true;
        QTest::newRow("pop3, TLS, capitals")
            << QByteArray("[Levelolvaso]\r\nProtokoll=POP3\r\nhost=pop.h\r\nBIZTONSAG=TLS\r\n") << "pop3"
            << "pop.h" << 995 << int(smTLS) << "" << true;
        QTest::newRow("pop3, STARTTLS")
            << QByteArray("[Levelolvaso]\nprotokoll=pop3\nbiztonsag=starttls\n") << "pop3"
            << "" << 110 << int(smStartTLS) << "" << true;
        // A stored port wins over the proposed one: 1143 stays although IMAP without encryption
        // has a usual port of its own.
        QTest::newRow("own port, nincs")
            << QByteArray("[Levelolvaso]\nhost=127.0.0.1\nport=1143\nbiztonsag=nincs\n") << "imap"
            << "127.0.0.1" << 1143 << int(smNone) << "" << true;
        // The order of the fallbacks shows here. The protocol and the mode first go back to imap
        // and TLS, then 99999 is dropped as out of range, and the port proposed for that pair is
        // 993.
        QTest::newRow("unknown protocol and mode, bad port")
            << QByteArray("[Levelolvaso]\nprotokoll=smtp\nbiztonsag=ssl\nport=99999\n") << "imap"
            << "" << 993 << int(smTLS) << "" << true;
        QTest::newRow("sent mail not kept") << QByteArray("[Levelolvaso]\nelkuldott_mentese=nem\n") << "imap"
                                            << "" << 993 << int(smTLS) << "" << false;
        // Only a clear no switches the saving off. An unknown word counts as yes, so a typing
        // error does not lose the copies of sent mail.
        QTest::newRow("sent mail kept unless told no")
            << QByteArray("[Levelolvaso]\nelkuldott_mentese=xyz\n") << "imap"
            << "" << 993 << int(smTLS) << "" << true;
    }
    void incomingKeysRead() {
        QFETCH(QByteArray, file);
        QFETCH(QString, protocol);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, security);
        QFETCH(QString, user);
        QFETCH(bool, saveSent);
        WriteWholeFile(IniPath(), file);
        TIncomingAccount incoming;
        ReadIncomingKeys(TIniFile(Local(IniPath())), incoming);
        QCOMPARE(QString::fromStdString(ProtocolName(incoming.Protocol)), protocol);
        QCOMPARE(QString::fromStdString(incoming.Server.Host), host);
        QCOMPARE(incoming.Server.Port, port);
        QCOMPARE(int(incoming.Server.Security), security);
        QCOMPARE(QString::fromStdString(incoming.Server.LoginName), user);
        QCOMPARE(incoming.SaveSent, saveSent);
        // An account counts as set up exactly when it has a host; the port, the mode and the
        // protocol have defaults and so say nothing about it.
        QCOMPARE(incoming.Configured(), !host.isEmpty());
    }

    // The incoming keys go to their own section in one save; the sender's section and every other
    // line stay byte for byte, and a second save changes values in place.
    void incomingKeysWrittenApart() {
        // Holds a comment line, CRLF line ends and keys that share their names with the incoming
        // ones. A writer that rebuilt the file or matched keys without regard to the section would
        // change these bytes.
        const QByteArray before = "; megjegyzes\r\n[Levelkuldo]\r\ncim=a@b\r\nhost=smtp.h\r\nport=587\r\n"
                                  "biztonsag=starttls\r\nfelhasznalo=bela\r\n";
        WriteWholeFile(IniPath(), before);
        TIncomingAccount incoming;
        incoming.Protocol = TIncomingProtocol::Pop3;
        incoming.Server = {"pop.h", 995, smTLS, "bela"};
        incoming.SaveSent = false;
        {
            // The inner block ends the life of this TIniFile before the file is read and changed
            // further, so the second save below starts from what is on disk.
            TIniFile ini(Local(IniPath()));
            QVERIFY(!HasIncomingKeys(ini));
            WriteIncomingKeys(ini, incoming);
            QVERIFY(HasIncomingKeys(ini));
        }
        const QByteArray section = "[Levelolvaso]\nprotokoll=pop3\nhost=pop.h\nport=995\nbiztonsag=tls\n"
                                   "felhasznalo=bela\nelkuldott_mentese=nem\n";
        const QByteArray written = ReadWholeFile(IniPath());
        QVERIFY2(written.startsWith(before), written.constData());
        // The new section may follow either kind of line end, and a blank line may stand before
        // it. Both are evened out here, while the part in front was compared byte for byte just
        // above.
        QCOMPARE(written.mid(before.size()).trimmed().replace("\r\n", "\n"), section.trimmed());

        incoming.Protocol = TIncomingProtocol::Imap;
        incoming.Server = {"imap.h", 143, smStartTLS, "anna"};
        incoming.SaveSent = true;
        // A fresh object reads the file with the section already in it, so this save has to
        // replace values and not append a second section. The values are then read back through
        // yet another object, which shows that they reached the disk.
        TIniFile again(Local(IniPath()));
        WriteIncomingKeys(again, incoming);
        TIncomingAccount read;
        ReadIncomingKeys(TIniFile(Local(IniPath())), read);
        QCOMPARE(ProtocolName(read.Protocol), std::string("imap"));
        QCOMPARE(read.Server.Host, std::string("imap.h"));
        QCOMPARE(read.Server.Port, 143);
        QCOMPARE(read.Server.Security, smStartTLS);
        QCOMPARE(read.Server.LoginName, std::string("anna"));
        QVERIFY(read.SaveSent);
        // Both saves wrote host, port, biztonsag and felhasznalo, the names the sender's section
        // uses as well. Its bytes being the same again shows that the keys are kept apart by
        // section.
        QVERIFY(ReadWholeFile(IniPath()).startsWith(before));
        TMailAccount sender;
        QVERIFY(ReadSenderKeys(TIniFile(Local(IniPath())), sender));
        ReadOutgoingConnectionKeys(TIniFile(Local(IniPath())), sender.Outgoing);
        QCOMPARE(sender.Outgoing.Host, std::string("smtp.h"));
        QCOMPARE(sender.Outgoing.Port, 587);
        QCOMPARE(sender.Outgoing.LoginName, std::string("bela"));
    }

    // Reading mail without encryption is allowed only on this machine.
    void incomingSecurityAllowed_data() {
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("TLS anywhere") << int(smTLS) << "imap.pelda.hu" << true;
        QTest::newRow("STARTTLS anywhere") << int(smStartTLS) << "imap.pelda.hu" << true;
        QTest::newRow("none, remote") << int(smNone) << "imap.pelda.hu" << false;
        QTest::newRow("none, remote address") << int(smNone) << "192.168.1.10" << false;
        // Only the usual names of this machine are accepted, not the whole 127.x range.
        QTest::newRow("none, 127.0.0.2") << int(smNone) << "127.0.0.2" << false;
        // A test for the beginning of the name would let this remote host through, so the whole
        // name has to match.
        QTest::newRow("none, a name that starts alike") << int(smNone) << "localhost.pelda.hu" << false;
        QTest::newRow("none, 127.0.0.1") << int(smNone) << "127.0.0.1" << true;
        // Blanks around the name and capital letters do not count.
        QTest::newRow("none, localhost") << int(smNone) << " LocalHost " << true;
        QTest::newRow("none, ::1") << int(smNone) << "::1" << true;
    }
    void incomingSecurityAllowed() {
        QFETCH(int, security);
        QFETCH(QString, host);
        QFETCH(bool, allowed);
        QCOMPARE(IncomingSecurityAllowed(TSecurityMode(security), host.toStdString()), allowed);
    }

    // The incoming password has its own entry: the same user at the same server keeps two.
    void incomingPasswordHasItsOwnEntry() {
        FakeStore store;
        TPasswordSource source(&store);
        TIncomingAccount incoming;
        incoming.Server = {"mail.pelda.hu", 993, smTLS, "bela"};
        const std::string sender = PasswordAccount("bela", "mail.pelda.hu");
        const std::string reader = IncomingPasswordAccount(incoming);
        QCOMPARE(reader, std::string("imap:bela@mail.pelda.hu"));
        incoming.Protocol = TIncomingProtocol::Pop3;
        QCOMPARE(IncomingPasswordAccount(incoming), std::string("pop3:bela@mail.pelda.hu"));
        QCOMPARE(source.Save(sender, "kuldo", true), QString());
        QCOMPARE(source.Save(reader, "olvaso", true), QString());
        source.Forget(sender);
        QVERIFY(!store.entries.contains(QString::fromStdString(sender)));
        QCOMPARE(store.entries.value(QString::fromStdString(reader)), QStringLiteral("olvaso"));

        // A reader's login takes its own entry from a store that holds both, and a refusal of it
        // leaves the sender's alone.
        incoming.Protocol = TIncomingProtocol::Imap;
        // Written straight into the store, since the Forget above removed it. Both passwords are
        // now stored, and only the prefix decides which one is taken.
        store.entries[QString::fromStdString(sender)] = "kuldo";
        // A new source has an empty run memory. With the one used above, the answers could come
        // from what Save kept and the store would not be tested.
        TPasswordSource run(&store);
        const std::string prefix = IncomingPasswordPrefix(incoming);
        // The nullptr means that there is nobody to ask, so the password can only come from the
        // store.
        QCOMPARE(Local8(run.PasswordFor("bela", "mail.pelda.hu", nullptr, prefix)),
                 QStringLiteral("bela:olvaso"));
        QCOMPARE(Local8(run.PasswordFor("bela", "mail.pelda.hu", nullptr)), QStringLiteral("bela:kuldo"));
        run.Refused("bela", "mail.pelda.hu", prefix);
        QCOMPARE(Local8(run.PasswordFor("bela", "mail.pelda.hu", nullptr)), QStringLiteral("bela:kuldo"));
        auto retyped = [](const std::string&) -> std::optional<TLoginAnswer> {
            return TLoginAnswer{"eva", "uj"};
        };
        // The refused entry is passed over although the store still holds it, so the question is
        // asked. The user answers with another name, and the login is kept under the prefix and
        // the new name: imap:eva, not imap:bela and not plain eva.
        QCOMPARE(Local8(run.PasswordFor("bela", "mail.pelda.hu", retyped, prefix)), QStringLiteral("eva:uj"));
        QCOMPARE(run.RunMemory().count("imap:eva@mail.pelda.hu"), size_t(1));
        QCOMPARE(run.RunMemory().count("eva@mail.pelda.hu"), size_t(0));
    }

    // Failures a user can act on get a Hungarian line, chosen by the kind the client raised them
    // with; others none. Each failure comes from a server that really behaves so.
    void sendFailureAdvice_data() {
        QTest::addColumn<TProduce>("produce");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<bool>("forgets");
        const QString late = QStringLiteral("A kiszolgáló nem válaszolt időben.");
        const QString tooLarge =
            QStringLiteral("A levél a melléklettel együtt nagyobb, mint amit a kiszolgáló elfogad.");
        // An empty greeting makes a peer that accepts the connection and then says nothing, so the
        // client's time limit has to end the wait.
        QTest::newRow("never greets")
            << Scripted([](ScriptedSmtpPeer& P) { P.greeting.clear(); }) << "connect" << late << false;
        QTest::newRow("silent after the greeting")
            << Scripted([](ScriptedSmtpPeer& P) { P.silentFrom = "HELO"; }) << "connect" << late << false;
        // The single empty reply leaves the end of the data unanswered. The step is therefore
        // "deliver", while the two rows above time out during the connect.
        QTest::newRow("silent at the end of data")
            << Scripted([](ScriptedSmtpPeer&) {}, {""}) << "deliver" << late << false;
        // TProduce is spelled out because the stream operator of a test row takes the type of the
        // value it is given, and a bare lambda would not match the column.
        QTest::newRow("nothing listens")
            << TProduce([](TZenkSMTP& Smtp, const QString&) {
                   Smtp.Port = ClosedPort();
                   return SendMail(Smtp);
               })
            << "connect"
            << QStringLiteral(
                   "A kiszolgáló nem fogadta a kapcsolatot: ellenőrizze a kiszolgáló nevét és a portot a "
                   "beállításokban.")
            << false;
        QTest::newRow("no server name") << TProduce([](TZenkSMTP& Smtp, const QString&) {
            Smtp.Host.clear();
            return SendMail(Smtp);
        }) << "connect" << QStringLiteral("A kiszolgáló neve nem található: ellenőrizze a beállításokat.")
                                        << false;
        QTest::newRow("552 at the end of data")
            << Scripted([](ScriptedSmtpPeer&) {}, {"552 5.3.4 Message too big for system"}) << "deliver"
            << tooLarge << false;
        // The counterpart of the 552 row: 554 says nothing about the size, so no advice may be
        // given.
        QTest::newRow("other refusal at the end of data")
            << Scripted([](ScriptedSmtpPeer&) {}, {"554 5.7.1 Rejected"}) << "deliver"
            << "" << false;
        // No mode is set here, so the connection is a plain one. The password is not forgotten:
        // the server never judged it, and it may well be right once the mode is changed.
        QTest::newRow("login over a plain connection")
            << TProduce([](TZenkSMTP& Smtp, const QString&) {
                   ScriptedSmtpPeer peer({"250 Ok"});
                   Smtp.Port = peer.Port();
                   Smtp.UserName = "anna";
                   Smtp.Password = "titok";
                   return SendMail(Smtp);
               })
            << "connect"
            << QStringLiteral("A jelszó csak titkosított kapcsolaton megy el: válasszon STARTTLS vagy "
                              "TLS biztonsági módot a beállításokban.")
            << false;
        QTest::newRow("message over the announced size")
            << Served("starttls", "server", {"--size", "1000"}) << "deliver" << tooLarge << false;
        // The only row where the password is to be forgotten, since here the server itself turned
        // the login down.
        QTest::newRow("wrong password")
            << Served("starttls", "server", {"--auth", "anna:titok"}) << "connect"
            << QStringLiteral("A kiszolgáló nem fogadta el a felhasználónevet vagy a jelszót.") << true;
        // The last argument leaves CAFile unset. The certificate is the same "server" pair as in
        // the rows that succeed with TLS, so the missing CA is the only cause.
        QTest::newRow("certificate not trusted")
            << Served("implicit", "server", {}, false) << "connect"
            << QStringLiteral("A kiszolgáló tanúsítványa nem megbízható, ezért a levél nem ment el.")
            << false;
        // The CA is trusted this time, so the check of the chain passes and only the name differs
        // from the host 127.0.0.1. The two causes get different advice.
        QTest::newRow("certificate for another name")
            << Served("starttls", "other", {}) << "connect"
            << QStringLiteral("A kiszolgáló tanúsítványa más névre szól: ellenőrizze a kiszolgáló nevét a "
                              "beállításokban.")
            << false;
        QTest::newRow("STARTTLS not offered")
            << Served("none", "", {}) << "connect"
            << QStringLiteral("A kiszolgáló nem kínál titkosítást (STARTTLS), ezért a levél nem ment el: "
                              "válasszon másik biztonsági módot vagy portot a beállításokban.")
            << false;
        // This peer comes from the same script, started with "peer" and the directory of the CA
        // after the colon. CAFile is set so that a missing CA cannot be the reason for the
        // failure.
        QTest::newRow("TLS 1.0 only")
            << TProduce([](TZenkSMTP& Smtp, const QString& CaDir) {
                   mailsendtest::Server server({"peer", "old-tls:" + CaDir});
                   Smtp.Port = server.Port;
                   Smtp.Security = smTLS;
                   Smtp.CAFile = (CaDir + "/ca.pem").toStdString();
                   return SendMail(Smtp);
               })
            << "connect"
            << QStringLiteral(
                   "A kiszolgáló csak elavult titkosítást ismer (a TLS 1.2-nél régebbit), ezért a levél "
                   "nem ment el.")
            << false;
        // The server speaks plain SMTP while the client starts with a TLS handshake, as happens
        // when the mode and the port do not belong together.
        QTest::newRow("plain text where TLS belongs")
            << Served("none", "", {}, true, smTLS) << "connect"
            << QStringLiteral(
                   "A kiszolgáló nem titkosítva válaszolt: ellenőrizze a biztonsági módot és a portot a "
                   "beállításokban.")
            << false;
    }

    void sendFailureAdvice() {
        QFETCH(TProduce, produce);
        QFETCH(QString, step);
        QFETCH(QString, advice);
        QFETCH(bool, forgets);
        TZenkSMTP smtp;
        // Port 0 is only a filler. The rows that connect set their own port, and the row without a
        // server name fails before a port matters.
        Address(smtp, 0);
        // Kept short because several rows wait until it runs out. It has to come after Address,
        // which sets a longer one, and before produce, where Served raises it again.
        smtp.TimeOut = 1000;
        const TSendOutcome outcome = produce(smtp, FCa.path());
        QCOMPARE(StepName(outcome.FailedStep), step);
        const TSendFailure failure = DescribeFailure(outcome.Failure);
        QCOMPARE(SendFailureAdvice(failure), advice);
        QCOMPARE(ForgetsPassword(failure), forgets);
        // Whatever step failed, the routine has to leave the component disconnected, or the next
        // attempt would start on a half-used connection.
        QVERIFY(!smtp.IsConnected());
    }

    // A server's text is shown with its control characters replaced, line breaks kept where asked.
    void printableText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepLineBreaks");
        QTest::addColumn<QString>("shown");
        QTest::newRow("reply line") << "250 ok\r\n" << false << "250 ok";
        // Four characters are replaced: escape, bell, the one-character control U+009B and delete.
        // The rest of the terminal sequence, "[2J", is harmless as plain text and stays, so the
        // reader can see what was sent.
        QTest::newRow("terminal controls") << QString::fromUtf8("550 \x1b[2J\x07x\u009b1m\x7f") << false
                                           << QString::fromUtf8("550 \uFFFD[2J\uFFFDx\uFFFD1m\uFFFD");
        // Each CRLF becomes a single line feed and the line end after the last line is dropped, so
        // nothing trails after "554 b".
        QTest::newRow("lines kept") << "554-a\r\n554 b\r\n" << true << "554-a\n554 b";
        // Carriage return and line feed are replaced one by one, which gives two marks. A line end
        // at the very end is dropped even in this mode, as the first row shows.
        QTest::newRow("lines replaced")
            << "554-a\r\n554 b" << false << QString::fromUtf8("554-a\uFFFD\uFFFD554 b");
        QTest::newRow("accents stay")
            << QStringLiteral("550 Árvíztűrő") << false << QStringLiteral("550 Árvíztűrő");
    }
    void printableText() {
        QFETCH(QString, text);
        QFETCH(bool, keepLineBreaks);
        QFETCH(QString, shown);
        QCOMPARE(PrintableText(text, keepLineBreaks), shown);
        // The second overload takes the local 8-bit text. Running each row through both keeps them
        // from drifting apart, above all for characters of more than one byte.
        QCOMPARE(QString::fromLocal8Bit(PrintableText(text.toLocal8Bit().toStdString(), keepLineBreaks)),
                 shown);
    }

    // ---- the password source ----

    // The run's memory first, then the store, then the user; what the store or the user gave is
    // kept for the run. A password the server refused is not taken from the store again.
    void passwordSourceOrder() {
        FakeStore store;
        // The key is the user and the server joined by an at sign, the same form that
        // PasswordAccount gives.
        store.entries["bela@mail.pelda.hu"] = "tárolt";
        TPasswordSource source(&store);
        QStringList asked;
        // Notes each name it is asked about, so the test can tell a typed password from a
        // remembered one and count how often the user was bothered.
        auto ask = [&](const std::string& User) -> std::optional<TLoginAnswer> {
            asked << QString::fromStdString(User);
            return TLoginAnswer{User, "gépelt"};
        };
        QCOMPARE(Local8(source.PasswordFor("bela", "mail.pelda.hu", ask)), QStringLiteral("bela:tárolt"));
        QCOMPARE(store.reads, 1);
        QCOMPARE(Local8(source.PasswordFor("bela", "mail.pelda.hu", ask)), QStringLiteral("bela:tárolt"));
        QCOMPARE(store.reads, 1); // from the run's memory now
        QVERIFY(asked.isEmpty());

        // A refusal does two things: it drops the password from the run's memory and bars the
        // stored one. With only the first, the next request would read "tárolt" again and fail in
        // the same way.
        source.Refused("bela", "mail.pelda.hu");
        QCOMPARE(Local8(source.PasswordFor("bela", "mail.pelda.hu", ask)), QStringLiteral("bela:gépelt"));
        QCOMPARE(asked, QStringList{"bela"});
        QCOMPARE(store.reads, 1); // the refused stored one was passed over
        QCOMPARE(Local8(source.PasswordFor("bela", "mail.pelda.hu", ask)), QStringLiteral("bela:gépelt"));
        QCOMPARE(asked.size(), 1);

        // Another account: nothing stored, the user corrects the name; cancel gives nothing.
        auto rename = [](const std::string&) -> std::optional<TLoginAnswer> {
            return TLoginAnswer{"eva", "x"};
        };
        // Asked about evi, the user answers as eva. The password is kept under the name that was
        // answered, since that is the account it belongs to.
        QCOMPARE(Local8(source.PasswordFor("evi", "mail.pelda.hu", rename)), QStringLiteral("eva:x"));
        QCOMPARE(source.RunMemory().count("eva@mail.pelda.hu"), size_t(1));
        // A cancelled question returns no login and leaves no entry behind, so a later request can
        // ask again.
        QVERIFY(!source.PasswordFor("zoli", "mail.pelda.hu",
                                    [](const std::string&) { return std::optional<TLoginAnswer>(); }));
        QVERIFY(!source.RunMemory().count("zoli@mail.pelda.hu"));
    }

    // Saving keeps the password for the run and, when it is to be remembered, in the store; a new
    // saved password is taken from the store again even after a refusal.
    void passwordSourceSaveAndKnown() {
        FakeStore store;
        TPasswordSource source(&store);
        // An empty text means success; a failed write returns the store's error instead. The last
        // argument says whether the password goes into the store as well.
        QCOMPARE(source.Save("bela@h", "egy", true), QString());
        QCOMPARE(store.entries.value("bela@h"), QStringLiteral("egy"));
        QCOMPARE(QString::fromStdString(source.Known("bela@h").Password), QStringLiteral("egy"));
        QVERIFY(source.Known("bela@h").Stored);

        // Saving without remembering also removes an older stored entry. If "egy" stayed in the
        // store, the next run would take up a password the user has since replaced.
        QCOMPARE(source.Save("bela@h", "ketto", false), QString());
        QVERIFY(!store.entries.contains("bela@h"));
        QVERIFY(!source.Known("bela@h").Stored);
        QCOMPARE(QString::fromStdString(source.Known("bela@h").Password), QStringLiteral("ketto"));

        // Refused takes the user and the server apart, while Save and Known take the joined
        // account; both mean "bela@h" here.
        source.Refused("bela", "h");
        QVERIFY(source.Known("bela@h").Password.empty());
        QCOMPARE(source.Save("bela@h", "harom", true), QString());
        // Clearing the run's memory leaves the store as the only source, and the nullptr below
        // rules out a question. The answer "harom" thus proves that the new save lifted the
        // earlier refusal.
        source.ClearRun();
        QCOMPARE(Local8(source.PasswordFor("bela", "h", nullptr)), QStringLiteral("bela:harom"));

        store.failWrites = true;
        QCOMPARE(source.Save("eva@h", "negy", true), QStringLiteral("locked"));
        // A locked store costs only the remembering: the password still works until the run ends.
        QCOMPARE(source.RunMemory().at("eva@h"), std::string("negy")); // kept for the run all the same
        source.Forget("bela@h");
        QVERIFY(!store.entries.contains("bela@h"));
        QVERIFY(!source.RunMemory().count("bela@h"));
    }

    // The security setting: one enum, its usual port, the names adat.ini and a command line use.
    void securityNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("security"); // -1: unknown
        QTest::addColumn<int>("port");
        QTest::newRow("nincs") << "nincs" << int(smNone) << 25;
        // Both spellings are read, but each has one place where it is written: SecurityName gives
        // "nincs" for the settings file and SecurityOptionName gives "none" for the command line.
        QTest::newRow("none") << "none" << int(smNone) << 25;
        QTest::newRow("starttls") << " StartTLS " << int(smStartTLS) << 587;
        QTest::newRow("tls") << "TLS" << int(smTLS) << 465;
        QTest::newRow("ssl") << "ssl" << -1 << 0;
    }
    void securityNames() {
        QFETCH(QString, name);
        QFETCH(int, security);
        QFETCH(int, port);
        const std::optional<TSecurityMode> mode = SecurityFromName(name.toStdString());
        QCOMPARE(mode ? int(*mode) : -1, security);
        // An unknown name has no mode and therefore no usual port; the 0 in its row is never
        // compared.
        if (mode)
            QCOMPARE(UsualPort(*mode), port);
        QCOMPARE(SecurityName(smNone), std::string("nincs"));
        QCOMPARE(SecurityOptionName(smNone), std::string("none"));
        QCOMPARE(SecurityName(smStartTLS), std::string("starttls"));
        QCOMPARE(SecurityName(smTLS), std::string("tls"));
    }

    // ---- charset ----

    void charsetFollowsTheText_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("charset");
        QTest::newRow("ascii") << "Hello"
                               << "plain\ntext"
                               << "us-ascii";
        QTest::newRow("hungarian text") << "Hello" << QStringLiteral("Árvíztűrő tükörfúrógép") << "utf-8";
        QTest::newRow("hungarian subject") << QStringLiteral("Üdv") << "plain"
                                           << "utf-8";
        // Only the third line has an accent, so a check that stopped at the subject or at the
        // first body line would answer us-ascii.
        QTest::newRow("8-bit on a later line") << "Hello" << QStringLiteral("one\ntwo\nhárom") << "utf-8";
    }
    void charsetFollowsTheText() {
        QFETCH(QString, subject);
        QFETCH(QString, text);
        QFETCH(QString, charset);
        TPostMessage message;
        message.Subject = Local(subject);
        // The body is a list of lines, so the text is split the way the composer's lines arrive.
        for (const QString& line : text.split(u'\n'))
            message.Body().Add(Local(line));
        QCOMPARE(QString::fromStdString(MessageCharset(message)), charset);
    }

    // A name, a recipient or a file name with 8-bit characters needs the code page as well.
    void charsetCoversEveryText_data() {
        QTest::addColumn<QString>("field");
        // These names are only labels that the test turns into fields. A label without a branch of
        // its own there ends up in the last else and is tested as an attachment, so a new one
        // needs a branch too.
        for (const char* field : {"FromName", "ReplyTo", "To", "CC", "Attachment"})
            QTest::newRow(field) << field;
    }
    void charsetCoversEveryText() {
        QFETCH(QString, field);
        TPostMessage message;
        message.Subject = "Hello";
        message.Body().Add("plain");
        // The message is plain ASCII before the row's field is set, so the utf-8 found at the end
        // can only come from that field.
        QCOMPARE(MessageCharset(message), std::string("us-ascii"));
        const std::string text = Local(QStringLiteral("Kovács Éva <eva@pelda.hu>"));
        if (field == "FromName")
            message.FromName = text;
        else if (field == "ReplyTo")
            message.ReplyTo = text;
        else if (field == "To")
            message.ToAddress().Add(text);
        else if (field == "CC")
            message.ToCarbonCopy().Add(text);
        else
            message.Attachments().Add(Local(QStringLiteral("/tmp/kép.png")));
        QCOMPARE(MessageCharset(message), std::string("utf-8"));
    }

    // ---- the send routine ----

    void sendKeepsTheFirstFailure_data() {
        QTest::addColumn<QString>("dataReply");
        QTest::addColumn<QString>("quitReply");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("failure");
        QTest::newRow("accepted") << "250 Ok"
                                  << "221 Bye"
                                  << "none" << true << "";
        QTest::newRow("refused data") << "554 Refused"
                                      << "221 Bye"
                                      << "deliver" << false << "554 Refused";
        // The server took the message with 250 before the QUIT went wrong, so it counts as
        // delivered although a step failed. A caller that looked at the failure alone might send
        // the same mail twice.
        QTest::newRow("QUIT refused after delivery") << "250 Ok"
                                                     << "500 No"
                                                     << "disconnect" << true << "500 No";
        // Both the data and the QUIT fail here. The later failure must not cover the one that
        // tells why the mail did not go out.
        QTest::newRow("both refused: the first is kept") << "554 Refused"
                                                         << "500 No"
                                                         << "deliver" << false << "554 Refused";
    }
    void sendKeepsTheFirstFailure() {
        QFETCH(QString, dataReply);
        QFETCH(QString, quitReply);
        QFETCH(QString, step);
        QFETCH(bool, delivered);
        QFETCH(QString, failure);
        ScriptedSmtpPeer peer({dataReply});
        peer.quitReply = quitReply;
        TZenkSMTP smtp;
        Address(smtp, peer.Port());
        // Adds a line with an accent to the ASCII message, so the utf-8 checked below shows that
        // the send routine chose the charset itself.
        smtp.PostMessage().Body().Add(Local(QStringLiteral("ékezet")));

        const TSendOutcome outcome = SendMail(smtp);
        QCOMPARE(StepName(outcome.FailedStep), step);
        QCOMPARE(outcome.Delivered, delivered);
        QCOMPARE(FailureText(outcome.Failure), failure);
        QVERIFY(!smtp.IsConnected());
        QCOMPARE(smtp.Charset, std::string("utf-8"));
        // The connection is closed with QUIT whatever the delivery did.
        QTRY_COMPARE(peer.sessions.size(), 1);
        // The peer may note the QUIT a moment after SendMail has returned, so the check is
        // repeated until it holds or time runs out. The test for an empty list comes first because
        // last() must not be called on one.
        QTRY_VERIFY(!peer.sessions[0].commands.isEmpty() && peer.sessions[0].commands.last() == "QUIT");
        QVERIFY(peer.sessions[0].commands.contains("DATA"));
    }

    // Every refused recipient is told with the server's reply; a handler of the component still
    // hears of each, and is in place again afterwards.
    void sendNamesRefusedRecipients_data() {
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("none") << QStringList{} << true;
        QTest::newRow("copies") << QStringList{"<egy@pelda.hu>", "<harom@pelda.hu>"} << true;
        // The peer takes the data even without recipients; a real server's refusal of DATA is
        // a failure of the delivery, covered above.
        QTest::newRow("all") << QStringList{"<cimzett@pelda.hu>", "<egy@pelda.hu>", "<ketto@pelda.hu>",
                                            "<harom@pelda.hu>"}
                             << true;
    }
    void sendNamesRefusedRecipients() {
        QFETCH(QStringList, refused);
        QFETCH(bool, delivered);
        ScriptedSmtpPeer peer({"250 Ok"});
        // The peer compares the addresses in their angle brackets, the way they stand in RCPT TO.
        peer.refusedRecipients = refused;
        TZenkSMTP smtp;
        Address(smtp, peer.Port());
        smtp.PostMessage().ToCarbonCopy().Add("egy@pelda.hu");
        // The only entry with a display name. A refusal has to report it as it was entered, while
        // the server's reply names just the address.
        smtp.PostMessage().ToCarbonCopy().Add("Ketto <ketto@pelda.hu>");
        smtp.PostMessage().ToBlindCarbonCopy().Add("harom@pelda.hu");
        QStringList heard;
        smtp.OnRecipientNotFound = [&](const std::string& Entry) { heard << QString::fromStdString(Entry); };

        const TSendOutcome outcome = SendMail(smtp);
        QCOMPARE(outcome.Delivered, delivered);
        QStringList entries, replies;
        for (const TRefusedRecipient& r : outcome.Refused) {
            entries << QString::fromStdString(r.Entry);
            replies << QString::fromStdString(r.Reply);
        }
        QStringList expectedEntries, expectedReplies;
        // The order matters: To first, then the copies, then the blind copy, as the recipients are
        // expected to be reported.
        const QStringList all{"cimzett@pelda.hu", "egy@pelda.hu", "Ketto <ketto@pelda.hu>", "harom@pelda.hu"};
        for (const QString& entry : all) {
            const QString address =
                "<" + QString::fromStdString(TZenkSMTP::ExtractAddress(entry.toStdString())) + ">";
            if (refused.contains(address)) {
                expectedEntries << entry;
                expectedReplies << "550 5.1.1 " + address + ": Recipient address rejected";
            }
        }
        QCOMPARE(entries, expectedEntries);
        QCOMPARE(replies, expectedReplies);
        QCOMPARE(heard, expectedEntries);
        QVERIFY(smtp.OnRecipientNotFound);
        // Calling the handler by hand shows that it is the test's own one again: heard grows by
        // exactly one. A check for a set handler alone would also pass with one left over from the
        // send routine.
        smtp.OnRecipientNotFound("again");
        QCOMPARE(heard.size(), expectedEntries.size() + 1);
    }

    // The date of RFC 5322 in the local zone, English names, whatever the zone's offset.
    void mailDate_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("when");
        QTest::addColumn<QString>("date");
        // In a POSIX zone text the sign is the reverse of the usual one: CET-1 lies one hour east
        // of UTC. The time is 08:05:06 in UTC, so 09:05:06 and +0100 are expected.
        QTest::newRow("central europe")
            << QByteArray("CET-1") << qint64(1797408306) << "Wed, 16 Dec 2026 09:05:06 +0100";
        QTest::newRow("utc") << QByteArray("UTC0") << qint64(1797408306) << "Wed, 16 Dec 2026 08:05:06 +0000";
        // The zone's name stands in angle brackets because it has a sign and digits, and 3:30
        // without a minus means west. The time is 1 July, 02:00 in UTC, so the local date falls
        // back to 30 June, 22:30. This covers both the half hour and the change of day and month.
        QTest::newRow("half hour west")
            << QByteArray("<-0330>3:30") << qint64(1782871200) << "Tue, 30 Jun 2026 22:30:00 -0330";
    }
    void mailDate() {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, when);
        QFETCH(QString, date);
        // Kept so that the zone can be put back; the setting belongs to the whole process and
        // would otherwise reach the tests that follow.
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", zone);
        // A changed TZ is sure to take effect in the C library only after this call, so it is
        // needed both here and after the zone is put back.
        tzset();
        const std::string text = MailDate(static_cast<std::time_t>(when));
        // A null value means that TZ was not set at all. Setting it to an empty text instead would
        // not be the same, since an empty TZ selects UTC rather than the system's zone.
        if (before.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", before);
        // The zone is put back before the comparison, because a failed QCOMPARE leaves the
        // function at once.
        tzset();
        QCOMPARE(QString::fromStdString(text), date);
    }

    // No server: the connect's failure, nothing more said; the same component then sends.
    void connectFailureThenFreshAttempt() {
        TZenkSMTP smtp;
        Address(smtp, ClosedPort());
        const TSendOutcome failed = SendMail(smtp);
        QCOMPARE(StepName(failed.FailedStep), QString("connect"));
        QVERIFY(failed.Failure);
        QVERIFY(!failed.Delivered);
        QVERIFY(!smtp.IsConnected());
        // The charset is chosen even though no connection came about, so it does not depend on how
        // far the sending got.
        QCOMPARE(smtp.Charset, std::string("us-ascii"));

        ScriptedSmtpPeer peer({"250 Ok"});
        // Only the port changes. The addresses, the subject and the body stay from the failed
        // attempt, and the check for "egy sor" at the end shows that the failure did not clear
        // them.
        smtp.Port = peer.Port();
        const TSendOutcome sent = SendMail(smtp);
        QCOMPARE(StepName(sent.FailedStep), QString("none"));
        QVERIFY(sent.Delivered);
        QTRY_COMPARE(peer.sessions.size(), 1);
        QVERIFY(peer.sessions[0].data.contains("egy sor"));
    }
};

// The test class with its Q_OBJECT is declared in this source file and not in a header, so the
// generated moc code has to be included below, after the full class.
WEB_TEST_MAIN(TestMailRules)
#include "TestMailRules.moc"

/*
 * Checks how TMailtoLink::Parse splits a mailto: URL into addressees, subject and text, and how
 * TForm2 shows the result. Qt Test runs init and cleanup around each data row as well as each
 * plain test, so a row starts with a fresh temporary application directory, session and adat.ini.
 * The parse rows share one function that compares all five fields, while the notMailto rows need
 * only an empty result. The last test carries a parsed link on into a composer and reads its
 * widgets back by object name.
 */
#include "TestMailto.h"

#include "MailTestSupport.h"
#include "common/ScriptedDialogs.h"
#include "mail/MailtoLink.h"
#include "mail/Unit2.h"
#include "platform/gui/Application.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

void TestMailto::init() {
    FDir = new QTemporaryDir();
    OverrideApplicationDirectoryForTests(FDir->path().toLocal8Bit().toStdString());
    // Built while the directory is still empty; adat.ini is in place only by the time a test makes
    // a form.
    FSession = std::make_unique<TMailSession>();
    WriteWholeFile(FDir->filePath("adat.ini"),
                   "[Levelkuldo]\r\ncim=felado@pelda.hu\r\nnev=Feladó\r\nhost=127.0.0.1\r\nUID=t\r\n");
}

void TestMailto::cleanup() {
    // The override is lifted before the deletion, because QTemporaryDir removes the directory and
    // its files when destroyed.
    OverrideApplicationDirectoryForTests("");
    delete FDir;
}

// Rows stream their values in the order of these columns, and a plain "" is stored as a QString.
void TestMailto::parse_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QStringList>("cc");
    QTest::addColumn<QStringList>("bcc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    QTest::newRow("address only") << "mailto:a@example.org" << QStringList{"a@example.org"} << QStringList{}
                                  << QStringList{} << ""
                                  << "";
    QTest::newRow("scheme in capitals, spaces around")
        << "  MAILTO:a@example.org " << QStringList{"a@example.org"} << QStringList{} << QStringList{} << ""
        << "";
    QTest::newRow("no address, fields only")
        << "mailto:?to=b@example.org&subject=Szia" << QStringList{"b@example.org"} << QStringList{}
        << QStringList{} << "Szia"
        << "";
    // %C5%91 is the two UTF-8 bytes of ő, and the pair %0D%0A comes out as a single \n in the
    // body.
    QTest::newRow("every field")
        << "mailto:a@example.org,b@example.org?cc=c@example.org,d@example.org&bcc=e@example.org"
           "&subject=Szia%20Anna&body=els%C5%91%0D%0Am%C3%A1sodik"
        << QStringList{"a@example.org", "b@example.org"} << QStringList{"c@example.org", "d@example.org"}
        << QStringList{"e@example.org"} << "Szia Anna" << QString::fromUtf8("első\nmásodik");
    // Path addresses come first, then those of the to fields in their order in the URL.
    QTest::newRow("to in the path and in the fields")
        << "mailto:a@example.org?to=b@example.org&TO=c@example.org"
        << QStringList{"a@example.org", "b@example.org", "c@example.org"} << QStringList{} << QStringList{}
        << ""
        << "";
    QTest::newRow("field names in any case")
        << "mailto:a@x.hu?Subject=S&BODY=B&Cc=c@x.hu" << QStringList{"a@x.hu"} << QStringList{"c@x.hu"}
        << QStringList{} << "S"
        << "B";
    // Splitting at & and = has to precede decoding: decoded first, %26 would end the subject after
    // "1+1=2 ".
    QTest::newRow("plus stays a plus, encoded ampersand and equals in the value")
        << "mailto:a+tag@x.hu?subject=1+1%3D2%20%26%20kész" << QStringList{"a+tag@x.hu"} << QStringList{}
        << QStringList{} << QString::fromUtf8("1+1=2 & kész") << "";
    QTest::newRow("the first subject and body count")
        << "mailto:a@x.hu?subject=one&subject=two&body=b1&body=b2" << QStringList{"a@x.hu"} << QStringList{}
        << QStringList{} << "one"
        << "b1";
    // Three ways to be broken: nothing after the sign, two characters that are not hex digits, and
    // one digit only.
    QTest::newRow("a broken percent sign stays")
        << "mailto:a@x.hu?subject=100%&body=%zz%4" << QStringList{"a@x.hu"} << QStringList{} << QStringList{}
        << "100%"
        << "%zz%4";
    // The encoded CR LF pair gives one space, so "Bcc:" stays part of the subject and the bcc list
    // stays empty.
    QTest::newRow("line breaks in the subject become spaces")
        << "mailto:a@x.hu?subject=a%0D%0ABcc:%20x@y.hu" << QStringList{"a@x.hu"} << QStringList{}
        << QStringList{} << "a Bcc: x@y.hu"
        << "";
    QTest::newRow("an address with a line break inside is dropped, one at its end trimmed")
        << "mailto:a@x.hu%0D%0ADATA,b@x.hu?cc=c@x.hu%0A" << QStringList{"b@x.hu"} << QStringList{"c@x.hu"}
        << QStringList{} << ""
        << "";
    // Covers empty items between commas, an empty field between two ampersands, a field without an
    // equals sign and a body with no value.
    QTest::newRow("empty addresses and unknown fields")
        << "mailto:,a@x.hu,,?in-reply-to=%3Cid%3E&&x&body=" << QStringList{"a@x.hu"} << QStringList{}
        << QStringList{} << ""
        << "";
    // The list is split at literal commas before decoding, so %2C cannot cut the quoted name in
    // two.
    QTest::newRow("an encoded comma belongs to the address")
        << "mailto:%22Kov%C3%A1cs%2C%20Anna%22%20%3Ca@x.hu%3E"
        << QStringList{QString::fromUtf8("\"Kovács, Anna\" <a@x.hu>")} << QStringList{} << QStringList{} << ""
        << "";
    QTest::newRow("a fragment is not a field")
        << "mailto:a@x.hu?subject=S#body=B" << QStringList{"a@x.hu"} << QStringList{} << QStringList{} << "S"
        << "";
    // E9 alone is an incomplete UTF-8 sequence, so it decodes to the replacement character U+FFFD.
    QTest::newRow("bytes that are not UTF-8")
        << "mailto:a@x.hu?subject=caf%E9" << QStringList{"a@x.hu"} << QStringList{} << QStringList{}
        << QString::fromUtf8("caf\uFFFD") << "";
}

void TestMailto::parse() {
    QFETCH(QString, url);
    QFETCH(QStringList, to);
    QFETCH(QStringList, cc);
    QFETCH(QStringList, bcc);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    const auto link = TMailtoLink::Parse(url);
    // QVERIFY returns from the test on failure, so the dereferences below run only on a parsed
    // link.
    QVERIFY(link);
    QCOMPARE(link->To, to);
    QCOMPARE(link->Cc, cc);
    QCOMPARE(link->Bcc, bcc);
    QCOMPARE(link->Subject, subject);
    QCOMPARE(link->Body, body);
}

void TestMailto::notMailto_data() {
    QTest::addColumn<QString>("text");
    // The scheme must stand at the start; finding it later in the text is not enough.
    QTest::newRow("web address") << "http://example.org/?mailto:a@x.hu";
    QTest::newRow("empty") << "";
    QTest::newRow("no colon") << "mailto";
    QTest::newRow("address alone") << "a@example.org";
}

void TestMailto::notMailto() {
    QFETCH(QString, text);
    QVERIFY(!TMailtoLink::Parse(text));
}

// The first To address lands in Edit2; the remaining To addresses and then the Cc ones land in
// ListBox1, in that order.
void TestMailto::composerFilledFromLink() {
    ScriptedDialogs dialogs;
    const auto link = TMailtoLink::Parse(
        "mailto:a@x.hu,b@x.hu?cc=c@x.hu&bcc=rejtett@x.hu&subject=T%C3%A9ma&body=Sor%201%0D%0ASor%202");
    QVERIFY(link);
    QPointer<TForm2> form = new TForm2(*FSession);
    form->FillFrom(*link);
    QCOMPARE(form->findChild<QLineEdit*>("Edit2")->text(), QString("a@x.hu"));
    QCOMPARE(form->findChild<QLineEdit*>("Edit1")->text(), QString::fromUtf8("Téma"));
    QStringList copies;
    auto* list = form->findChild<QListWidget*>("ListBox1");
    for (int i = 0; i < list->count(); ++i)
        copies << list->item(i)->text();
    // A blind copy never becomes a visible one.
    QCOMPARE(copies, (QStringList{"b@x.hu", "c@x.hu"}));
    QCOMPARE(form->findChild<QPlainTextEdit*>("Memo1")->toPlainText(), QString("Sor 1\nSor 2"));
    // Filling the form must not open a dialog, not even for the blind copy that the list leaves
    // out.
    QVERIFY(dialogs.shown.empty());
    form->close();
    // Through the QPointer this does nothing if closing has already destroyed the form.
    delete form;
}

/*
 * Checks the parsing and text helpers of the IMAP client without a server. Bytes go into a
 * TImapMemorySource, a TImapReader turns them into TImapResponse objects with a tree of values,
 * and Show flattens that tree to text so a row can state the expected result in one string. Broken
 * input goes through KindOf, which reduces a failure to its EImapError kind. The rest covers
 * mailbox names, UID sets and printable text by calling the functions directly. The tests share no
 * state and can run in any order.
 */
#include "TestImapReader.h"

#include "imap/ImapResponse.h"
#include "imap/MailboxNames.h"
#include "imap/Zenkimap.h"

#include <QTest>

namespace {

// Reads the first response and ignores whatever follows. An EImapError is not caught, so input
// that should parse but does not fails the test.
TImapResponse ReadOne(const QByteArray& Bytes) {
    TImapMemorySource source(Bytes.toStdString());
    TImapReader reader(source);
    return reader.Read();
}

// A value as text: atoms bare, strings quoted, NIL, lists in parentheses.
QString Show(const TImapValue& Value) {
    // The forms keep apart what would look alike as plain text: NIL, the empty string "" and an
    // empty list ().
    switch (Value.Type) {
    case TImapValue::vtNil:
        return "NIL";
    case TImapValue::vtString:
        // Quotes and backslashes inside are not escaped again, so the expected texts show the
        // decoded content: a "b" \c appears as "a "b" \c".
        return "\"" + QString::fromStdString(Value.Text) + "\"";
    case TImapValue::vtList: {
        QStringList items;
        for (const TImapValue& item : Value.Items)
            items << Show(item);
        return "(" + items.join(' ') + ")";
    }
    default:
        return QString::fromStdString(Value.Text);
    }
}

// The top level has no parentheses around it, which sets a response's own values apart from a
// single list value.
QString Show(const std::vector<TImapValue>& Values) {
    QStringList items;
    for (const TImapValue& value : Values)
        items << Show(value);
    return items.join(' ');
}

// Returns the kind of the first failure, or -1 if 100 reads brought none. Input that parses well
// runs into its end on a later read and gives ikClosed, so a malformed line that was wrongly
// accepted shows up as ikClosed instead of ikProtocol.
int KindOf(const QByteArray& Bytes, TImapReader* Settings = nullptr) {
    TImapMemorySource source(Bytes.toStdString());
    TImapReader reader(source);
    // Settings lends only its four limits; the bytes always come from the reader made here.
    if (Settings) {
        reader.MaxLineLength = Settings->MaxLineLength;
        reader.MaxNesting = Settings->MaxNesting;
        reader.MaxLiteralSize = Settings->MaxLiteralSize;
        reader.MaxResponseSize = Settings->MaxResponseSize;
    }
    try {
        for (int i = 0; i < 100; ++i)
            reader.Read();
    } catch (const EImapError& e) {
        return e.Kind;
    }
    return -1;
}

} // namespace

void TestImapReader::parsesResponses_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("name");
    // -1 stands for a response without a number, as 0 would be a valid one.
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("codeArgs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("values");
    const int u = TImapResponse::rkUntagged, t = TImapResponse::rkTagged, c = TImapResponse::rkContinue;
    QTest::newRow("greeting with code")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 IDLE] Dovecot ready.\r\n") << u << ""
        << "OK" << -1 << "CAPABILITY"
        << "IMAP4rev1 IDLE"
        << "Dovecot ready."
        << "";
    // The text after a status word may be missing altogether, and then Text is empty.
    QTest::newRow("tagged no without text") << QByteArray("A1 NO\r\n") << t << "A1"
                                            << "NO" << -1 << ""
                                            << ""
                                            << ""
                                            << "";
    // The status word is turned to upper case while the tag stays as sent, and a lone LF ends the
    // line as well as CRLF does.
    QTest::newRow("tagged lower case, bare LF") << QByteArray("a2 ok done\n") << t << "a2"
                                                << "OK" << -1 << ""
                                                << ""
                                                << "done"
                                                << "";
    QTest::newRow("code without arguments") << QByteArray("* NO [ALERT] Quota exceeded\r\n") << u << ""
                                            << "NO" << -1 << "ALERT"
                                            << ""
                                            << "Quota exceeded"
                                            << "";
    // The arguments of a code stay one piece of text, parentheses included; they are not parsed
    // into values.
    QTest::newRow("permanentflags") << QByteArray("* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Limited\r\n")
                                    << u << ""
                                    << "OK" << -1 << "PERMANENTFLAGS"
                                    << "(\\Answered \\Seen \\*)"
                                    << "Limited"
                                    << "";
    // The number stands before the name on the wire, yet 23 ends up in Number and EXISTS in Name.
    QTest::newRow("exists") << QByteArray("* 23 EXISTS\r\n") << u << ""
                            << "EXISTS" << 23 << ""
                            << ""
                            << ""
                            << "";
    // A continuation has no name: the word after the plus sign belongs to Text.
    QTest::newRow("continuation") << QByteArray("+ idling\r\n") << c << ""
                                  << "" << -1 << ""
                                  << ""
                                  << "idling"
                                  << "";
    QTest::newRow("bare continuation") << QByteArray("+\r\n") << c << ""
                                       << "" << -1 << ""
                                       << ""
                                       << ""
                                       << "";
    QTest::newRow("list") << QByteArray("* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n") << u << ""
                          << "LIST" << -1 << ""
                          << ""
                          << ""
                          << "(\\HasNoChildren \\Sent) \"/\" Sent";
    QTest::newRow("list NIL delimiter, quoted escapes")
        << QByteArray("* LIST () NIL \"a \\\"b\\\" \\\\c\"\r\n") << u << ""
        << "LIST" << -1 << ""
        << ""
        << ""
        << "() NIL \"a \"b\" \\c\"";
    // In "x\\" the second backslash is already used up by the first, so the quote after it closes
    // the string. Taking it for an escaped quote would swallow the next string.
    QTest::newRow("empty string, escape last, raw 8-bit")
        << QByteArray("* LIST () \"\" \"x\\\\\" \"\xc3\xa1\"\r\n") << u << ""
        << "LIST" << -1 << ""
        << ""
        << ""
        << QString::fromUtf8("() \"\" \"x\\\" \"\xc3\xa1\"");
    // Blanks and parentheses between the brackets belong to the item's name, so everything from
    // BODY to <0> has to stay one atom.
    QTest::newRow("fetch with section and origin")
        << QByteArray("* 4 FETCH (UID 9 BODY[HEADER.FIELDS (References)]<0> \"x\" FLAGS (\\Seen))\r\n") << u
        << ""
        << "FETCH" << 4 << ""
        << ""
        << ""
        << "(UID 9 BODY[HEADER.FIELDS (References)]<0> \"x\" FLAGS (\\Seen))";
    QTest::newRow("nested lists")
        << QByteArray("* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") "
                      "NIL NIL \"7bit\" 5 1) \"mixed\"))\r\n")
        << u << ""
        << "FETCH" << 1 << ""
        << ""
        << ""
        << "(BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1) "
           "\"mixed\"))";
    // The set 1:3,7 is left as one atom for the caller to take apart.
    QTest::newRow("esearch") << QByteArray("* ESEARCH (TAG \"W0003\") UID ALL 1:3,7\r\n") << u << ""
                             << "ESEARCH" << -1 << ""
                             << ""
                             << ""
                             << "(TAG \"W0003\") UID ALL 1:3,7";
    QTest::newRow("bye") << QByteArray("* BYE Server shutting down\r\n") << u << ""
                         << "BYE" << -1 << ""
                         << ""
                         << "Server shutting down"
                         << "";
}

void TestImapReader::parsesResponses() {
    QFETCH(QByteArray, input);
    QFETCH(int, kind);
    QFETCH(QString, tag);
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, code);
    QFETCH(QString, codeArgs);
    QFETCH(QString, text);
    QFETCH(QString, values);
    const TImapResponse r = ReadOne(input);
    QCOMPARE(int(r.Kind), kind);
    QCOMPARE(QString::fromStdString(r.Tag), tag);
    QCOMPARE(QString::fromStdString(r.Name), name);
    // Number is looked at only when HasNumber is set.
    QCOMPARE(r.HasNumber ? int(r.Number) : -1, number);
    QCOMPARE(QString::fromStdString(r.Code), code);
    QCOMPARE(QString::fromStdString(r.CodeArgs), codeArgs);
    QCOMPARE(QString::fromStdString(r.Text), text);
    QCOMPARE(Show(r.Values), values);
}

// Literal sizes count bytes, not characters: the name is 6 bytes because á takes two, the body is
// 5 with CR, LF and NUL among them, and )"( is 3. Their content must not be read as syntax, though
// it holds a line end, a quote and parentheses.
void TestImapReader::literalsWhereStringsStand() {
    // {n}, {n+} and ~{n} as a mailbox name, inside a list and holding CRLF and NUL.
    const QByteArray input = QByteArray("* LIST () \"/\" {6}\r\nSz\xc3\xa1ml\r\n"
                                        "* 2 FETCH (BODY[1] ~{5}\r\na\r\n") +
                             QByteArray("\0b", 2) + QByteArray(" X ({3+}\r\n)\"( NIL))\r\nW1 OK\r\n");
    TImapMemorySource source(input.toStdString());
    TImapReader reader(source);
    const TImapResponse list = reader.Read();
    QCOMPARE(list.Values.size(), size_t(3));
    QCOMPARE(QByteArray::fromStdString(list.Values[2].Text), QByteArray("Sz\xc3\xa1ml"));
    const TImapResponse fetch = reader.Read();
    // Find takes the name of an item and gives the value that follows it in the list.
    const TImapValue* body = fetch.Values[0].Find("BODY[1]");
    QVERIFY(body);
    // The length is given because the NUL would otherwise end the expected text after three bytes.
    QCOMPARE(QByteArray::fromStdString(body->Text), QByteArray("a\r\n\0b", 5));
    const TImapValue* x = fetch.Values[0].Find("X");
    QVERIFY(x && x->IsList());
    QCOMPARE(Show(*x), QString("(\")\"(\" NIL)"));
    QCOMPARE(QString::fromStdString(reader.Read().Tag), QString("W1"));
    // Three responses use up the input exactly, so bytes inside literals are counted too.
    QCOMPARE(reader.BytesRead(), quint64(input.size()));
}

void TestImapReader::fetchListWithDovecotsLiterals() {
    // As Dovecot sends a raw UTF-8 subject and names inside ENVELOPE.
    const QByteArray input =
        "* 1 FETCH (UID 7 FLAGS (\\Seen) ENVELOPE (\"Thu, 17 Dec 2026 15:50:10 -0000\" {13}\r\n"
        "\xc3\x81rv\xc3\xadzt\xc5\xb1r\xc5\x91 (({7}\r\nFelad\xc3\xb3 NIL \"sender\" \"example.org\")) NIL "
        "NIL "
        "((NIL NIL \"user\" \"example.org\")) NIL NIL NIL \"<id@x>\") RFC822.SIZE 321 "
        "BODY[HEADER.FIELDS (REFERENCES)] {21}\r\nReferences: <a@b>\r\n\r\n)\r\n"
        "W5 OK Fetch completed.\r\n";
    // The sizes in the input must fit the bytes: 13 for Árvíztűrő, where four letters take two
    // bytes each, 7 for Feladó, and 21 for the References line of 17 with two line ends.
    TImapMemorySource source(input.toStdString());
    TImapReader reader(source);
    const TImapResponse r = reader.Read();
    const TImapValue& list = r.Values[0];
    QCOMPARE(list.Find("UID")->Number(), quint64(7));
    const TImapValue* envelope = list.Find("ENVELOPE");
    // An ENVELOPE has ten fields at fixed places, and absent ones are sent as NIL, so an index
    // always means the same field.
    QVERIFY(envelope && envelope->Items.size() == 10);
    QCOMPARE(QString::fromStdString(envelope->Items[1].Text), QString("Árvíztűrő"));
    // From is a list of addresses and an address is a list too: item 2 of the envelope, its first
    // address, and in that the name.
    QCOMPARE(QString::fromStdString(envelope->Items[2].Items[0].Items[0].Text), QString("Feladó"));
    QVERIFY(envelope->Items[3].IsNil());
    QCOMPARE(list.Find("RFC822.SIZE")->Number(), quint64(321));
    QCOMPARE(QString::fromStdString(list.Find("BODY[HEADER.FIELDS (REFERENCES)]")->Text),
             QString("References: <a@b>\r\n\r\n"));
    // The next response is read cleanly only if the last literal ended at the right byte.
    QCOMPARE(QString::fromStdString(reader.Read().Name), QString("OK"));
}

void TestImapReader::limitsAreTypedFailures_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("kind");
    const int large = EImapError::ikTooLarge;
    // The input ends without a line end, yet the kind is not ikClosed: the limit has to strike
    // while the line is still being read.
    QTest::newRow("line without end") << QByteArray("* OK ") + QByteArray(70000, 'a') << large;
    // Three bytes follow an announced two million. The announced size alone must be refused,
    // before any of the data is waited for.
    QTest::newRow("literal above limit") << QByteArray("* 1 FETCH (BODY[] {2000000}\r\nabc") << large;
    // The number has 26 digits, more than 64 bits can hold. It must count as too large and not
    // wrap round to a small size.
    QTest::newRow("literal size beyond any number")
        << QByteArray("* 1 FETCH (X {99999999999999999999999999}\r\n") << large;
    // Lists inside lists are bounded as well, although these 100 are closed properly and the line
    // is short.
    QTest::newRow("nesting") << QByteArray("* 1 FETCH ") + QByteArray(100, '(') + QByteArray(100, ')') +
                                    "\r\n"
                             << large;
    // 200 literals of 60000 bytes make 12,000,000 in all, which aims at the limit for a response
    // as a whole.
    QByteArray many = "* 1 FETCH (";
    for (int i = 0; i < 200; ++i)
        many += "A {60000}\r\n" + QByteArray(60000, 'x');
    QTest::newRow("response of many literals") << many + ")\r\n" << large;
    // Ten bytes are promised and three come, so the end of the input falls inside the literal.
    QTest::newRow("closed inside a literal")
        << QByteArray("* 1 FETCH (X {10}\r\nabc") << int(EImapError::ikClosed);
    QTest::newRow("closed inside a line") << QByteArray("* 1 FETCH (X") << int(EImapError::ikClosed);
    QTest::newRow("closed before anything") << QByteArray() << int(EImapError::ikClosed);
}

void TestImapReader::limitsAreTypedFailures() {
    QFETCH(QByteArray, input);
    QFETCH(int, kind);
    QCOMPARE(KindOf(input), kind);
}

void TestImapReader::malformedInputIsProtocolFailure_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("no tag") << QByteArray(" OK\r\n");
    QTest::newRow("tag alone") << QByteArray("A1\r\n");
    // A tag may be followed only by a final status. Data under a tag is refused here, and so is
    // BYE in the next row.
    QTest::newRow("tagged data") << QByteArray("A1 FETCH (UID 1)\r\n");
    QTest::newRow("tagged bye") << QByteArray("A1 BYE x\r\n");
    QTest::newRow("unclosed quote") << QByteArray("* LIST () \"/\" \"abc\r\n");
    // The backslash takes the last quote as content, so the string has no end.
    QTest::newRow("quote escaped at the line end") << QByteArray("* LIST () \"/\" \"abc\\\"\r\n");
    QTest::newRow("escape at the line end") << QByteArray("* LIST () \"/\" \"abc\\\r\n");
    QTest::newRow("unclosed list") << QByteArray("* 1 FETCH (UID 1\r\n");
    // The mirror image of the row above: a parenthesis closes a list that was never opened.
    QTest::newRow("stray close") << QByteArray("* 1 FETCH UID 1)\r\n");
    QTest::newRow("unclosed bracket") << QByteArray("* 1 FETCH (BODY[1 x)\r\n");
    // A size in braces announces a literal only as the last thing on its line.
    QTest::newRow("literal not at line end") << QByteArray("* 1 FETCH (X {3} abc)\r\n");
    QTest::newRow("literal without digits") << QByteArray("* 1 FETCH (X {}\r\n");
    // Message numbers have 32 bits, so nothing above 4294967295 is possible; cutting the value
    // down would name a wrong message.
    QTest::newRow("message number too big") << QByteArray("* 99999999999 EXISTS\r\n");
    QTest::newRow("unclosed code") << QByteArray("* OK [ALERT text\r\n");
}

void TestImapReader::malformedInputIsProtocolFailure() {
    QFETCH(QByteArray, input);
    QCOMPARE(KindOf(input), int(EImapError::ikProtocol));
}

void TestImapReader::streamsBodyLiteralInPieces() {
    // A body larger than any literal kept in memory passes through in pieces.
    const QByteArray body(300000, 'b');
    const QByteArray input =
        "* 3 FETCH (UID 5 BODY[] {300000}\r\n" + body + " FLAGS ())\r\n* 4 FETCH (X {3}\r\nabc)\r\n";
    TImapMemorySource source(input.toStdString());
    TImapReader reader(source);
    // Far below the body's 300000 bytes, so the test passes only if a streamed body is exempt from
    // this limit.
    reader.MaxLiteralSize = 1000;
    QByteArray got;
    int pieces = 0;
    reader.OnLiteralData = [&](const char* Data, std::size_t Size) {
        got.append(Data, qsizetype(Size));
        ++pieces;
        // Inside the lambda a failed QVERIFY leaves just the lambda. The failure is recorded, but
        // the reader carries on.
        QVERIFY(Size <= 65536);
    };
    const TImapResponse r = reader.Read();
    const TImapValue* value = r.Values[0].Find("BODY[]");
    // The value remains in the tree as a marker: it tells that the body was streamed and how long
    // it was, while Text stays empty.
    QVERIFY(value && value->Streamed);
    QCOMPARE(value->StreamedSize, quint64(body.size()));
    QVERIFY(value->Text.empty());
    QCOMPARE(got, body);
    // 300000 divided by 65536 is about 4.6, so at least five pieces are needed.
    QVERIFY(pieces >= 5);
    // A literal that is no body is kept, and goes nowhere else.
    QCOMPARE(QString::fromStdString(reader.Read().Values[0].Find("X")->Text), QString("abc"));
    QCOMPARE(got.size(), body.size());
}

void TestImapReader::mailboxNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("plain") << "INBOX" << QByteArray("INBOX");
    QTest::newRow("accents") << "Számlák" << QByteArray("Sz&AOE-ml&AOE-k");
    // The ampersand opens a shifted run, so a real one is written as &-.
    QTest::newRow("ampersand") << "R&D" << QByteArray("R&-D");
    QTest::newRow("long Hungarian") << "Árvíztűrő tükörfúrógép"
                                    << QByteArray(
                                           "&AME-rv&AO0-zt&AXE-r&AVE- t&APw-k&APY-rf&APo-r&APM-g&AOk-p");
    QTest::newRow("hierarchy") << "Munka/Határidő" << QByteArray("Munka/Hat&AOE-rid&AVE-");
    // Characters above U+FFFF go in as two UTF-16 units. U+1F4E7 is D83D DCE7, and these four
    // bytes give 2D3c5w.
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xf0\x9f\x93\xa7 Posta")
                                     << QByteArray("&2D3c5w- Posta");
    // The comma is the 64th character of the modified alphabet, taking the place of '/', which
    // often separates folder levels.
    QTest::newRow("Japanese (RFC 3501 example)")
        << QString::fromUtf8("\xe5\x8f\xb0\xe5\x8c\x97") << QByteArray("&U,BTFw-");
}

void TestImapReader::mailboxNames() {
    QFETCH(QString, name);
    QFETCH(QByteArray, wire);
    QCOMPARE(QByteArray::fromStdString(EncodeMailboxName(name.toStdString())), wire);
    std::string decoded;
    // This form reports whether the name was valid; the one-argument form used further down always
    // yields something to show.
    QVERIFY(DecodeMailboxName(wire.toStdString(), decoded));
    QCOMPARE(QString::fromStdString(decoded), name);
}

void TestImapReader::foreignMailboxNamesStayPrintable_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("shown");
    QTest::newRow("raw UTF-8") << QByteArray("Sz\xc3\xa1ml\xc3\xa1k") << "Számlák";
    // A name that cannot be decoded is shown as it came, so the user still sees something to tell
    // folders apart by.
    QTest::newRow("unterminated shift") << QByteArray("Sz&AOE") << "Sz&AOE";
    QTest::newRow("bad base64") << QByteArray("&A!E-") << "&A!E-";
    // The base64 is sound and spells abc, but printable ASCII may not be shifted. The name counts
    // as invalid and stays untouched.
    QTest::newRow("shifted ASCII") << QByteArray("&AGEAYgBj-") << "&AGEAYgBj-";
    QTest::newRow("control character") << QByteArray("a\x1b[2Jb") << "a\uFFFD[2Jb";
    // A valid shift that decodes to U+001B. The replacement must therefore happen after decoding,
    // as the wire form has nothing suspicious in it.
    QTest::newRow("shifted control character") << QByteArray("&ABs-x") << "\uFFFDx";
}

void TestImapReader::foreignMailboxNamesStayPrintable() {
    QFETCH(QByteArray, wire);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(DecodeMailboxName(wire.toStdString())), shown);
}

// UIDs go in unsorted and with a repeat, and come out sorted, without it, and with neighbours
// joined: 1 to 5 become 1:5.
void TestImapReader::uidSetsSplitBelowLimit() {
    std::vector<std::uint32_t> uids;
    for (std::uint32_t i = 1; i <= 5; ++i)
        uids.push_back(i);
    uids.push_back(9);
    uids.push_back(3); // a repeat
    // Steps of two leave no neighbours, so none of these numbers can be joined and the text
    // becomes long enough to split.
    for (std::uint32_t i = 100; i < 30000; i += 2)
        uids.push_back(i);
    const std::vector<std::string> sets = TZenkIMAP::UidSets(uids, 1000);
    QVERIFY(sets.size() > 50);
    QVERIFY(QByteArray::fromStdString(sets.front()).startsWith("1:5,9,100,102,"));
    std::size_t count = 0;
    for (const std::string& set : sets) {
        QVERIFY(set.size() <= 1000);
        // A set has one item more than it has commas.
        count += QByteArray::fromStdString(set).count(',') + 1;
    }
    // Two items for 1:5 and 9, and 14950 even numbers from 100 to 29998. The sum shows that none
    // is lost or doubled where the text is split.
    QCOMPARE(count, std::size_t(2 + (30000 - 100) / 2));
    // No UIDs must give no sets at all, since an empty set would make an invalid command.
    QCOMPARE(TZenkIMAP::UidSets({}, 1000).size(), std::size_t(0));
}

void TestImapReader::printableText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    // The line end is removed, not replaced like the other control characters.
    QTest::newRow("line end dropped") << QByteArray("Mailbox full\r\n") << "Mailbox full";
    QTest::newRow("terminal controls") << QByteArray("a\x1b[2J\x07\x7f") << "a\uFFFD[2J\uFFFD\uFFFD";
    // U+009B starts a terminal sequence just as ESC [ does. Its two bytes give one replacement
    // character. The literal is split because \x9b followed by 31 would be read as one long hex
    // escape.
    QTest::newRow("C1 control in UTF-8") << QByteArray("x\xc2\x9b"
                                                       "31m")
                                         << "x\uFFFD31m";
    QTest::newRow("lone 8-bit byte") << QByteArray("x\x9by") << "x\uFFFDy";
    // These three bytes would spell '/' in a longer form than UTF-8 allows. They are not decoded,
    // and each byte gets its own replacement.
    QTest::newRow("overlong") << QByteArray("x\xe0\x80\xafy") << "x\uFFFD\uFFFD\uFFFDy";
    QTest::newRow("Hungarian stays") << QByteArray("Hib\xc3\xa1s jelsz\xc3\xb3") << "Hibás jelszó";
}

void TestImapReader::printableText() {
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(ImapPrintable(text.toStdString())), shown);
}

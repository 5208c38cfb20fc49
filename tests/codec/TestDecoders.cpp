#include "TestDecoders.h"

#include "codec/MimeDecoders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <vector>

namespace {
struct TCase {
    const char* Name;
    const char* Kind; // base64, qp, words, param
    QByteArray Input; // for param: name=value pairs, one a line
};

// Written once here; the expected outputs come from Python's email package at each run
// (decode_reference.py on /usr/bin/python3), so that the comparison is with the real thing.
const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases{
        {"b64 plain", "base64", "YWJj"},
        {"b64 padded", "base64", "YWI="},
        {"b64 missing padding", "base64", "YWI"},
        {"b64 line breaks and blanks", "base64", "YW Jj\r\nZGVm\r\n"},
        {"b64 letters outside the alphabet", "base64", "YW*J!j"},
        {"b64 data after the padding", "base64", "YQ==YWJj"},
        {"b64 padding in the middle of a group", "base64", "YWJj====ZGVm"},
        {"b64 leading padding", "base64", "=YWJj"},
        {"b64 stray padding", "base64", "Y=Q=="},
        {"b64 trailing bits set", "base64", "YR=="},
        {"b64 binary", "base64", "AP/+gA=="},
        {"b64 empty", "base64", ""},
        {"qp plain", "qp", "a=3Db"},
        {"qp lower-case hex", "qp", "caf=c3=a9"},
        {"qp soft break CRLF", "qp", "a=\r\nb"},
        {"qp soft break LF", "qp", "a=\nb"},
        {"qp soft break with junk before LF", "qp", "a=\rxyz\nb"},
        {"qp invalid escape", "qp", "a=G1b"},
        {"qp equals at the end", "qp", "a="},
        {"qp one digit at the end", "qp", "a=4"},
        {"qp one digit then text", "qp", "a=4x=41"},
        {"qp double equals", "qp", "a==41"},
        {"qp blank after equals", "qp", "a= \r\nb"},
        {"qp trailing blanks kept", "qp", "a  \r\nb\t"},
        {"qp line ends kept", "qp", "a\r\nb\nc"},
        {"qp encoded line ends", "qp", "a=0D=0Ab=00"},
        {"ew Q", "words", "=?utf-8?q?=C3=81rv=C3=ADzt=C5=B1r=C5=91_t=C3=BCk=C3=B6rf=C3=BAr=C3=B3g=C3=A9p?="},
        {"ew B", "words", "=?UTF-8?B?w4FydsOtenTFsXLFkQ==?="},
        {"ew Latin-2", "words", "=?iso-8859-2?Q?=D5r?="},
        {"ew Windows-1250", "words", "=?windows-1250?q?=8Aa=9Ea?="},
        {"ew blanks between words dropped", "words", "=?utf-8?q?a?=  \t =?utf-8?q?b?="},
        {"ew blanks before text kept", "words", "=?utf-8?q?a?=  x =?utf-8?q?b?= y"},
        {"ew inside a word", "words", "x=?utf-8?q?a?=y"},
        {"ew language", "words", "=?utf-8*hu?q?sz=C3=B3?="},
        {"ew unknown charset", "words", "=?x-nope?q?a=E9b?="},
        {"ew invalid bytes", "words", "=?utf-8?q?a=FFb?="},
        {"ew unknown encoding", "words", "=?utf-8?x?abc?= =?utf-8?q?d?="},
        {"ew too many parts", "words", "=?utf-8?q?a?b?="},
        {"ew unterminated", "words", "=?utf-8?q?abc"},
        {"ew blank inside", "words", "=?utf-8?q?a b?="},
        {"ew Q escape after the encoding", "words", "=?utf-8?q?=41b?="},
        {"ew invalid Q escape kept", "words", "=?utf-8?q?a=ZZ?="},
        {"ew B missing padding", "words", "=?utf-8?b?YWI?="},
        {"ew empty", "words",
         "=?utf-8?q?"
         "?="}, // split: "??=" would read as a trigraph
        {"ew plain text", "words", "Hello, world"},
        {"ew after a malformed one", "words", "=?x?= y=?utf-8?q?a?="},
        {"ew inside a malformed one", "words", "=?x?=y=?utf-8?q?a?="},
        {"ew controls and direction marks pass", "words", "=?utf-8?q?a=1B[2J=E2=80=AEb?="},
        {"param plain", "param", "filename=a b.txt"},
        {"param extended", "param", "filename*=utf-8''%C3%A1rv%C3%ADz.txt"},
        {"param continuations", "param", "filename*0=a\nfilename*1=b.txt"},
        {"param continuations out of order", "param", "filename*1=b\nfilename*0=a"},
        {"param extended continuations", "param",
         "filename*0*=utf-8''%C3%A1\nfilename*1*=%C3%A9\nfilename*2=.txt"},
        {"param language", "param", "filename*=iso-8859-2'hu'%F5r.txt"},
        {"param unknown charset", "param", "filename*=x-nope''%41%FF.txt"},
        {"param plain first of duplicates", "param", "filename=plain\nfilename*=utf-8''fancy"},
        {"param lone percent", "param", "filename*=utf-8''a%"},
        {"param invalid percent", "param", "filename*=utf-8''%G1"},
        {"param gap", "param", "filename*0=a\nfilename*2=c"},
        {"param no quotes", "param", "filename*=abc"},
        {"param empty charset", "param", "filename*=''abc"},
        {"param quote inside", "param", "filename=a\"b\\c"},
        {"param other names", "param", "name=x\nfilenames=y\nfilename*x=z"},
        {"param none", "param", "name=x"},
    };
    return cases;
}

std::vector<std::pair<std::string, std::string>> Pairs(const QByteArray& Lines) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const QByteArray& line : Lines.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        pairs.emplace_back(line.left(equals).toStdString(), line.mid(equals + 1).toStdString());
    }
    return pairs;
}

std::string Decode(const TCase& Case) {
    const std::string input = Case.Input.toStdString();
    const QByteArray kind(Case.Kind);
    if (kind == "base64")
        return DecodeBase64(input);
    if (kind == "qp")
        return DecodeQuotedPrintable(input);
    if (kind == "words")
        return DecodeEncodedWords(input);
    return DecodeMimeParameter(Pairs(Case.Input), "filename");
}
} // namespace

void TestDecoders::initTestCase() {
    QJsonArray request;
    for (const TCase& c : Cases()) {
        if (QByteArray(c.Kind) != "param") {
            request.append(QJsonArray{c.Kind, QString::fromLatin1(c.Input.toHex())});
            continue;
        }
        QJsonArray pairs;
        for (const auto& [name, value] : Pairs(c.Input))
            pairs.append(QJsonArray{QString::fromStdString(name),
                                    QString::fromLatin1(QByteArray::fromStdString(value).toHex())});
        request.append(QJsonArray{c.Kind, pairs});
    }
    QProcess python;
    python.start("/usr/bin/python3", {QFINDTESTDATA("decode_reference.py")});
    QVERIFY(python.waitForStarted(10000));
    python.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonArray answers = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    QCOMPARE(size_t(answers.size()), Cases().size());
    for (size_t i = 0; i < Cases().size(); ++i)
        FReference.insert(Cases()[i].Name, QByteArray::fromHex(answers[qsizetype(i)].toString().toLatin1()));
}

void TestDecoders::decodesAsPythonsEmailDoes_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < Cases().size(); ++i)
        QTest::newRow(Cases()[i].Name) << int(i);
}

void TestDecoders::decodesAsPythonsEmailDoes() {
    QFETCH(int, index);
    const TCase& c = Cases()[size_t(index)];
    QCOMPARE(QByteArray::fromStdString(Decode(c)), FReference.value(c.Name));
}

void TestDecoders::bodiesDecodeTheSameInAnyBlocks_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < Cases().size(); ++i)
        if (QByteArray(Cases()[i].Kind) == "base64" || QByteArray(Cases()[i].Kind) == "qp")
            QTest::newRow(Cases()[i].Name) << int(i);
}

// A body comes from the network in blocks that end anywhere: one octet at a time gives the same.
void TestDecoders::bodiesDecodeTheSameInAnyBlocks() {
    QFETCH(int, index);
    const TCase& c = Cases()[size_t(index)];
    std::string out;
    if (QByteArray(c.Kind) == "base64") {
        TBase64Decoder decoder;
        for (const char b : c.Input)
            decoder.Feed(&b, 1, out);
    } else {
        TQuotedPrintableDecoder decoder;
        for (const char b : c.Input)
            decoder.Feed(&b, 1, out);
        decoder.Finish(out);
    }
    QCOMPARE(QByteArray::fromStdString(out), FReference.value(c.Name));
}

// Header values from a server may be long and built to hurt: many word starts with no end, many
// words, a huge one. Each decodes in one pass (a quadratic decoder takes minutes here).
void TestDecoders::hostileHeadersTakeLinearTime() {
    const std::string starts = QByteArray("=? ").repeated(300000).toStdString();
    QCOMPARE(DecodeEncodedWords(starts), starts);
    const std::string words = QByteArray("=?utf-8?q?a?= ").repeated(100000).toStdString();
    QCOMPARE(DecodeEncodedWords(words), std::string(100000, 'a') + " ");
    const std::string nested = "x" + QByteArray("=?utf-8?q?").repeated(100000).toStdString();
    QCOMPARE(DecodeEncodedWords(nested).size(), nested.size());
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 100000; i > 0; --i)
        many.emplace_back("filename*" + std::to_string(i - 1), "a");
    // A number beyond any count leaves a gap: passed over.
    many.emplace_back("filename*99999999999999999999", "b");
    QCOMPARE(DecodeMimeParameter(many, "filename"), std::string(100000, 'a'));
}

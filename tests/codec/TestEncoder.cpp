/*
 * Checks the base64 and uuencode output of TZenkUUProcessor, and how it treats its streams and
 * events. Most tests go through Encoded, which runs one encode between two memory streams, and
 * compare the text with what a Python child process makes of the same bytes, or with short
 * literals. The rest set up the encoder themselves, with WatchedStream or ShortStream where
 * writes, failures or a wrong size matter. Each test builds its own streams, but the encoder path
 * is shared state that must be restored.
 */
#include "TestEncoder.h"

#include "codec/ZenkS_Stream.h"
#include "codec/ZenkUUE.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

#include <QProcess>
#include <QTest>
#include <random>
#include <string>
#include <vector>

namespace {

// The generator's sequence is fixed by the seed, so a failing case repeats with the same bytes on
// the next run. Each 32-bit result gives one byte, its lowest eight bits.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

// The input stream stands at its end after WriteBuffer, so this relies on Encode rewinding it. The
// output starts empty, so its whole content is the encoded text.
std::string Encoded(const std::string& input, UUMethods method) {
    TMemoryStream in, out;
    in.WriteBuffer(input.data(), static_cast<int32_t>(input.size()));
    TZenkUUProcessor encoder;
    encoder.Method = method;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.Encode();
    return std::string(out.Memory(), static_cast<size_t>(out.Size()));
}

// Runs a Python snippet on Debian's interpreter with the bytes on its standard input.
QByteArray Python(const char* script, const std::string& input) {
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script});
    if (!python.waitForStarted(10000))
        return "python did not start";
    python.write(input.data(), static_cast<qint64>(input.size()));
    // The scripts read standard input to its end, which comes only once this channel closes.
    // Without it Python would keep waiting and the wait below would run out.
    python.closeWriteChannel();
    // A failure comes back as text instead of the expected bytes, so the caller's comparison
    // fails.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return "python failed: " + python.readAllStandardError();
    return python.readAllStandardOutput();
}

// Records the writes and seeks it receives; can be told to fail on a given write.
class WatchedStream : public TMemoryStream {
public:
    int32_t Write(const void* Buffer, int32_t Count) override {
        // Only writes that are let through are counted, so failOnWrite is a zero-based index: 2
        // lets two writes pass and fails the third. The count then stands still, so further writes
        // fail too. The default of -1 matches no count. The log must be set whenever a failure is
        // asked for, as it is used here unchecked.
        if (static_cast<int>(writes.size()) == failOnWrite) {
            log->push_back("failing write");
            throw EWriteError("Stream write error");
        }
        writes.push_back(Count);
        return TMemoryStream::Write(Buffer, Count);
    }
    int32_t Seek(int32_t Offset, uint16_t Origin) override {
        // Only seeks from the beginning are logged; those with another origin pass on unrecorded.
        if (log && Origin == 0)
            log->push_back("seek " + std::to_string(Offset));
        return TMemoryStream::Seek(Offset, Origin);
    }
    std::vector<int32_t> writes;
    std::vector<std::string>* log = nullptr;
    int failOnWrite = -1;
};

// Reports a size larger than the bytes it delivers.
class ShortStream : public TMemoryStream {
public:
    int32_t Seek(int32_t Offset, uint16_t Origin) override {
        // Origin 2 counts from the end, so with 4 bytes held, offset 0 asks for position 1004.
        // Reads are untouched and still give 4 bytes.
        if (Origin == 2)
            return TMemoryStream::Seek(Offset + 1000, Origin);
        return TMemoryStream::Seek(Offset, Origin);
    }
};

} // namespace

void TestEncoder::base64MatchesPython_data() {
    QTest::addColumn<int>("size");
    // The sizes cover an empty input, each remainder of a three-byte group (7, 8, 9) and both
    // sides of the 45-byte line. The largest, 1048576 bytes, makes 23301 full lines and a last one
    // of 31 bytes.
    for (int size : {0, 1, 2, 3, 7, 8, 9, 44, 45, 46, 47, 90, 1 << 20})
        QTest::addRow("%d bytes", size) << size;
}

void TestEncoder::base64MatchesPython() {
    QFETCH(int, size);
    const std::string input = RandomBytes(static_cast<size_t>(size), static_cast<unsigned>(size));
    const QByteArray expected = Python("import sys, base64\n"
                                       "e = base64.b64encode(sys.stdin.buffer.read())\n"
                                       "sys.stdout.buffer.write(b''.join(e[i:i+60] + b'\\r\\n'"
                                       " for i in range(0, len(e), 60)))\n",
                                       input);
    const std::string text = Encoded(input, uuMime);
    QCOMPARE(QByteArray::fromStdString(text), expected);
}

// Each instruction set the processor has, on every tail length of a line and of a group, and on
// a large input; the chosen path is put back afterwards.
void TestEncoder::everyPathMatchesPython_data() {
    QTest::addColumn<int>("path");
    QTest::newRow("portable") << int(epPortable);
    QTest::newRow("SSSE3") << int(epSsse3);
    QTest::newRow("AVX2") << int(epAvx2);
}

void TestEncoder::everyPathMatchesPython() {
    QFETCH(int, path);
    // The path outlives this test, so the one in use is kept here to be put back for the tests
    // that follow.
    const TEncoderPath chosen = CurrentEncoderPath();
    if (!SetEncoderPath(static_cast<TEncoderPath>(path)))
        QSKIP("this processor lacks the instruction set");
    const std::string input = RandomBytes(300, 300);
    const std::string large = RandomBytes((1 << 20) + 7, 7);
    std::string mime, uu;
    // The bound is inclusive: 301 prefixes, from 0 to 300 bytes, matching range(301) in the
    // script. The bar after each lies outside both alphabets, so text that slips from one prefix
    // into the next can't go unnoticed.
    for (size_t n = 0; n <= input.size(); ++n) {
        mime += Encoded(input.substr(0, n), uuMime) + "|";
        uu += Encoded(input.substr(0, n), uuCode) + "|";
    }
    mime += Encoded(large, uuMime);
    uu += Encoded(large, uuCode);
    // Restored before the comparisons, because a failing QCOMPARE or QVERIFY returns from the
    // function at once.
    SetEncoderPath(chosen);
    const QByteArray expected = Python(
        "import sys, base64, binascii\n"
        "d = sys.stdin.buffer.read()\n"
        "small, large = d[:300], d[300:]\n"
        "def b64(x):\n"
        "    e = base64.b64encode(x)\n"
        "    return b''.join(e[i:i+60] + b'\\r\\n' for i in range(0, len(e), 60))\n"
        "def uu(x):\n"
        "    out = b''\n"
        "    for i in range(0, len(x), 45):\n"
        "        c = x[i:i+45]\n"
        "        out += binascii.b2a_uu(c, backtick=True)[:1 + (len(c) * 4 + 2) // 3] + b'\\r\\n'\n"
        "    return out + b'`\\r\\n'\n"
        "for f in (b64, uu):\n"
        "    sys.stdout.buffer.write(b''.join(f(small[:n]) + b'|' for n in range(301)) + f(large) + b'~')\n",
        input + large);
    const QList<QByteArray> both = expected.split('~');
    // The script ends each of its two texts with a tilde, so a complete answer splits into those
    // two and an empty third part.
    QCOMPARE(both.size(), 3);
    QVERIFY(QByteArray::fromStdString(mime) == both[0]);
    QVERIFY(QByteArray::fromStdString(uu) == both[1]);
}

// Python's uuencode pads the last group to four characters; ours ends after the characters that
// carry data, and closes with the grave accent alone.
void TestEncoder::uuencodeMatchesPython() {
    // 100007 bytes are 2222 full lines and 17 bytes over. That tail needs (17 * 4 + 2) / 3 = 23
    // characters after the length character, where Python's padded line has 24.
    const std::string input = RandomBytes(100000 + 7, 99);
    const QByteArray expected =
        Python("import sys, binascii\n"
               "d = sys.stdin.buffer.read()\n"
               "for i in range(0, len(d), 45):\n"
               "    c = d[i:i+45]\n"
               "    l = binascii.b2a_uu(c, backtick=True)\n"
               "    sys.stdout.buffer.write(l[:1 + (len(c) * 4 + 2) // 3] + b'\\r\\n')\n"
               "sys.stdout.buffer.write(b'`\\r\\n')\n",
               input);
    QCOMPARE(QByteArray::fromStdString(Encoded(input, uuCode)), expected);
}

void TestEncoder::uuencodeExamples_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("text");
    // The first character is 32 plus the line's byte count, so 3 gives #. The bytes 61 62 63 hex
    // split into the six-bit values 24, 22, 9 and 35, and adding 32 to each gives 86)C.
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("#86)C\r\n`\r\n");
    QTest::newRow("a") << QByteArray("a") << QByteArray("!80\r\n`\r\n");
    QTest::newRow("ab") << QByteArray("ab") << QByteArray("\"86(\r\n`\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray("`\r\n");
    // A six-bit value of zero is written as a grave accent, not a blank. 45 bytes fill a line,
    // with M for 32 + 45; the 46th opens a second line of its own.
    QTest::newRow("45 zero bytes") << QByteArray(45, '\0') << "M" + QByteArray(60, '`') + "\r\n`\r\n";
    QTest::newRow("46 zero bytes") << QByteArray(46, '\0') << "M" + QByteArray(60, '`') + "\r\n!``\r\n`\r\n";
}

void TestEncoder::uuencodeExamples() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(Encoded(input.toStdString(), uuCode)), text);
}

void TestEncoder::base64Lines_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QByteArray>("lastEnd");
    QTest::newRow("45") << 45 << QList<int>{60} << QByteArray();
    QTest::newRow("46") << 46 << QList<int>{60, 4} << QByteArray("==");
    QTest::newRow("47") << 47 << QList<int>{60, 4} << QByteArray("=");
    QTest::newRow("48") << 48 << QList<int>{60, 4} << QByteArray();
}

void TestEncoder::base64Lines() {
    QFETCH(int, size);
    QFETCH(QList<int>, lengths);
    QFETCH(QByteArray, lastEnd);
    const QByteArray text =
        QByteArray::fromStdString(Encoded(std::string(static_cast<size_t>(size), 'x'), uuMime));
    QVERIFY(text.endsWith("\r\n"));
    // The last line end is cut off first, or the split would add an empty line. Every line but the
    // last therefore still carries its carriage return, which the loop checks and removes before
    // measuring.
    QList<QByteArray> lines = text.chopped(2).split('\n');
    QList<int> got;
    for (QByteArray& line : lines) {
        QVERIFY(line.endsWith('\r') || &line == &lines.last());
        if (line.endsWith('\r'))
            line.chop(1);
        got << int(line.size());
    }
    QCOMPARE(got, lengths);
    QVERIFY(lines.last().endsWith(lastEnd));
    // Any line ends with an empty array, so for 45 and 48 bytes it is this count that proves there
    // is no padding.
    QCOMPARE(lines.last().count('='), lastEnd.size());
}

void TestEncoder::oneWritePerLine() {
    TMemoryStream in;
    in.WriteBuffer(RandomBytes(100, 1).data(), 100);
    WatchedStream out;
    TZenkUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.Encode();
    // Method is left unset, so this also shows that base64 is the default. 100 bytes split into
    // 45, 45 and 10, giving 60, 60 and 16 characters, each with two more for the line end.
    QCOMPARE(out.writes, (std::vector<int32_t>{62, 62, 18}));

    out.writes.clear();
    out.SetSize(0);
    encoder.Method = uuCode;
    encoder.Encode();
    // Each uuencode line has a length character as well: 1 + 60 + 2 = 63 and, for the last 10
    // bytes, 1 + 14 + 2 = 17. The closing line is a write of its own.
    QCOMPARE(out.writes, (std::vector<int32_t>{63, 63, 17, 3}));
}

// As message composition uses it: the text lands in a memory stream behind a buffered stream,
// and is all there once Encode returns, before the buffered stream is released.
void TestEncoder::throughBufferedStreamAsComposed() {
    const std::string input = RandomBytes(100000, 5);
    TMemoryStream in, memory;
    in.WriteBuffer(input.data(), static_cast<int32_t>(input.size()));
    TS_BufferStream buffered(&memory);
    TZenkUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &buffered;
    encoder.Encode();
    // Encode leaves its output at the start, so the text can be read back below without a seek.
    QCOMPARE(buffered.Position(), 0);
    QCOMPARE(in.Position(), 100000);
    const std::string text = Encoded(input, uuMime);
    QCOMPARE(memory.Size(), static_cast<int32_t>(text.size()));
    QVERIFY(std::string(memory.Memory(), text.size()) == text);
    std::string back(text.size(), '\0');
    QCOMPARE(buffered.Read(back.data(), static_cast<int32_t>(back.size())),
             static_cast<int32_t>(text.size()));
    QVERIFY(back == text);
}

void TestEncoder::emptyInputFiresBothEvents() {
    for (UUMethods method : {uuMime, uuCode}) {
        TMemoryStream in, out;
        std::vector<std::string> events;
        TZenkUUProcessor encoder;
        encoder.Method = method;
        encoder.InputStream = &in;
        encoder.OutputStream = &out;
        encoder.OnBeginEncode = [&](TObject* Sender) {
            // Inside the handler a failed QCOMPARE leaves only the lambda, not the test; the event
            // is then missing from the list compared below.
            QCOMPARE(Sender, &encoder);
            events.push_back("begin");
        };
        encoder.OnEndEncode = [&](TObject* Sender) {
            QCOMPARE(Sender, &encoder);
            events.push_back("end at " + std::to_string(out.Position()));
        };
        encoder.Encode();
        // The end event sees position 0 for uuencode too, though three bytes have been written by
        // then: the output is rewound before the event fires.
        QCOMPARE(events, (std::vector<std::string>{"begin", "end at 0"}));
        QCOMPARE(std::string(out.Memory(), static_cast<size_t>(out.Size())),
                 std::string(method == uuMime ? "" : "`\r\n"));
    }
}

void TestEncoder::inputAtEndIsEncodedInFull() {
    TMemoryStream in, out;
    in.WriteBuffer("abc", 3);
    QCOMPARE(in.Position(), 3);
    TZenkUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.Encode();
    QCOMPARE(std::string(out.Memory(), static_cast<size_t>(out.Size())), std::string("YWJj\r\n"));
    // A second run rewinds the input again and writes where the output stands.
    out.SetPosition(out.Size());
    encoder.Encode();
    QCOMPARE(std::string(out.Memory(), static_cast<size_t>(out.Size())), std::string("YWJj\r\nYWJj\r\n"));
}

void TestEncoder::textFollowsExistingOutput() {
    TMemoryStream in, out;
    in.WriteBuffer("abcd", 4);
    out.WriteBuffer("0123456789", 10);
    TZenkUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.Encode();
    // Writing started at position 10, behind the existing digits, and only afterwards did the
    // output go back to 0.
    QCOMPARE(out.Position(), 0);
    QCOMPARE(std::string(out.Memory(), static_cast<size_t>(out.Size())),
             std::string("0123456789YWJjZA==\r\n"));
}

void TestEncoder::failingOutputReportedAfterEndEvent() {
    TMemoryStream in;
    in.WriteBuffer(RandomBytes(200, 2).data(), 200);
    std::vector<std::string> log;
    WatchedStream out;
    out.log = &log;
    // 200 bytes make five lines, so the failure hits the third, in the middle of the text.
    out.failOnWrite = 2;
    TZenkUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.OnBeginEncode = [&](TObject*) { log.push_back("begin"); };
    encoder.OnEndEncode = [&](TObject*) { log.push_back("end"); };
    try {
        encoder.Encode();
        QFAIL("no failure");
    } catch (const EWriteError& e) {
        log.push_back("caught " + e.Message());
    }
    // The exception reaches the caller only after the output has been rewound and the end event
    // fired, so an end handler must expect to run after a failed encode as well.
    QCOMPARE(log, (std::vector<std::string>{"begin", "failing write", "seek 0", "end",
                                            "caught Stream write error"}));
    QCOMPARE(out.writes.size(), size_t(2));
}

void TestEncoder::failingBeginEventStopsAtOnce() {
    TMemoryStream in;
    in.WriteBuffer("abc", 3);
    std::vector<std::string> log;
    WatchedStream out;
    out.WriteBuffer("xy", 2);
    // Drops the record of the two-byte write just made, so that anything found later comes from
    // Encode.
    out.writes.clear();
    out.log = &log;
    TZenkUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.OnBeginEncode = [&](TObject*) { throw Exception("stop"); };
    encoder.OnEndEncode = [&](TObject*) { log.push_back("end"); };
    QVERIFY_THROWS_EXCEPTION(Exception, encoder.Encode());
    // Unlike a failing write, an exception from the begin event skips the end event and the
    // rewind: nothing is logged and the output stays at 2.
    QVERIFY(log.empty());
    QVERIFY(out.writes.empty());
    QCOMPARE(out.Position(), 2);
}

void TestEncoder::inputThatStopsEarlyEnds() {
    ShortStream in;
    in.WriteBuffer("abcd", 4);
    TMemoryStream out;
    TZenkUUProcessor encoder;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.Encode();
    // The encoder stops when the reads give no more, whatever size was reported, and the lone last
    // byte still becomes a padded group, ZA==.
    QCOMPARE(std::string(out.Memory(), static_cast<size_t>(out.Size())), std::string("YWJjZA==\r\n"));
}

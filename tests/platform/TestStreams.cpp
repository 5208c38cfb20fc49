/*
 * Checks the memory and file streams through their common calls: seeking, reading, writing and
 * sizing. A memory stream subclass records its Seek calls to show which ones Size and Position
 * make. The file tests work in temporary folders and check both the bytes that come back and the
 * error text when a file cannot be opened or created.
 */
#include "TestStreams.h"

#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

namespace {
// Counts Seek calls so the derivation of Position and Size can be seen.
class CountingStream : public TMemoryStream {
public:
    int32_t Seek(int32_t Offset, uint16_t Origin) override {
        calls.push_back({Offset, Origin});
        // Passes the call on unchanged, so the recording does not alter what the stream does.
        return TMemoryStream::Seek(Offset, Origin);
    }
    std::vector<std::pair<int32_t, uint16_t>> calls;
};
} // namespace

void TestStreams::positionAndSizeComeFromSeek() {
    CountingStream s;
    s.WriteBuffer("0123456789", 10);
    s.SetPosition(4);
    // Drops the calls made while writing and positioning, leaving those of Size and Position to
    // compare.
    s.calls.clear();
    QCOMPARE(s.Size(), 10);
    QCOMPARE(s.Position(), 4);
    // Size asks for the position (0, 1), goes to the end (0, 2) and returns to where it was (4,
    // 0); Position is the last (0, 1).
    const std::vector<std::pair<int32_t, uint16_t>> expected{{0, 1}, {0, 2}, {4, 0}, {0, 1}};
    QVERIFY(s.calls == expected);
}

void TestStreams::memoryStreamGrowsAndFillsGaps() {
    TMemoryStream s;
    QCOMPARE(s.Size(), 0);
    // The position may lie past the end; writing 2 bytes at 5 then gives size 7, with the gap read
    // back as zeros.
    QCOMPARE(s.Seek(5, soFromBeginning), 5);
    s.WriteBuffer("ab", 2);
    QCOMPARE(s.Size(), 7);
    char buffer[8] = {};
    s.SetPosition(0);
    // Read returns the count it got, here 7 of 8, and 0 at the end, without raising.
    QCOMPARE(s.Read(buffer, 8), 7);
    QCOMPARE(QByteArray(buffer, 7), QByteArray("\0\0\0\0\0ab", 7));
    QCOMPARE(s.Read(buffer, 1), 0);
    QCOMPARE(s.Seek(-2, soFromEnd), 5);
    QCOMPARE(s.Read(buffer, 2), 2);
    QCOMPARE(QByteArray(buffer, 2), QByteArray("ab"));
    // The position stood at 7 after the last read, so shrinking to 3 must pull it back to the new
    // end.
    s.SetSize(3);
    QCOMPARE(s.Position(), 3);
    QCOMPARE(s.Size(), 3);
}

void TestStreams::memoryStreamKeepsDataWhenReserved() {
    TMemoryStream s;
    s.WriteBuffer("xyz", 3);
    s.SetCapacity(1 << 20);
    const char* before = s.Memory();
    std::string big(1 << 19, 'q');
    s.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
    QCOMPARE(s.Memory(), before); // no reallocation within the reserved room
    QCOMPARE(QByteArray(s.Memory(), 3), QByteArray("xyz"));
    QCOMPARE(s.Size(), 3 + (1 << 19));
    s.Clear();
    QCOMPARE(s.Size(), 0);
    QCOMPARE(s.Capacity(), 0); // the memory goes back
}

void TestStreams::fileStreamRoundTrip() {
    QTemporaryDir dir;
    const std::string name = dir.filePath("f.bin").toStdString();
    {
        // The inner scope closes the writing stream before the file is opened again for reading.
        TFileStream f(name, fmCreate);
        f.WriteBuffer("hello world", 11);
        QCOMPARE(f.Size(), 11);
    }
    TFileStream f(name, fmOpenRead);
    QCOMPARE(f.Seek(6, soFromBeginning), 6);
    char buffer[5];
    f.ReadBuffer(buffer, 5);
    QCOMPARE(QByteArray(buffer, 5), QByteArray("world"));
    QCOMPARE(f.Read(buffer, 5), 0);
}

void TestStreams::fileOpenErrorsNameTheFullPath_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("missing file") << "missing.txt" << false << "Cannot open file ";
    QTest::newRow("folder in place of the file") << "folder" << false << "Cannot open file ";
    QTest::newRow("create in a missing folder") << "nowhere/new.txt" << true << "Cannot create file ";
    QTest::newRow("create over a folder") << "folder" << true << "Cannot create file ";
}

void TestStreams::fileOpenErrorsNameTheFullPath() {
    QFETCH(QString, relative);
    QFETCH(bool, create);
    QFETCH(QString, prefix);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QString saved = QDir::currentPath();
    // The names are relative, so the message can match only if the stream resolves them against
    // this folder.
    QDir::setCurrent(dir.path());
    QString message;
    try {
        TFileStream f(relative.toStdString(), create ? fmCreate : fmOpenRead);
    } catch (const EStreamError& e) {
        message = QString::fromStdString(e.Message());
    }
    // Goes back before the checks, because a failed QCOMPARE returns at once and would leave later
    // tests in a deleted folder.
    QDir::setCurrent(saved);
    QCOMPARE(message, prefix + dir.filePath(relative));
    QVERIFY(QFileInfo(dir.filePath("folder")).isDir());
}

void TestStreams::shortReadBufferRaises() {
    TMemoryStream s;
    s.WriteBuffer("ab", 2);
    s.SetPosition(0);
    char buffer[4];
    // Only 2 of the 4 bytes exist: ReadBuffer raises where Read would return 2.
    QVERIFY_THROWS_EXCEPTION(EReadError, s.ReadBuffer(buffer, 4));
}

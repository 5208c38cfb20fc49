/*
 * Exercises a stream that gathers reads and writes into a block in front of another stream, and
 * checks both what the caller sees and what reaches the wrapped stream. One test drives it in step
 * with a plain memory stream under seeded random operations; the others pin down single rules with
 * small fixed inputs. Helper streams stand in as the wrapped stream to record, limit or refuse
 * writes. Written bytes stay pending until a block fills, the position moves, a read comes or the
 * buffered stream is destroyed, so a test must cause one of these before it compares the wrapped
 * contents.
 */
#include "TestBufferStream.h"

#include "codec/ZenkS_Stream.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"

#include <QTest>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A memory stream that records the sizes of the writes it receives.
class RecordingStream : public TMemoryStream {
public:
    // Notes the size asked for before passing the call on, so the list shows how the bytes were
    // grouped, which the final contents cannot show.
    int32_t Write(const void* Buffer, int32_t Count) override {
        writes.push_back(Count);
        return TMemoryStream::Write(Buffer, Count);
    }
    // Passes the length explicitly because the contents may hold zero bytes, which would cut a C
    // string short.
    std::string Bytes() { return std::string(Memory(), static_cast<size_t>(Size())); }
    std::vector<int32_t> writes;
};

// Takes at most `room` bytes in all, then refuses more.
class FullStream : public TMemoryStream {
public:
    explicit FullStream(int32_t Room) : room(Room) {}
    // Reports a short count instead of failing. With room for 100, two writes of 64 return 64 and
    // then 36, and later ones return 0.
    int32_t Write(const void* Buffer, int32_t Count) override {
        const int32_t n = std::min(Count, room);
        room -= n;
        return TMemoryStream::Write(Buffer, n);
    }
    int32_t room;
};

class ThrowingStream : public TMemoryStream {
public:
    // Fails on every call, so bytes pending in a buffer in front of it can never be delivered.
    int32_t Write(const void*, int32_t) override { throw EWriteError("disk gone"); }
};

// The generator's sequence is fixed by the C++ standard, so the same seed gives the same bytes in
// every run and a failing step can be repeated.
std::string Filled(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

std::string Contents(TMemoryStream& s) {
    return std::string(s.Memory(), static_cast<size_t>(s.Size()));
}

} // namespace

// The rows differ in how counts relate to the block. With 7-byte blocks a count of up to 40 spans
// several blocks, while the 64-byte rows start from an empty stream, so the end is met early.
void TestBufferStream::matchesPlainStreamUnderRandomUse_data() {
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("initialSize");
    QTest::addColumn<int>("maxCount");
    for (unsigned seed : {1u, 2u, 3u}) {
        QTest::addRow("default block, seed %u", seed) << seed << int(DefaultBufferSize) << 100000 << 50000;
        QTest::addRow("7-byte block, seed %u", seed) << seed << 7 << 300 << 40;
        QTest::addRow("64-byte block, seed %u", seed) << seed << 64 << 0 << 200;
    }
}

// Every operation on the buffered stream must look, to the caller, exactly like the same operation
// on a plain memory stream; the wrapped stream must end up holding the same bytes.
void TestBufferStream::matchesPlainStreamUnderRandomUse() {
    QFETCH(unsigned, seed);
    QFETCH(int, bufferSize);
    QFETCH(int, initialSize);
    QFETCH(int, maxCount);

    std::mt19937 random(seed);
    // Gives 0 to n - 1. The argument must be above zero, which is why callers add 1 to a size or
    // count that may be 0.
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    const std::string initial = Filled(static_cast<size_t>(initialSize), seed + 100);
    TMemoryStream reference, wrapped;
    reference.WriteBuffer(initial.data(), initialSize);
    wrapped.WriteBuffer(initial.data(), initialSize);
    reference.SetPosition(0);
    wrapped.SetPosition(0);

    // Held by pointer so that it can be destroyed before the final comparison, while the wrapped
    // stream lives on.
    auto buffered = std::make_unique<TS_BufferStream>(&wrapped, bufferSize);
    bool lastReadDelivered = false;
    int putBacks = 0;
    for (int step = 0; step < 3000; ++step) {
        const QByteArray where = QByteArray("step ") + QByteArray::number(step);
        const int op = below(100);
        bool readDelivered = false;
        // Out of 100 draws, about 35 read, 30 write, 15 seek, 10 query position and size, and 10
        // put a byte back.
        if (op < 35) {
            const int count = below(maxCount + 1);
            std::string got(static_cast<size_t>(count), '\0'), want(static_cast<size_t>(count), '\0');
            const int32_t n = buffered->Read(got.data(), count);
            const int32_t m = reference.Read(want.data(), count);
            QVERIFY2(n == m, where);
            QVERIFY2(got.compare(0, static_cast<size_t>(n), want, 0, static_cast<size_t>(m)) == 0, where);
            readDelivered = n > 0 && n == count; // a read that met the end refilled nothing
        } else if (op < 65) {
            const int count = below(maxCount + 1);
            const std::string bytes = Filled(static_cast<size_t>(count), static_cast<unsigned>(step));
            QVERIFY2(buffered->Write(bytes.data(), count) == reference.Write(bytes.data(), count), where);
        } else if (op < 80) {
            const int32_t size = reference.Size();
            // Targets run from the start up to and including the end, never beyond it.
            const int32_t target = below(size + 1);
            switch (below(3)) {
            case 0:
                QVERIFY2(buffered->Seek(target, 0) == reference.Seek(target, 0), where);
                break;
            case 1: {
                const int32_t offset = target - reference.Position();
                QVERIFY2(buffered->Seek(offset, 1) == reference.Seek(offset, 1), where);
                break;
            }
            default:
                // From the end, the buffered stream counts backwards: with size 300 and target 290
                // it is given 10. The reference is sent to the same place from the start instead.
                QVERIFY2(buffered->Seek(size - target, 2) == reference.Seek(target, 0), where);
                break;
            }
        } else if (op < 90) {
            QVERIFY2(buffered->Position() == reference.Position(), where);
            QVERIFY2(buffered->Size() == reference.Size(), where);
            // Asked a second time because measuring the size must not disturb the logical
            // position.
            QVERIFY2(buffered->Position() == reference.Position(), where);
        } else {
            // Step back over the byte just handed out, putting the same byte back.
            const int32_t pos = reference.Position();
            // At position 0 there is no earlier byte to put back.
            if (pos > 0) {
                const char previous = reference.Memory()[pos - 1];
                try {
                    buffered->PutBack(previous);
                    // The reference is stepped back by hand, and not at all when PutBack throws,
                    // so a refusal leaves both streams where they were.
                    reference.SetPosition(pos - 1);
                    ++putBacks;
                } catch (const EStreamError& e) {
                    QVERIFY2(!lastReadDelivered,
                             where); // right after a full read one byte can always go back
                    QCOMPARE(e.Message(), std::string("PutBack overflow"));
                }
            }
        }
        // Set on every step, so the flag describes the step just before; any write, seek, query or
        // put-back in between clears it.
        lastReadDelivered = readDelivered;
    }
    // Without this the test would still pass if every put-back were refused.
    QVERIFY(putBacks > 0);
    // Destruction delivers the bytes still pending; comparing earlier could find the wrapped
    // stream short.
    buffered.reset();
    QCOMPARE(wrapped.Size(), reference.Size());
    QVERIFY(Contents(wrapped) == Contents(reference));
}

void TestBufferStream::newStreamOverEmptyStream() {
    TMemoryStream wrapped;
    TS_BufferStream s(&wrapped);
    QCOMPARE(s.Position(), 0);
    QCOMPARE(s.Size(), 0);
    QCOMPARE(s.BufferSize(), 32768);
    QVERIFY(s.State() == TBufferState::Idle);
}

void TestBufferStream::writesWaitUntilRepositioned() {
    RecordingStream wrapped;
    TS_BufferStream s(&wrapped);
    const std::string bytes = Filled(100, 7);
    QCOMPARE(s.Write(bytes.data(), 100), 100);
    QCOMPARE(wrapped.Size(), 0);
    QCOMPARE(s.Position(), 100);
    QVERIFY(wrapped.writes.empty());
    s.SetPosition(0);
    // All 100 bytes arrive in a single write, and before the move, so they land at offset 0 and
    // not at the new position.
    QCOMPARE(wrapped.writes, std::vector<int32_t>{100});
    QCOMPARE(wrapped.Position(), 0);
    std::string back(100, '\0');
    QCOMPARE(s.Read(back.data(), 100), 100);
    QVERIFY(back == bytes);
}

// The counts lie above, at and just below one block of 32768. For 40000, one block goes on and
// 7232 bytes stay pending; for 32767 nothing goes on yet.
void TestBufferStream::fullBlockGoesOnAtOnce_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("handedOn");
    QTest::addColumn<bool>("pending");
    QTest::newRow("40000") << 40000 << 32768 << true;
    QTest::newRow("32768") << 32768 << 32768 << false;
    QTest::newRow("32767") << 32767 << 0 << true;
}

void TestBufferStream::fullBlockGoesOnAtOnce() {
    QFETCH(int, count);
    QFETCH(int, handedOn);
    QFETCH(bool, pending);
    RecordingStream wrapped;
    TS_BufferStream s(&wrapped);
    int flushes = 0;
    // A failed QCOMPARE here leaves just the lambda, before the counter is raised.
    s.OnFlushed = [&](TObject* Sender) {
        QCOMPARE(Sender, &s);
        ++flushes;
    };
    const std::string bytes = Filled(static_cast<size_t>(count), 3);
    QCOMPARE(s.Write(bytes.data(), count), count);
    QCOMPARE(wrapped.writes, handedOn ? std::vector<int32_t>{handedOn} : std::vector<int32_t>{});
    QCOMPARE(flushes, handedOn ? 1 : 0);
    QCOMPARE(wrapped.Size(), handedOn);
    QVERIFY(s.State() == (pending ? TBufferState::Writing : TBufferState::Idle));
    // The position includes pending bytes: 32768 handed on plus 7232 waiting gives 40000.
    QCOMPARE(s.Position(), count);
    s.SetPosition(0);
    QVERIFY(wrapped.Bytes() == bytes);
}

// After a write that filled the block exactly, the block's old bytes must not be read again.
void TestBufferStream::readAfterFullBlockReadsTheWrappedStream() {
    TMemoryStream wrapped;
    const std::string original = Filled(40000, 11);
    wrapped.WriteBuffer(original.data(), 40000);
    wrapped.SetPosition(0);
    TS_BufferStream s(&wrapped);
    // Filled from another seed, so stale block bytes would differ from the original ones expected
    // at offset 32768. The write replaces the first 32768 bytes, and reading 10 more ends at
    // 32778.
    const std::string bytes = Filled(32768, 12);
    QCOMPARE(s.Write(bytes.data(), 32768), 32768);
    std::string got(10, '\0');
    QCOMPARE(s.Read(got.data(), 10), 10);
    QVERIFY(got == original.substr(32768, 10));
    QCOMPARE(s.Position(), 32778);
}

void TestBufferStream::destroyDeliversPendingBytes() {
    RecordingStream wrapped;
    {
        // The inner scope ends the buffered stream's life while the wrapped one can still be
        // examined.
        TS_BufferStream s(&wrapped);
        s.Write("hello", 5);
        QCOMPARE(wrapped.Size(), 0);
    }
    QCOMPARE(wrapped.Bytes(), std::string("hello"));
    QCOMPARE(wrapped.Position(), 5);
}

void TestBufferStream::seekToCurrentPositionDeliversNothing() {
    RecordingStream wrapped;
    TS_BufferStream s(&wrapped);
    s.Write("abcdef", 6);
    // Six bytes were written, so position 6 is where the stream already stands; neither this nor
    // the zero offset below is a move, and nothing is flushed.
    s.SetPosition(6);
    QCOMPARE(s.Seek(0, 1), 6);
    QVERIFY(wrapped.writes.empty());
    QVERIFY(s.State() == TBufferState::Writing);
    // Measuring the size keeps pending bytes pending when they end the stream.
    QCOMPARE(s.Size(), 6);
    QVERIFY(wrapped.writes.empty());
}

void TestBufferStream::seekFromEndCountsBack() {
    TMemoryStream wrapped;
    wrapped.SetSize(100);
    TS_BufferStream s(&wrapped);
    // An offset from the end is positive towards the start: 100 - 10 = 90. From the current
    // position the sign works as usual, so -5 goes from 100 to 95.
    QCOMPARE(s.Seek(10, 2), 90);
    QCOMPARE(wrapped.Position(), 90);
    QCOMPARE(s.Seek(0, 2), 100);
    QCOMPARE(s.Seek(-5, 1), 95);
}

void TestBufferStream::invalidOriginChangesNothing() {
    RecordingStream wrapped;
    TS_BufferStream s(&wrapped);
    s.Write("abc", 3);
    try {
        s.Seek(0, 3);
        QFAIL("no failure");
    } catch (const EStreamError&) {
        QFAIL("not the general exception class");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), std::string("Invalid seek origin = 3"));
    }
    QVERIFY(s.State() == TBufferState::Writing);
    QVERIFY(wrapped.writes.empty());
    QCOMPARE(s.Position(), 3);
}

void TestBufferStream::putBack() {
    TMemoryStream wrapped;
    wrapped.WriteBuffer("0123456789", 10);
    wrapped.SetPosition(0);
    TS_BufferStream s(&wrapped);
    int refills = 0;
    s.OnRefilled = [&](TObject*) { ++refills; };
    try {
        // Nothing has been read yet, so there is no handed-out byte to step back over.
        s.PutBack('x');
        QFAIL("no failure");
    } catch (const EStreamError& e) {
        QCOMPARE(e.Message(), std::string("PutBack overflow"));
    }
    char got[5];
    QCOMPARE(s.Read(got, 5), 5);
    QCOMPARE(refills, 1);
    // Replaces the byte at offset 4 in the block alone: the next read returns 'Z', yet the wrapped
    // stream still holds '4' at the end of the test.
    s.PutBack('Z');
    QCOMPARE(s.Position(), 4);
    QCOMPARE(s.Read(got, 1), 1);
    QCOMPARE(got[0], 'Z');
    QCOMPARE(s.Read(got, 2), 2);
    QCOMPARE(std::string(got, 2), std::string("56"));

    // Written bytes cannot be stepped back over: they would be lost.
    s.Write("ab", 2);
    QVERIFY_THROWS_EXCEPTION(EStreamError, s.PutBack('q'));
    s.SetPosition(0);
    QCOMPARE(std::string(wrapped.Memory(), 10), std::string("0123456ab9"));
}

// Traces one position through alternating calls: AB ends at 2, the read of 234 at 5, C at 6, the
// read of 6789 at 10 and DE at 12. Read-ahead in the block must not shift where a write lands.
void TestBufferStream::readAndWriteMeetAtTheLogicalPosition() {
    TMemoryStream wrapped;
    wrapped.WriteBuffer("0123456789", 10);
    wrapped.SetPosition(0);
    {
        TS_BufferStream s(&wrapped);
        char got[4];
        // A read right after writes returns what follows the written bytes.
        s.Write("AB", 2);
        QCOMPARE(s.Read(got, 3), 3);
        QCOMPARE(std::string(got, 3), std::string("234"));
        // A write right after reads lands just after the last byte handed out.
        s.Write("C", 1);
        QCOMPARE(s.Position(), 6);
        // A write after reading to the end appends.
        QCOMPARE(s.Read(got, 4), 4);
        QCOMPARE(s.Read(got, 4), 0);
        s.Write("DE", 2);
        QCOMPARE(s.Position(), 12);
    }
    QCOMPARE(Contents(wrapped), std::string("AB234C6789DE"));
}

// Even a read that asks for nothing switches from writing to reading, which hands the pending
// bytes on.
void TestBufferStream::readOfZeroBytesDeliversPending() {
    RecordingStream wrapped;
    TS_BufferStream s(&wrapped);
    s.Write("xyz", 3);
    char c;
    QCOMPARE(s.Read(&c, 0), 0);
    QCOMPARE(wrapped.Bytes(), std::string("xyz"));
    QCOMPARE(s.Position(), 3);
}

void TestBufferStream::flushWhileReadingWritesNothing() {
    RecordingStream wrapped;
    wrapped.WriteBuffer("0123456789", 10);
    wrapped.SetPosition(0);
    // Forgets the write that set up the contents, so the list covers just what the buffered stream
    // does.
    wrapped.writes.clear();
    TS_BufferStream s(&wrapped);
    char got[3];
    s.Read(got, 3);
    QVERIFY(s.Flush());
    QVERIFY(wrapped.writes.empty());
    QCOMPARE(s.Position(), 3);
    // The flush must not lose the place: the wrapped stream may have been read ahead, but the
    // caller continues at offset 3.
    QCOMPARE(s.Read(got, 3), 3);
    QCOMPARE(std::string(got, 3), std::string("345"));
}

void TestBufferStream::partialFlushStopsWriteAndFailsSeek() {
    {
        FullStream wrapped(100);
        TS_BufferStream s(&wrapped, 64);
        // The first block goes whole, the second only in part: the write stops there.
        const std::string bytes = Filled(300, 5);
        // Counts bytes taken into blocks, not bytes stored: two blocks of 64 make 128, while the
        // wrapped stream took 64 + 36 = 100. The remaining 172 bytes are never taken.
        QCOMPARE(s.Write(bytes.data(), 300), 128);
        QVERIFY(s.State() == TBufferState::Idle);
        QCOMPARE(wrapped.Size(), 100);
    }
    {
        FullStream wrapped(2);
        TS_BufferStream s(&wrapped);
        s.Write("abcde", 5);
        // Two of the five bytes fit. The failed move drops the other three, so the same call
        // succeeds when repeated.
        QVERIFY_THROWS_EXCEPTION(EStreamError, s.SetPosition(0));
        try {
            s.SetPosition(0);
        } catch (const EStreamError&) {
            QFAIL("nothing was pending any more");
        }
        QCOMPARE(wrapped.Size(), 2);
    }
    {
        FullStream wrapped(0);
        TS_BufferStream s(&wrapped);
        s.Write("abcde", 5);
        try {
            s.Seek(1, 0);
            QFAIL("no failure");
        } catch (const EStreamError& e) {
            QCOMPARE(e.Message(), std::string("Seek error"));
        }
        QVERIFY(s.State() == TBufferState::Idle);
        QCOMPARE(wrapped.Position(), 0);
        // The dropped bytes are not handed out again by a read.
        char c;
        QCOMPARE(s.Read(&c, 1), 0);
    }
}

void TestBufferStream::wrappedStreamFailurePropagates() {
    ThrowingStream wrapped;
    auto s = std::make_unique<TS_BufferStream>(&wrapped);
    s->Write("abc", 3);
    QVERIFY_THROWS_EXCEPTION(EWriteError, s->SetPosition(0));
    // Puts fresh bytes in the block so that the destructor has something to deliver and meets the
    // failure itself.
    s->Write("abc", 3);
    s.reset(); // the destructor cannot report the failure, and must not end the program
    QCOMPARE(wrapped.Size(), 0);
}

// Output of several megabytes: the memory stream behind moves to blocks of its own and back.
void TestBufferStream::largeWrappedMemoryStream() {
    const std::string bytes = Filled(5 << 20, 21);
    TMemoryStream wrapped;
    {
        TS_BufferStream s(&wrapped);
        // Five mebibytes are 5242880 bytes, so the last piece is 880 bytes, and pieces regularly
        // straddle the 32768-byte block edge.
        for (size_t i = 0; i < bytes.size(); i += 1000)
            s.Write(bytes.data() + i, static_cast<int32_t>(std::min<size_t>(1000, bytes.size() - i)));
    }
    QVERIFY(Contents(wrapped) == bytes);
    wrapped.SetCapacity(8 << 20);
    QVERIFY(Contents(wrapped) == bytes);
    // The size is cut first, so that the smaller capacity still holds all the contents.
    wrapped.SetSize(1000);
    wrapped.SetCapacity(1000);
    QCOMPARE(wrapped.Capacity(), 1000);
    QVERIFY(Contents(wrapped) == bytes.substr(0, 1000));
    wrapped.SetSize(3 << 20);
    QVERIFY(Contents(wrapped).compare(0, 1000, bytes, 0, 1000) == 0);
    // After growing from 1000 bytes to 3 MiB, everything past the first 1000 must be zero; the
    // earlier random bytes must not reappear.
    QCOMPARE(Contents(wrapped).find_first_not_of('\0', 1000), std::string::npos);
}

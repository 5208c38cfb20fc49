/*
 * One memory block serves either reading or writing, and FState says which. While reading, the
 * wrapped stream stands at FEnd, ahead of the caller; while writing, it stands where FBuffer's
 * first byte will go, behind the caller. Reading after writing flushes first, writing after
 * reading moves the wrapped stream back, and a real seek drops the block.
 */
#include "ZenkS_Stream.h"

#include "platform/core/SysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

TS_BufferStream::TS_BufferStream(TStream* AStream, int32_t ABufferSize)
    : FStream(AStream), FBufferSize(ABufferSize) {
    if (FBufferSize < 1)
        throw EStreamError("Invalid buffer size");
    FBuffer = static_cast<char*>(std::malloc(static_cast<size_t>(FBufferSize)));
    if (!FBuffer)
        throw EOutOfMemory();
    FEnd = FBuffer + FBufferSize;
}

TS_BufferStream::~TS_BufferStream() {
    if (FState == TBufferState::Writing) {
        // A destructor has no one to report to; callers that must know rewind first.
        try {
            // Inside a destructor this call reaches this class's own Flush, not an override in a
            // derived class.
            Flush();
        } catch (...) {
        }
    }
    std::free(FBuffer);
}

// Example: 100 bytes loaded from position 0 and 30 of them handed out give -70, so the logical
// position is 100 - 70 = 30. With 20 bytes pending it is the wrapped position plus 20.
int32_t TS_BufferStream::StateOffset() const {
    switch (FState) {
    case TBufferState::Reading:
        return static_cast<int32_t>(FCursor - FEnd);
    case TBufferState::Writing:
        return static_cast<int32_t>(FCursor - FBuffer);
    default:
        return 0;
    }
}

bool TS_BufferStream::Refill() {
    // A negative result counts as nothing read, which keeps FEnd from falling before FBuffer.
    const int32_t n = std::max(FStream->Read(FBuffer, FBufferSize), 0);
    FCursor = FBuffer;
    FEnd = FBuffer + n;
    FState = n != 0 ? TBufferState::Reading : TBufferState::Idle;
    DoRefilled();
    return n != 0;
}

bool TS_BufferStream::Flush() {
    // Only written bytes are pending; bytes held for reading are never written back.
    const int32_t pending =
        (FState == TBufferState::Reading || !FCursor) ? 0 : static_cast<int32_t>(FCursor - FBuffer);
    int32_t taken = 0;
    if (pending > 0)
        taken = FStream->Write(FBuffer, pending);
    // While reading, the unread bytes and the cursor stay as they are; only the event fires.
    if (FState != TBufferState::Reading) {
        FCursor = FBuffer;
        FState = TBufferState::Idle;
    }
    DoFlushed();
    return taken == pending;
}

void TS_BufferStream::DoRefilled() {
    if (OnRefilled)
        OnRefilled(this);
}

void TS_BufferStream::DoFlushed() {
    if (OnFlushed)
        OnFlushed(this);
}

int32_t TS_BufferStream::Read(void* Buffer, int32_t Count) {
    if (FState == TBufferState::Writing)
        Flush();
    // Outside Reading the block holds nothing to hand out, so reading goes on from the wrapped stream.
    if (FState != TBufferState::Reading)
        FCursor = FEnd;
    char* dest = static_cast<char*>(Buffer);
    int32_t total = 0;
    while (Count > 0) {
        // A request larger than the block takes several refills. The result is short only when a
        // refill brings nothing.
        if (FCursor == FEnd && !Refill())
            break;
        const int32_t k = std::min(Count, static_cast<int32_t>(FEnd - FCursor));
        std::memcpy(dest, FCursor, static_cast<size_t>(k));
        FCursor += k;
        dest += k;
        Count -= k;
        total += k;
    }
    return total;
}

int32_t TS_BufferStream::Write(const void* Buffer, int32_t Count) {
    if (FState != TBufferState::Writing) {
        // The wrapped stream has run ahead to the end of the loaded block. Without this step back
        // the new bytes would land behind the unread ones.
        if (FState == TBufferState::Reading)
            FStream->SetPosition(FStream->Position() + StateOffset());
        FCursor = FBuffer;
        FEnd = FBuffer + FBufferSize;
        FState = TBufferState::Idle;
    }
    const char* src = static_cast<const char*>(Buffer);
    int32_t total = 0;
    while (Count > 0) {
        const int32_t k = std::min(Count, static_cast<int32_t>(FEnd - FCursor));
        std::memcpy(FCursor, src, static_cast<size_t>(k));
        FCursor += k;
        src += k;
        Count -= k;
        total += k;
        // A full block goes out at once, so the next pass finds room again.
        if (FCursor == FEnd && !Flush())
            break;
    }
    // If the last flush emptied the block, the state stays Idle and the offset is 0.
    if (FCursor != FBuffer)
        FState = TBufferState::Writing;
    return total;
}

int32_t TS_BufferStream::Seek(int32_t Offset, uint16_t Origin) {
    int64_t target;
    int64_t current = 0;
    switch (Origin) {
    case soFromBeginning:
    case soFromCurrent:
        current = static_cast<int64_t>(FStream->Position()) + StateOffset();
        target = Origin == soFromBeginning ? Offset : current + Offset;
        break;
    case soFromEnd: {
        current = static_cast<int64_t>(FStream->Position()) + StateOffset();
        int64_t size = FStream->Size();
        // Pending bytes written past the wrapped stream's end belong to the size.
        if (FState == TBufferState::Writing)
            size = std::max(size, current);
        target = size - Offset;
        break;
    }
    default:
        throw Exception("Invalid seek origin = " + std::to_string(Origin));
    }
    // The sum is made in 64 bits, so a target outside the 32-bit range is refused instead of
    // wrapping round.
    if (target < INT32_MIN || target > INT32_MAX)
        throw EStreamError("Seek error");
    // Asking for the current position ends here, with no flush and without losing bytes read
    // ahead.
    if (target == current)
        return static_cast<int32_t>(target);
    if (FState == TBufferState::Writing && !Flush())
        throw EStreamError("Seek error");
    FStream->SetPosition(static_cast<int32_t>(target));
    // Without a cursor, Flush finds nothing pending and PutBack refuses, until Read or Write sets
    // up the block again.
    FCursor = nullptr;
    FState = TBufferState::Idle;
    return static_cast<int32_t>(target);
}

void TS_BufferStream::PutBack(char Byte) {
    // Only bytes handed out from the current block can be stepped back over.
    if (FState != TBufferState::Reading || !FCursor || FCursor <= FBuffer)
        throw EStreamError("PutBack overflow");
    --FCursor;
    *FCursor = Byte;
}

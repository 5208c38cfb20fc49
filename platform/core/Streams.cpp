/*
 * Streams over a memory block or a file descriptor, with sizes and positions held in 32 bits.
 * TStream builds position, size and all-or-nothing transfers on the Read, Write and Seek of the
 * concrete stream. TMemoryStream sends growth through Grow to SetCapacity, which picks heap or
 * mapped memory; loading and saving go through a TFileStream. TFileStream keeps no position
 * itself: the descriptor's offset is the position.
 */
#include "platform/core/Streams.h"

#include "platform/core/PrivateFiles.h"
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- TStream ----

int32_t TStream::Position() {
    return Seek(0, soFromCurrent);
}

void TStream::SetPosition(int32_t Value) {
    Seek(Value, soFromBeginning);
}

// Measured by seeking to the end and back, so the position is unchanged afterwards.
int32_t TStream::Size() {
    const int32_t pos = Seek(0, soFromCurrent);
    const int32_t result = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return result;
}

// The base refuses; a stream that can be resized supplies its own SetSize.
void TStream::SetSize(int32_t) {
    throw EStreamError("Stream size cannot be changed");
}

// A zero Count skips the call, so Buffer may be null, as with an empty memory stream. After a
// short read the bytes already taken stay consumed.
void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count)
        throw EWriteError("Stream write error");
}

// ---- TMemoryStream ----

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool MapLargeBlocks = false; // keep every block visible to the address sanitizer
#else
constexpr bool MapLargeBlocks = true;
#endif

// Blocks from this size on get a mapping of their own, backed by huge pages where the system allows:
// filling a fresh block page by page costs far more than the copying itself.
constexpr size_t LargeBlock = size_t(2) << 20;

// Rounds up to whole 2 MiB units: 3,000,000 gives 4,194,304. FCapacity holds the unrounded figure,
// so unmapping and remapping must compute the length through this function again.
size_t MappedLength(int32_t Capacity) {
    return (static_cast<size_t>(Capacity) + LargeBlock - 1) & ~(LargeBlock - 1);
}

// Failure comes back as null, so the caller can test it as it tests malloc. The huge-page advice
// is a hint, and its result is ignored.
char* MapBlock(size_t Length) {
    void* p = ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    ::madvise(p, Length, MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

} // namespace

TMemoryStream::~TMemoryStream() {
    if (FMapped)
        ::munmap(FMemory, MappedLength(FCapacity));
    else
        std::free(FMemory);
}

// Resizes the block in one of three ways: mremap when it stays mapped, realloc when it stays on
// the heap, or a new block and a copy when it crosses LargeBlock. Allocation failures throw before
// a field changes, so the old block and content remain valid.
void TMemoryStream::SetCapacity(int32_t NewCapacity) {
    if (NewCapacity < FSize)
        NewCapacity = FSize;
    if (NewCapacity == FCapacity)
        return;
    const bool mapped = MapLargeBlocks && static_cast<size_t>(NewCapacity) >= LargeBlock;
    char* p = nullptr;
    if (NewCapacity == 0) {
        // released below
    } else if (mapped && FMapped) {
        // Remapping moves the pages, never the bytes.
        void* q = ::mremap(FMemory, MappedLength(FCapacity), MappedLength(NewCapacity), MREMAP_MAYMOVE);
        if (q == MAP_FAILED)
            throw EOutOfMemory();
        p = static_cast<char*>(q);
        ::madvise(p, MappedLength(NewCapacity), MADV_HUGEPAGE);
    } else if (mapped || FMapped) {
        p = mapped ? MapBlock(MappedLength(NewCapacity))
                   : static_cast<char*>(std::malloc(static_cast<size_t>(NewCapacity)));
        if (!p)
            throw EOutOfMemory();
        // Bytes past FSize hold no content and are not copied.
        if (FSize > 0)
            std::memcpy(p, FMemory, static_cast<size_t>(FSize));
    } else {
        // realloc moves large blocks by remapping pages, not by copying bytes.
        p = static_cast<char*>(std::realloc(FMemory, static_cast<size_t>(NewCapacity)));
        if (!p)
            throw EOutOfMemory();
    }
    // The old block goes unless it was resized in place above.
    const bool resized = NewCapacity != 0 && mapped == FMapped;
    // Growing from 1 MiB to 3 MiB changes the kind of block, so the heap one is freed here. After
    // realloc or mremap the old pointer is already spent, and releasing it again would be a double
    // free.
    if (!resized && FMemory) {
        if (FMapped)
            ::munmap(FMemory, MappedLength(FCapacity));
        else
            std::free(FMemory);
    }
    // These change last because the release above needs the old pointer, kind and capacity.
    FMemory = p;
    FMapped = mapped && p;
    FCapacity = NewCapacity;
}

// Needed is 64-bit so that a sum beyond INT32_MAX arrives intact and is refused.
void TMemoryStream::Grow(int64_t Needed) {
    if (Needed > INT32_MAX)
        throw EOutOfMemory();
    if (Needed <= FCapacity)
        return;
    // Growing by at least half keeps many small writes from reallocating each time. With capacity
    // 8192 and 8193 needed, next is 12288, rounded up to 16384.
    int64_t next = std::max<int64_t>(Needed, static_cast<int64_t>(FCapacity) + FCapacity / 2);
    next = (next + 8191) & ~int64_t(8191);
    // Rounding can pass the limit: INT32_MAX itself would become 2^31.
    SetCapacity(static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX)));
}

// Seek may have left the position before the start or past the end; both read as nothing.
int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize)
        return 0;
    const int32_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0 || FPosition < 0)
        return 0;
    // Added in 64 bits, since position plus Count can exceed int32_t. With size 10, position 15
    // and Count 5, end is 20 and bytes 10 to 14 are zeroed.
    const int64_t end = static_cast<int64_t>(FPosition) + Count;
    if (end > FSize) {
        Grow(end);
        // A gap left by seeking past the end reads as zero bytes.
        if (FPosition > FSize)
            std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = static_cast<int32_t>(end);
    }
    std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = static_cast<int32_t>(end);
    return Count;
}

// Computes in 64 bits and leaves the range check to the caller. From the end, a negative Offset
// goes back: size 100 and -10 give 90.
int64_t SeekTarget(int32_t Offset, uint16_t Origin, int64_t Position, int64_t Size) {
    switch (Origin) {
    case soFromBeginning:
        return Offset;
    case soFromCurrent:
        return Position + Offset;
    case soFromEnd:
        return Size + Offset;
    default:
        throw EStreamError("Invalid stream operation");
    }
}

// A negative target within int32_t is accepted and kept; Read and Write then return 0.
int32_t TMemoryStream::Seek(int32_t Offset, uint16_t Origin) {
    const int64_t target = SeekTarget(Offset, Origin, FPosition, FSize);
    if (target > INT32_MAX || target < INT32_MIN)
        throw EStreamError("Stream seek error");
    FPosition = static_cast<int32_t>(target);
    return FPosition;
}

void TMemoryStream::SetSize(int32_t NewSize) {
    if (NewSize < 0)
        throw EStreamError("Invalid stream size");
    const int32_t old = FSize;
    // Grow does nothing when shrinking, so the capacity stays for later writes. Bytes gained are
    // zeroed because the block may hold remains of earlier content.
    Grow(NewSize);
    if (NewSize > old)
        std::memset(FMemory + old, 0, static_cast<size_t>(NewSize - old));
    FSize = NewSize;
    if (FPosition > NewSize)
        FPosition = NewSize;
}

void TMemoryStream::Clear() {
    FSize = 0; // first, or the capacity could not drop below it
    FPosition = 0;
    SetCapacity(0);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    // The file is opened and measured before SetSize, so a failure up to here leaves the old
    // content.
    const int32_t n = file.Size();
    SetSize(n);
    FPosition = 0;
    file.ReadBuffer(FMemory, n);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    TFileStream file(FileName, fmCreate);
    // Writes the whole content from its start; the memory stream's position is neither used nor
    // moved.
    file.WriteBuffer(FMemory, FSize);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName) {
    // Compared as a whole value before the low two bits are taken as the access mode; the other
    // bits of Mode have no effect here.
    const bool create = Mode == fmCreate;
    int flags = O_CLOEXEC;
    if (create)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else
        switch (Mode & 0x3) {
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
        }
    // A folder, FIFO or device is refused at once, on the descriptor itself.
    FHandle = OpenRegularFile(FileName, flags);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0)
        ::close(FHandle);
}

// Repeats until Count bytes are in, as one read() may give fewer. End of file and an error both
// end the loop with the bytes so far, which ReadBuffer turns into an exception when short.
int32_t TFileStream::Read(void* Buffer, int32_t Count) {
    int32_t total = 0;
    char* p = static_cast<char*>(Buffer);
    while (total < Count) {
        const ssize_t n = ::read(FHandle, p + total, static_cast<size_t>(Count - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<int32_t>(n);
    }
    return total;
}

// Continues after partial writes; an error shows as a total below Count, which WriteBuffer reports
// as EWriteError.
int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
    int32_t total = 0;
    const char* p = static_cast<const char*>(Buffer);
    while (total < Count) {
        const ssize_t n = ::write(FHandle, p + total, static_cast<size_t>(Count - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<int32_t>(n);
    }
    return total;
}

int32_t TFileStream::Seek(int32_t Offset, uint16_t Origin) {
    int whence;
    switch (Origin) {
    case soFromBeginning:
        whence = SEEK_SET;
        break;
    case soFromCurrent:
        whence = SEEK_CUR;
        break;
    case soFromEnd:
        whence = SEEK_END;
        break;
    default:
        throw EStreamError("Invalid stream operation");
    }
    const off_t result = ::lseek(FHandle, Offset, whence);
    // A refused seek, such as one before the start, leaves the offset where it was and gives -1,
    // whereas the memory stream would take the negative position.
    if (result < 0)
        return -1;
    if (result > INT32_MAX)
        throw EStreamError("File too large for a stream: " + ExpandFileName(FFileName));
    return static_cast<int32_t>(result);
}

void TFileStream::SetSize(int32_t NewSize) {
    if (NewSize < 0 || ::ftruncate(FHandle, NewSize) != 0)
        throw EStreamError("Stream size error");
    // ftruncate() does not move the offset; left past the new end, the next write would open a gap
    // of zeros.
    if (Position() > NewSize)
        SetPosition(NewSize);
}

// Stops once more than MaxBytes are held, so the result can exceed the limit by up to one chunk
// and its size tells the caller so. With a limit of 100,000 and a longer file, two chunks give
// 131,072 bytes.
std::string ReadToEnd(TStream& Stream, size_t MaxBytes) {
    std::string bytes;
    char chunk[65536];
    while (bytes.size() <= MaxBytes) {
        const int32_t got = Stream.Read(chunk, sizeof chunk);
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

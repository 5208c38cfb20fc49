#pragma once
// Byte streams: 32-bit signed positions; Position and Size come from Seek.

#include "platform/core/Classes.h"

#include <cstdint>
#include <string>

enum TSeekOrigin : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream : public TObject {
public:
    // Bytes delivered.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    // Bytes taken.
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    // The new position.
    virtual int32_t Seek(int32_t Offset, uint16_t Origin) = 0;

    // Seek(0, 1).
    int32_t Position();
    // Seek(p, 0).
    void SetPosition(int32_t Value);
    // Remembers Seek(0, 1), takes Seek(0, 2), seeks back to the remembered place.
    int32_t Size();
    virtual void SetSize(int32_t NewSize);

    // Whole transfers; a short one raises EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Offset, uint16_t Origin) override;
    void SetSize(int32_t NewSize) override;

    // Reserves room up front so that later writes never move the data.
    void SetCapacity(int32_t NewCapacity);
    int32_t Capacity() const { return FCapacity; }
    char* Memory() const { return FMemory; }
    void Clear();

    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

private:
    void Grow(int64_t Needed);

    char* FMemory = nullptr;
    bool FMapped = false; // a large block mapped on its own (see SetCapacity)
    int32_t FSize = 0;
    int32_t FPosition = 0;
    int32_t FCapacity = 0;
};

// Open modes; sharing modes are accepted and have no effect here.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError or EFCreateError (fmCreate) with the full path, at once for a folder, a
    // FIFO or a device (also one swapped in after an earlier look); fmCreate never through a link.
    TFileStream(const std::string& FileName, uint16_t Mode);
    ~TFileStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Offset, uint16_t Origin) override;
    void SetSize(int32_t NewSize) override;

    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// The stream's bytes from its position to its end, read in blocks; stops once more than MaxBytes
// have been read, so a caller with a limit sees the excess without reading a huge file whole.
std::string ReadToEnd(TStream& Stream, size_t MaxBytes = SIZE_MAX);

// Where Seek(Offset, Origin) lands in a stream at Position of Size bytes; an unknown Origin raises
// EStreamError "Invalid stream operation".
int64_t SeekTarget(int32_t Offset, uint16_t Origin, int64_t Position, int64_t Size);

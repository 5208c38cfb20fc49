#pragma once
// A byte stream in front of another stream: gathers writes and reads into one block.

#include "platform/core/Streams.h"

#include <cstdint>
#include <functional>

// Size of the block of every new buffered stream.
inline constexpr int32_t DefaultBufferSize = 32768;

enum class TBufferState : uint8_t { Idle = 0, Reading = 1, Writing = 2 };

class TS_BufferStream : public TStream {
public:
    // The wrapped stream is not owned; its position is not touched.
    explicit TS_BufferStream(TStream* AStream, int32_t ABufferSize = DefaultBufferSize);
    // Delivers pending bytes; the wrapped stream stays alive.
    ~TS_BufferStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Origin 2 counts back from the end: the target is the size minus Offset.
    int32_t Seek(int32_t Offset, uint16_t Origin) override;

    // True when at least one byte was read into the block.
    virtual bool Refill();
    // Steps back over the byte last handed out and puts Byte there, so it is read next.
    virtual void PutBack(char Byte);
    virtual void DoRefilled();
    virtual void DoFlushed();
    // True when the wrapped stream took every pending byte; the block is emptied either way.
    virtual bool Flush();

    TNotifyEvent OnRefilled;
    TNotifyEvent OnFlushed;

    TBufferState State() const { return FState; }
    int32_t BufferSize() const { return FBufferSize; }
    TStream* Stream() const { return FStream; }

private:
    // What the logical position adds to the wrapped stream's position.
    int32_t StateOffset() const;

    TStream* FStream;
    char* FBuffer = nullptr;
    char* FCursor = nullptr; // none: no block content in use
    char* FEnd = nullptr;
    int32_t FBufferSize;
    TBufferState FState = TBufferState::Idle;
};

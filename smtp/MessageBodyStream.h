#pragma once
// The composed body of a message as a stream that makes its bytes while they are read: text as it
// stands, each attachment read from its file and encoded on a second thread a few blocks ahead of
// the reader, so that memory does not grow with the attachments and the encoder and the sender
// run side by side. Its size is known from the start.

#include "codec/ZenkUUE.h"
#include "platform/core/Streams.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TMessageBodyStream : public TStream {
public:
    TMessageBodyStream();
    ~TMessageBodyStream() override;

    // Drops every piece (and closes the attachments' files).
    void Clear();
    void AppendText(const std::string& Text);
    // The file's first FileSize bytes as Method's lines, dot-stuffed, followed by uuencode's
    // closing line. The file is read from its start each time the body is read from its start.
    void AppendAttachment(std::unique_ptr<TFileStream> File, int64_t FileSize, UUMethods Method);
    // Bytes of the whole body; may be beyond what a stream position can address.
    int64_t TotalSize() const { return FTotal; }

    // A read may wait for the encoder; an attachment that no longer has its bytes fails it.
    int32_t Read(void* Buffer, int32_t Count) override;
    // Appends text.
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Offset, uint16_t Origin) override;

private:
    struct TPiece {
        std::string Text;
        std::unique_ptr<TFileStream> File;
        int64_t FileSize = 0;
        UUMethods Method = uuMime;
        int64_t Size = 0;
    };
    struct TBlock {
        std::unique_ptr<char[]> Data;
        std::size_t Length = 0;
    };

    void StopProducer();
    void StartProducer();
    void Produce();
    // False when told to stop.
    bool ProduceAttachment(TPiece& Piece, TBlock& Block);
    // Hands a full block to the reader and takes an empty one; false when told to stop.
    bool PassOn(TBlock& Block);

    std::vector<TPiece> FPieces;
    int64_t FTotal = 0;
    int64_t FPosition = 0;  // where the reader stands
    int64_t FDelivered = 0; // bytes the reader has taken from the producer since it started

    std::thread FProducer;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TBlock> FFilled;
    std::vector<TBlock> FEmpty;
    bool FStop = false;
    bool FDone = false;
    std::exception_ptr FFailure;
    TBlock FCurrent; // the block the reader takes from
    std::size_t FOffset = 0;
    bool FRunning = false;
};

#pragma once
// The composed body of a message as a stream that makes its bytes while they are read: text as it
// stands, each attachment read from its file and encoded on a second thread a few blocks ahead of
// the reader, so that memory does not grow with the attachments and the encoder and the sender
// run side by side. Its size is known from the start.
//
// Thread safety by construction: the encoder works on an immutable snapshot of the pieces and on
// state it shares with the reader (kept alive by both); the pieces change only through Editable(),
// which stops the encoder first and never changes a snapshot an encoder still holds.

#include "codec/ZenkUUE.h"
#include "platform/core/Streams.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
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
    // Label names the attachment to OnEncoding.
    void AppendAttachment(std::unique_ptr<TFileStream> File, int64_t FileSize, UUMethods Method,
                          const std::string& Label = {});
    // A text file's lines as the message's text (BodyText.h), Size bytes when sent as scanned;
    // read from its start each time the body is read from its start.
    void AppendTextFile(std::unique_ptr<TFileStream> File, int64_t Size, bool QuotedPrintable);
    // A whole message file (CR LF lines only) as it stands, only dot-stuffed: Size bytes, the file's
    // FileSize and one more "." for each line that starts with one. Read from its start each time.
    void AppendMessageFile(std::unique_ptr<TFileStream> File, int64_t FileSize, int64_t Size,
                           const std::string& Label = {});
    // Bytes of the whole body; may be beyond what a stream position can address.
    int64_t TotalSize() const { return FTotal; }

    // A read may wait for the encoder; an attachment that no longer has its bytes fails it.
    int32_t Read(void* Buffer, int32_t Count) override;
    // Appends text.
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Offset, uint16_t Origin) override;

    // Called on the reader's thread every WaitSliceMs while a read waits for the encoder; it may
    // raise to end the read (an abort, a time-out). Without it a read waits as the encoder takes.
    std::function<void()> OnWait;
    // The encoder began (Started) or finished an attachment: called on the reader's thread, during
    // a read, once the encoder has really got there.
    std::function<void(const std::string& Label, bool Started)> OnEncoding;
    // Starts the encoder's thread running Body; empty: a std::thread. It returns the running
    // thread or raises as std::thread does (std::system_error): a test's stand-in for a system
    // that has no thread to give.
    std::function<std::thread(std::function<void()> Body)> StartThread;

    static constexpr int WaitSliceMs = 20;
    // How long a stop waits for an encoder stuck in a read of its file before leaving it behind
    // (its files are then not read again until Clear).
    static constexpr int StopGraceMs = 300;

private:
    struct TPiece {
        std::string Text;
        std::shared_ptr<TFileStream> File;
        int64_t FileSize = 0;
        UUMethods Method = uuMime;
        int64_t Size = 0;
        std::string Label;
        bool TextFile = false; // File holds text (AppendTextFile), not an attachment
        bool QuotedPrintable = false;
        bool Verbatim = false; // File goes as it stands (AppendMessageFile)
    };
    using TPieces = std::vector<TPiece>;
    struct TBlock {
        std::unique_ptr<char[]> Data;
        std::size_t Length = 0;
    };
    struct TEncodingEvent {
        std::string Label;
        bool Started = false;
    };
    // What the encoder thread and the reader share; the thread holds it as long as it runs.
    struct TProduction {
        std::shared_ptr<const TPieces> Pieces;
        std::mutex Lock;
        std::condition_variable Changed;
        std::deque<TBlock> Filled;
        std::vector<TBlock> Empty;
        std::deque<TEncodingEvent> Events;
        bool Stop = false;
        bool Done = false;
        bool Finished = false; // the thread has left Produce
        std::exception_ptr Failure;
    };

    // The pieces to change: the encoder stopped first, a snapshot still held elsewhere copied.
    TPieces& Editable();
    void StopProducer();
    void StartProducer();
    // Hands the encoding events to OnEncoding, outside the lock.
    void FireEvents(TProduction& P, std::unique_lock<std::mutex>& Lock);
    static void Produce(TProduction& P);
    // False when told to stop.
    static bool ProducePieces(TProduction& P, TBlock& Block);
    // False when told to stop.
    static bool ProduceAttachment(TProduction& P, const TPiece& Piece, TBlock& Block);
    static bool ProduceTextFile(TProduction& P, const TPiece& Piece, TBlock& Block);
    static bool ProduceVerbatim(TProduction& P, const TPiece& Piece, TBlock& Block);
    // Copies bytes into blocks, handing on each full one; false when told to stop.
    static bool Put(TProduction& P, TBlock& Block, const char* Data, std::size_t Size);
    // Hands a full block to the reader and takes an empty one; false when told to stop.
    static bool PassOn(TProduction& P, TBlock& Block);

    std::shared_ptr<TPieces> FPieces;
    int64_t FTotal = 0;
    int64_t FPosition = 0;  // where the reader stands
    int64_t FDelivered = 0; // bytes the reader has taken from the producer since it started

    std::shared_ptr<TProduction> FProduction; // set only while an encoder thread runs
    std::thread FProducer;
    TBlock FCurrent; // the block the reader takes from
    std::size_t FOffset = 0;
    bool FAbandoned = false;
    // An encoder left behind may still read FPieces: they are copied before any change, as
    // nothing orders its last reads before a change made here.
    bool FPiecesLeftBehind = false;
};

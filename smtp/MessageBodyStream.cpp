/*
 * Presents a mail body made of text and files as one readable stream of known length, encoding it
 * on a second thread while it is sent. The Append methods add pieces and their final sizes to the
 * total; the first Read starts a producer that walks the pieces and fills blocks. Filled blocks go
 * to Read and emptied ones go back, both under one lock and condition variable, which bounds
 * memory. Encoding events are queued by the producer but fired on the reading thread. Any change
 * to the pieces stops the producer first.
 */
#include "MessageBodyStream.h"

#include "platform/core/SysUtils.h"
#include "smtp/BodyText.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>

namespace {

// Four blocks in flight: the one being sent, the ones ready, the one being encoded.
constexpr std::size_t BlockSize = 256 * 1024;
constexpr int BlockCount = 4;
// Three bytes become four characters, so 45 bytes make 60. With CR LF that is the 62 characters
// per line used in ProduceAttachment; uuCode adds a length character, for 63.
constexpr int64_t LineBytes = 45;

// Must agree to the byte with what ProduceAttachment makes, because the stream's total is
// announced from it before anything is encoded. A uuCode file of 104 bytes has two full lines and
// a last one of 14, so it gets the 3 closing bytes and 1 for the stuffed dot.
int64_t AttachmentSize(int64_t FileSize, UUMethods Method) {
    int64_t size = TZenkUUProcessor::LinesLength(FileSize, Method);
    if (Method == uuCode) {
        size += 3; // the closing line
        // Only a last line of 14 bytes starts with ".", its length character.
        if (FileSize % LineBytes == 14)
            size += 1;
    }
    return size;
}

} // namespace

TMessageBodyStream::TMessageBodyStream() : FPieces(std::make_shared<TPieces>()) {}

TMessageBodyStream::~TMessageBodyStream() {
    StopProducer();
}

// Every change to the pieces goes through here, since the encoder reads them without a lock. If an
// encoder was left behind, the list is copied and the change made to the copy, while that encoder
// keeps the old one.
TMessageBodyStream::TPieces& TMessageBodyStream::Editable() {
    StopProducer();
    // Not by use_count(): it can read 1 just as a left-behind encoder lets go, and does not
    // order that encoder's reads before the change.
    if (FPiecesLeftBehind) {
        FPieces = std::make_shared<TPieces>(*FPieces);
        FPiecesLeftBehind = false;
    }
    return *FPieces;
}

void TMessageBodyStream::Clear() {
    StopProducer();
    // A new list instead of an emptied one: an encoder left behind may still be walking the old.
    // With its files gone from this stream, reading is allowed again.
    FPieces = std::make_shared<TPieces>();
    FPiecesLeftBehind = false;
    FAbandoned = false;
    FTotal = 0;
    FPosition = 0;
}

void TMessageBodyStream::AppendText(const std::string& Text) {
    TPieces& pieces = Editable();
    if (Text.empty())
        return;
    // Consecutive texts grow one piece; text after a file opens a new one, which keeps the order
    // of the body.
    if (pieces.empty() || pieces.back().File)
        pieces.emplace_back();
    pieces.back().Text += Text;
    pieces.back().Size += static_cast<int64_t>(Text.size());
    FTotal += static_cast<int64_t>(Text.size());
}

void TMessageBodyStream::AppendAttachment(std::unique_ptr<TFileStream> File, int64_t FileSize,
                                          UUMethods Method, const std::string& Label) {
    TPieces& pieces = Editable();
    TPiece piece;
    piece.File = std::move(File);
    piece.FileSize = FileSize;
    piece.Method = Method;
    // Fixed now from the size given, so the file must still hold FileSize bytes when it is
    // encoded, or the read fails.
    piece.Size = AttachmentSize(FileSize, Method);
    piece.Label = Label;
    FTotal += piece.Size;
    pieces.push_back(std::move(piece));
}

void TMessageBodyStream::AppendTextFile(std::unique_ptr<TFileStream> File, int64_t Size,
                                        bool QuotedPrintable) {
    TPieces& pieces = Editable();
    TPiece piece;
    piece.File = std::move(File);
    piece.TextFile = true;
    piece.QuotedPrintable = QuotedPrintable;
    // Size is the length after encoding and dot-stuffing, not the file's own. FileSize stays unset
    // because this kind is read to the end of the file.
    piece.Size = Size;
    FTotal += Size;
    pieces.push_back(std::move(piece));
}

void TMessageBodyStream::AppendMessageFile(std::unique_ptr<TFileStream> File, int64_t FileSize, int64_t Size,
                                           const std::string& Label) {
    TPieces& pieces = Editable();
    TPiece piece;
    piece.File = std::move(File);
    piece.FileSize = FileSize;
    piece.Verbatim = true;
    // FileSize counts the bytes to read and Size those to send, which is one more for each line
    // starting with a dot.
    piece.Size = Size;
    piece.Label = Label;
    FTotal += Size;
    pieces.push_back(std::move(piece));
}

int32_t TMessageBodyStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0)
        return 0;
    AppendText(std::string(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count)));
    // Writing appends wherever the position was, then leaves it at the end.
    FPosition = FTotal;
    return Count;
}

int32_t TMessageBodyStream::Seek(int32_t Offset, uint16_t Origin) {
    // Only the position moves; the next Read restarts or skips as needed. The position keeps 64
    // bits, while the returned value stops at INT32_MAX for a body over 2 GiB.
    FPosition = std::clamp<int64_t>(SeekTarget(Offset, Origin, FPosition, FTotal), 0, FTotal);
    return static_cast<int32_t>(std::min<int64_t>(FPosition, INT32_MAX));
}

// Called and left with the lock held. The events are moved out and fired unlocked, so the encoder
// can go on and a handler may call methods that take the same lock, such as Clear.
void TMessageBodyStream::FireEvents(TProduction& P, std::unique_lock<std::mutex>& Lock) {
    if (P.Events.empty())
        return;
    std::deque<TEncodingEvent> events;
    events.swap(P.Events);
    Lock.unlock();
    for (const TEncodingEvent& event : events)
        if (OnEncoding)
            OnEncoding(event.Label, event.Started);
    Lock.lock();
}

int32_t TMessageBodyStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FPosition >= FTotal)
        return 0;
    if (FAbandoned)
        throw EReadError("An attachment's file stopped giving data; the message cannot be read again");
    // The producer makes the body from its start; anywhere else is reached by reading up to it.
    if (!FProduction || FPosition < FDelivered) {
        // Going back means encoding again from the start. With 500 bytes delivered and a seek to
        // 100, the new producer begins at 0 and the loop below drops the first 100 bytes.
        StopProducer();
        // Never a second encoder on the files one left behind is still stuck in.
        if (FAbandoned)
            throw EReadError("An attachment's file stopped giving data; the message cannot be read again");
        StartProducer();
    }
    // This copy keeps the lock and queues alive even if a handler clears the stream during the
    // read.
    const std::shared_ptr<TProduction> production = FProduction;
    TProduction& p = *production;
    // A handler called during the read that changed the message ends the read.
    const auto checkUnchanged = [&] {
        if (FProduction != production)
            throw EReadError("The message changed while it was being read");
    };
    char* out = static_cast<char*>(Buffer);
    int32_t total = 0;
    while (total < Count && FPosition < FTotal) {
        // The current block is used up. Its buffer goes back to Empty and the notification wakes
        // an encoder waiting in PassOn; without this the two would wait for each other. On the
        // first pass there is no buffer to return.
        if (FOffset == FCurrent.Length) {
            std::unique_lock<std::mutex> lock(p.Lock);
            if (FCurrent.Data)
                p.Empty.push_back(std::move(FCurrent));
            FCurrent = TBlock{};
            FOffset = 0;
            p.Changed.notify_all();
            const auto ready = [&p] { return !p.Filled.empty() || p.Failure || p.Done; };
            // The wait serves its caller in short slices (events, abort, time-out); the lock is
            // never held while it does.
            while (!ready()) {
                // With no OnWait handler there is nothing to serve, so this sleeps until a block,
                // the end or a failure comes, and queued events fire after that.
                if (!OnWait) {
                    p.Changed.wait(lock, ready);
                    break;
                }
                if (p.Changed.wait_for(lock, std::chrono::milliseconds(WaitSliceMs), ready))
                    break;
                FireEvents(p, lock);
                lock.unlock();
                OnWait();
                checkUnchanged();
                lock.lock();
            }
            FireEvents(p, lock);
            checkUnchanged();
            // Filled blocks are taken before a failure is looked at, so the data made ahead of an
            // error is delivered first. With neither left, the producer is done and the read ends
            // short.
            if (p.Filled.empty()) {
                if (p.Failure)
                    std::rethrow_exception(p.Failure);
                break;
            }
            FCurrent = std::move(p.Filled.front());
            p.Filled.pop_front();
        }
        const std::size_t available = FCurrent.Length - FOffset;
        // Bytes before the wanted position are passed over without being copied. A skip longer
        // than the block goes on with the next one.
        if (FDelivered < FPosition) {
            const std::size_t skip = static_cast<std::size_t>(
                std::min<int64_t>(FPosition - FDelivered, static_cast<int64_t>(available)));
            FOffset += skip;
            FDelivered += static_cast<int64_t>(skip);
            continue;
        }
        const std::size_t k = std::min<std::size_t>(available, static_cast<std::size_t>(Count - total));
        std::memcpy(out + total, FCurrent.Data.get() + FOffset, k);
        FOffset += k;
        total += static_cast<int32_t>(k);
        FDelivered += static_cast<int64_t>(k);
        FPosition += static_cast<int64_t>(k);
    }
    return total;
}

void TMessageBodyStream::StartProducer() {
    auto production = std::make_shared<TProduction>();
    production->Pieces = FPieces;
    // Three spare blocks here and the one Produce allocates for itself make the four, so a body of
    // any size needs about 1 MiB of blocks.
    for (int i = 0; i < BlockCount - 1; ++i)
        production->Empty.push_back(TBlock{std::make_unique<char[]>(BlockSize), 0});
    FCurrent = TBlock{};
    FOffset = 0;
    FDelivered = 0;
    // The thread holds its own share of the production, and through it of the pieces, so both stay
    // valid after a detach.
    std::function<void()> body = [production] { Produce(*production); };
    try {
        FProducer = StartThread ? StartThread(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error& e) {
        throw EStreamError(std::string("The encoder could not start: ") + e.what());
    }
    // Only a thread that exists is ever waited for or joined.
    FProduction = std::move(production);
}

void TMessageBodyStream::StopProducer() {
    if (!FProduction)
        return;
    // The member is emptied before the wait, which is also how a Read further up the call stack
    // notices that its production is gone.
    const std::shared_ptr<TProduction> production = std::move(FProduction);
    FProduction.reset();
    bool finished;
    {
        std::unique_lock<std::mutex> lock(production->Lock);
        production->Stop = true;
        production->Changed.notify_all();
        // The encoder looks at Stop only in PassOn, so it may first have to finish a file read or
        // some encoding. The time limit keeps a blocked read from holding the caller for good.
        finished = production->Changed.wait_for(lock, std::chrono::milliseconds(StopGraceMs),
                                                [&] { return production->Finished; });
    }
    if (finished) {
        // Finished is set in the thread's last steps, so this join is short.
        FProducer.join();
    } else {
        // Stuck in a read of its file (a pipe that stopped): it keeps what it shares alive and
        // ends by itself once the read returns; its files are not read again.
        FProducer.detach();
        FAbandoned = true;
        FPiecesLeftBehind = true;
    }
    FCurrent = TBlock{};
    FOffset = 0;
    FDelivered = 0;
}

// Copies Data into the block, going on in a new one when it is full. A full block is passed on
// only when more bytes follow, so it may be left exactly full. False means that a stop was asked
// for, and each caller returns it upward without an error.
bool TMessageBodyStream::Put(TProduction& P, TBlock& Block, const char* Data, std::size_t Size) {
    for (std::size_t done = 0; done < Size;) {
        if (Block.Length == BlockSize && !PassOn(P, Block))
            return false;
        const std::size_t k = std::min(Size - done, BlockSize - Block.Length);
        std::memcpy(Block.Data.get() + Block.Length, Data + done, k);
        Block.Length += k;
        done += k;
    }
    return true;
}

bool TMessageBodyStream::ProduceVerbatim(TProduction& P, const TPiece& Piece, TBlock& Block) {
    Piece.File->SetPosition(0);
    constexpr int32_t ReadSize = 1 << 16;
    const auto input = std::make_unique<char[]>(ReadSize);
    std::string out;
    int64_t remaining = Piece.FileSize;
    int64_t made = 0;
    // Kept across reads, so a dot that opens one read after a newline closed the last is still
    // doubled. Line ends themselves are sent as they are in the file.
    bool lineStart = true;
    while (remaining > 0) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(remaining, ReadSize));
        const int32_t got = Piece.File->Read(input.get(), want);
        // A short read leaves remaining above zero, which raises the error after the loop.
        if (got != want)
            break;
        out.clear();
        for (int32_t i = 0; i < got; ++i) {
            if (lineStart && input[i] == '.')
                out += '.';
            out += input[i];
            lineStart = input[i] == '\n';
        }
        made += static_cast<int64_t>(out.size());
        // Never more than the size announced: a file changed since it was scanned fails below.
        if (made > Piece.Size)
            break;
        if (!Put(P, Block, out.data(), out.size()))
            return false;
        remaining -= got;
    }
    if (remaining != 0 || made != Piece.Size)
        throw EReadError("The attachment " + Piece.File->FileName() +
                         " changed or could not be read while it was being sent");
    return true;
}

bool TMessageBodyStream::ProduceTextFile(TProduction& P, const TPiece& Piece, TBlock& Block) {
    Piece.File->SetPosition(0);
    // The cutter cannot be halted from its callback, so after a stop this flag makes it ignore the
    // remaining lines of the block already fed.
    bool stopped = false;
    int64_t made = 0;
    std::string out;
    TLineCutter cutter([&](const std::string& Line) {
        if (stopped)
            return;
        out.clear();
        AppendOutgoingLine(Line, Piece.QuotedPrintable, out);
        made += static_cast<int64_t>(out.size());
        // Never more than the size announced: a file grown since it was scanned fails below.
        if (made <= Piece.Size)
            stopped = !Put(P, Block, out.data(), out.size());
    });
    constexpr int32_t ReadSize = 1 << 16;
    const auto input = std::make_unique<char[]>(ReadSize);
    for (;;) {
        const int32_t got = Piece.File->Read(input.get(), ReadSize);
        if (got <= 0)
            break;
        cutter.Feed(input.get(), static_cast<std::size_t>(got));
        if (stopped)
            return false;
    }
    cutter.Finish();
    if (stopped)
        return false;
    // The count goes on past the announced size even though nothing more is put out, so a longer
    // file fails here just as a shorter one does.
    if (made != Piece.Size)
        throw EReadError("The message text " + Piece.File->FileName() + " changed while it was being sent");
    return true;
}

bool TMessageBodyStream::PassOn(TProduction& P, TBlock& Block) {
    std::unique_lock<std::mutex> lock(P.Lock);
    if (Block.Length > 0)
        P.Filled.push_back(std::move(Block));
    P.Changed.notify_all();
    // This wait is what holds the encoder back when sending is slower: with the other blocks
    // filled or being read, it sleeps until Read returns one.
    P.Changed.wait(lock, [&P] { return P.Stop || !P.Empty.empty(); });
    if (P.Stop)
        return false;
    Block = std::move(P.Empty.back());
    P.Empty.pop_back();
    Block.Length = 0;
    return true;
}

// Walks the pieces in order. Attachments and verbatim files are framed by a start and an end
// event; text and text files give none. One that fails or is stopped has a start event without an
// end.
bool TMessageBodyStream::ProducePieces(TProduction& P, TBlock& Block) {
    for (const TPiece& piece : *P.Pieces) {
        if (!piece.File) {
            if (!Put(P, Block, piece.Text.data(), piece.Text.size()))
                return false;
            continue;
        }
        if (piece.TextFile) {
            if (!ProduceTextFile(P, piece, Block))
                return false;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(P.Lock);
            P.Events.push_back({piece.Label, true});
        }
        if (!(piece.Verbatim ? ProduceVerbatim(P, piece, Block) : ProduceAttachment(P, piece, Block)))
            return false;
        std::lock_guard<std::mutex> lock(P.Lock);
        P.Events.push_back({piece.Label, false});
    }
    return true;
}

// The thread's whole body. An exception must not leave it, as that would end the program, so it is
// stored for Read to throw again. A stopped run sets neither Done nor Failure, but Finished is set
// in each case, because StopProducer waits for it.
void TMessageBodyStream::Produce(TProduction& P) {
    TBlock block{std::make_unique<char[]>(BlockSize), 0};
    try {
        if (ProducePieces(P, block)) {
            std::lock_guard<std::mutex> lock(P.Lock);
            if (block.Length > 0)
                P.Filled.push_back(std::move(block));
            P.Done = true;
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(P.Lock);
        // What was made before the failure still goes out first.
        if (block.Length > 0)
            P.Filled.push_back(std::move(block));
        P.Failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(P.Lock);
    P.Finished = true;
    P.Changed.notify_all();
}

bool TMessageBodyStream::ProduceAttachment(TProduction& P, const TPiece& Piece, TBlock& Block) {
    TZenkUUProcessor encoder;
    encoder.Method = Piece.Method;
    const bool uu = Piece.Method == uuCode;
    const int64_t lineLength = uu ? 63 : 62;
    // Input for one full block of text.
    const std::size_t inputSize = static_cast<std::size_t>(BlockSize / lineLength * LineBytes);
    std::unique_ptr<unsigned char[]> input(new unsigned char[inputSize]);
    Piece.File->SetPosition(0);
    int64_t remaining = Piece.FileSize;
    const auto changed = [&Piece] {
        return EReadError("The attachment " + Piece.File->FileName() +
                          " changed or could not be read while it was being sent");
    };
    while (remaining > 0) {
        // Whole lines only, unless the rest of the file fits. An empty block with uuCode has room
        // for 262143 / 63 = 4161 lines, so 187245 bytes are read. A split line would end early and
        // spoil the encoding.
        int64_t room = static_cast<int64_t>(BlockSize - Block.Length);
        // One more character for a stuffed last line.
        int64_t bytes = std::min<int64_t>(remaining, (room - 1) / lineLength * LineBytes);
        // Not even one line, or the short end of the file, fits: with 40 characters of room the
        // division gives 0. The block is passed on and the sum done again for an empty one.
        if (bytes < std::min<int64_t>(remaining, LineBytes)) {
            if (!PassOn(P, Block))
                return false;
            continue;
        }
        const int32_t got = Piece.File->Read(input.get(), static_cast<int32_t>(bytes));
        if (got != bytes)
            throw changed();
        char* out = Block.Data.get() + Block.Length;
        // The short last line is encoded apart so that a dot can go before it. With 104 bytes
        // left, 90 make two full lines, then comes the dot, then the line of 14.
        const int64_t rest = bytes == remaining ? bytes % LineBytes : 0;
        std::size_t length = encoder.EncodeBlock(input.get(), static_cast<std::size_t>(bytes - rest), out);
        if (rest > 0) {
            // Stuffed so that a line of "." alone can never end the data early.
            if (uu && rest == 14)
                out[length++] = '.';
            length += encoder.EncodeBlock(input.get() + (bytes - rest), static_cast<std::size_t>(rest),
                                          out + length);
        }
        Block.Length += length;
        remaining -= bytes;
    }
    if (uu) {
        // The closing line is copied in one go, so its three bytes must fit in a single block. An
        // empty file gets this line alone.
        if (BlockSize - Block.Length < 3 && !PassOn(P, Block))
            return false;
        std::memcpy(Block.Data.get() + Block.Length, TZenkUUProcessor::ClosingLine(), 3);
        Block.Length += 3;
    }
    return true;
}

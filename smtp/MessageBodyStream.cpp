#include "MessageBodyStream.h"

#include "platform/core/SysUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Four blocks in flight: the one being sent, the ones ready, the one being encoded.
constexpr std::size_t BlockSize = 256 * 1024;
constexpr int BlockCount = 4;
constexpr int64_t LineBytes = 45;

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

TMessageBodyStream::TMessageBodyStream() = default;

TMessageBodyStream::~TMessageBodyStream() {
    StopProducer();
}

void TMessageBodyStream::Clear() {
    StopProducer();
    FPieces.clear();
    FTotal = 0;
    FPosition = 0;
}

void TMessageBodyStream::AppendText(const std::string& Text) {
    StopProducer();
    if (Text.empty())
        return;
    if (FPieces.empty() || FPieces.back().File)
        FPieces.emplace_back();
    FPieces.back().Text += Text;
    FPieces.back().Size += static_cast<int64_t>(Text.size());
    FTotal += static_cast<int64_t>(Text.size());
}

void TMessageBodyStream::AppendAttachment(std::unique_ptr<TFileStream> File, int64_t FileSize,
                                          UUMethods Method) {
    StopProducer();
    TPiece piece;
    piece.File = std::move(File);
    piece.FileSize = FileSize;
    piece.Method = Method;
    piece.Size = AttachmentSize(FileSize, Method);
    FTotal += piece.Size;
    FPieces.push_back(std::move(piece));
}

int32_t TMessageBodyStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0)
        return 0;
    AppendText(std::string(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count)));
    FPosition = FTotal;
    return Count;
}

int32_t TMessageBodyStream::Seek(int32_t Offset, uint16_t Origin) {
    FPosition = std::clamp<int64_t>(SeekTarget(Offset, Origin, FPosition, FTotal), 0, FTotal);
    return static_cast<int32_t>(std::min<int64_t>(FPosition, INT32_MAX));
}

int32_t TMessageBodyStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FPosition >= FTotal)
        return 0;
    // The producer makes the body from its start; anywhere else is reached by reading up to it.
    if (!FRunning || FPosition < FDelivered) {
        StopProducer();
        StartProducer();
    }
    char* out = static_cast<char*>(Buffer);
    int32_t total = 0;
    while (total < Count && FPosition < FTotal) {
        if (FOffset == FCurrent.Length) {
            std::unique_lock<std::mutex> lock(FLock);
            if (FCurrent.Data)
                FEmpty.push_back(std::move(FCurrent));
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return !FFilled.empty() || FFailure || FDone; });
            if (FFilled.empty()) {
                if (FFailure)
                    std::rethrow_exception(FFailure);
                break;
            }
            FCurrent = std::move(FFilled.front());
            FFilled.pop_front();
            FOffset = 0;
        }
        const std::size_t available = FCurrent.Length - FOffset;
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
    FStop = false;
    FDone = false;
    FFailure = nullptr;
    FFilled.clear();
    FEmpty.clear();
    for (int i = 0; i < BlockCount - 1; ++i)
        FEmpty.push_back(TBlock{std::make_unique<char[]>(BlockSize), 0});
    FCurrent = TBlock{};
    FOffset = 0;
    FDelivered = 0;
    FRunning = true;
    FProducer = std::thread([this] { Produce(); });
}

void TMessageBodyStream::StopProducer() {
    if (!FRunning)
        return;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    FProducer.join();
    FRunning = false;
    FFilled.clear();
    FEmpty.clear();
    FCurrent = TBlock{};
    FOffset = 0;
    FDelivered = 0;
}

bool TMessageBodyStream::PassOn(TBlock& Block) {
    std::unique_lock<std::mutex> lock(FLock);
    if (Block.Length > 0)
        FFilled.push_back(std::move(Block));
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FStop || !FEmpty.empty(); });
    if (FStop)
        return false;
    Block = std::move(FEmpty.back());
    FEmpty.pop_back();
    Block.Length = 0;
    return true;
}

void TMessageBodyStream::Produce() {
    TBlock block{std::make_unique<char[]>(BlockSize), 0};
    try {
        for (TPiece& piece : FPieces) {
            if (!piece.File) {
                for (std::size_t done = 0; done < piece.Text.size();) {
                    if (block.Length == BlockSize && !PassOn(block))
                        return;
                    const std::size_t k = std::min(piece.Text.size() - done, BlockSize - block.Length);
                    std::memcpy(block.Data.get() + block.Length, piece.Text.data() + done, k);
                    block.Length += k;
                    done += k;
                }
            } else if (!ProduceAttachment(piece, block)) {
                return;
            }
        }
        std::lock_guard<std::mutex> lock(FLock);
        if (block.Length > 0)
            FFilled.push_back(std::move(block));
        FDone = true;
    } catch (...) {
        std::lock_guard<std::mutex> lock(FLock);
        // What was made before the failure still goes out first.
        if (block.Length > 0)
            FFilled.push_back(std::move(block));
        FFailure = std::current_exception();
    }
    FChanged.notify_all();
}

bool TMessageBodyStream::ProduceAttachment(TPiece& Piece, TBlock& Block) {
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
        int64_t room = static_cast<int64_t>(BlockSize - Block.Length);
        // One more character for a stuffed last line.
        int64_t bytes = std::min<int64_t>(remaining, (room - 1) / lineLength * LineBytes);
        if (bytes < std::min<int64_t>(remaining, LineBytes)) {
            if (!PassOn(Block))
                return false;
            continue;
        }
        const int32_t got = Piece.File->Read(input.get(), static_cast<int32_t>(bytes));
        if (got != bytes)
            throw changed();
        char* out = Block.Data.get() + Block.Length;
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
        if (BlockSize - Block.Length < 3 && !PassOn(Block))
            return false;
        std::memcpy(Block.Data.get() + Block.Length, TZenkUUProcessor::ClosingLine(), 3);
        Block.Length += 3;
    }
    return true;
}

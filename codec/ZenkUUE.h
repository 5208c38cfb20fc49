#pragma once
// The attachment encoder: the bytes of one stream as Base64 or uuencode lines in another.

#include "codec/ZenkS_Stream.h"
#include "platform/core/Classes.h"
#include "platform/core/Streams.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum UUMethods : uint8_t { uuMime = 0, uuCode = 1 };

// The instruction sets the encoder can run on. The best one the processor has is chosen at start.
enum TEncoderPath : uint8_t { epPortable = 0, epSsse3 = 1, epAvx2 = 2 };
bool EncoderPathAvailable(TEncoderPath Path);
// Switches every encoder to Path (tests and benchmarks); false, and nothing changes, when the
// processor lacks it.
bool SetEncoderPath(TEncoderPath Path);
TEncoderPath CurrentEncoderPath();

class TZenkUUProcessor : public TComponent {
public:
    explicit TZenkUUProcessor(TComponent* AOwner = nullptr);

    // Encodes the whole of InputStream (rewound first) at OutputStream's position, one Write per
    // line; OutputStream is rewound at the end, also after a failure, then OnEndEncode fires.
    void Encode();

    // The block form, for callers that stream: Count bytes as lines of Method's text (each with
    // its CR LF; no uuencode closing line) into Out, which has room for LinesLength(Count).
    // Count is a multiple of 45 except for the last block of an input. No events, no streams:
    // safe on any thread. Returns the characters written.
    std::size_t EncodeBlock(const void* In, std::size_t Count, char* Out) const;
    // The characters EncodeBlock makes of Count bytes.
    static int64_t LinesLength(int64_t Count, UUMethods Method);
    // The line that closes a uuencoded text (the grave accent and CR LF).
    static const char* ClosingLine() { return "`\r\n"; }

    TNotifyEvent OnBeginEncode;
    TNotifyEvent OnEndEncode;
    TNotifyEvent OnBeginDecode; // never fired: there is no decoding
    TNotifyEvent OnEndDecode;   // never fired: there is no decoding

private:
    void EncodeChunks();

    char FAlphabet[64] = {};

public:
    // Neither stream is owned.
    TStream* InputStream = nullptr;
    TStream* OutputStream = nullptr;
    UUMethods Method = uuMime;
};

// Bytes as one line of Base64 with no line break (a login's answer).
std::string Base64Text(const std::string& Bytes);

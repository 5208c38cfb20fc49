#pragma once
// The attachment encoder: the bytes of one stream as Base64 or uuencode lines in another.

#include "codec/ZenkS_Stream.h"
#include "platform/core/Classes.h"
#include "platform/core/Streams.h"

#include <cstdint>
#include <string>

enum UUMethods : uint8_t { uuMime = 0, uuCode = 1 };

class TZenkUUProcessor : public TComponent {
public:
    explicit TZenkUUProcessor(TComponent* AOwner = nullptr);

    // Encodes the whole of InputStream (rewound first) at OutputStream's position, one Write per
    // line; OutputStream is rewound at the end, also after a failure, then OnEndEncode fires.
    void Encode();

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

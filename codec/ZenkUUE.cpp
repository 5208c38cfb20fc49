#include "ZenkUUE.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int ChunkSize = 45;

const char MimeAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Tables {
    char Alphabet[64];
    // Two output characters for every 12-bit value, as they lie in memory: one table step per
    // half of a byte group.
    uint16_t Pairs[4096];
};

Tables BuildTables(UUMethods Method) {
    Tables t{};
    for (int i = 0; i < 64; ++i)
        t.Alphabet[i] = Method == uuMime ? MimeAlphabet[i] : static_cast<char>(i == 0 ? 0x60 : 0x20 + i);
    for (int i = 0; i < 4096; ++i) {
        const char pair[2] = {t.Alphabet[i >> 6], t.Alphabet[i & 63]};
        std::memcpy(&t.Pairs[i], pair, 2);
    }
    return t;
}

const Tables& TablesFor(UUMethods Method) {
    static const Tables mime = BuildTables(uuMime);
    static const Tables uu = BuildTables(uuCode);
    return Method == uuCode ? uu : mime;
}

#if defined(__x86_64__)
const bool HasSsse3 = __builtin_cpu_supports("ssse3");

// Sixteen characters for each twelve bytes, while sixteen bytes can be loaded. Returns the bytes
// used. Both alphabets are ranges of the character codes, so the table lookup becomes additions.
__attribute__((target("ssse3"))) int EncodeWide(const unsigned char* In, int Count, char* Out, bool UU) {
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // Base64: offset from the 6-bit value to its character, picked by the value's range.
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    int used = 0;
    for (; Count - used >= 16; used += 12, Out += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + used));
        bytes = _mm_shuffle_epi8(bytes, spread);
        // Every 32-bit lane holds one group of three bytes; cut it into four 6-bit values.
        const __m128i high =
            _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i low =
            _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i values = _mm_or_si128(high, low);
        __m128i chars;
        if (UU) {
            // 0x20 plus the value, the grave accent for 0.
            const __m128i zero = _mm_cmpeq_epi8(values, _mm_setzero_si128());
            chars = _mm_add_epi8(_mm_add_epi8(values, _mm_set1_epi8(0x20)),
                                 _mm_and_si128(zero, _mm_set1_epi8(0x40)));
        } else {
            __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
            const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
            range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
            chars = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), chars);
    }
    return used;
}
#endif

} // namespace

TZenkUUProcessor::TZenkUUProcessor(TComponent* AOwner) : TComponent(AOwner) {}

void TZenkUUProcessor::Encode() {
    InputStream->SetPosition(0);
    if (OnBeginEncode)
        OnBeginEncode(this);
    std::exception_ptr failure;
    try {
        EncodeChunks();
    } catch (...) {
        failure = std::current_exception();
    }
    OutputStream->SetPosition(0);
    if (OnEndEncode)
        OnEndEncode(this);
    if (failure)
        std::rethrow_exception(failure);
}

void TZenkUUProcessor::EncodeChunks() {
    const Tables& tables = TablesFor(Method);
    std::memcpy(FAlphabet, tables.Alphabet, sizeof FAlphabet);
    const bool uu = Method == uuCode;
    TStream& input = *InputStream;
    TStream& output = *OutputStream;

    unsigned char chunk[ChunkSize];
    char line[1 + ChunkSize / 3 * 4 + 2];
    while (input.Position() < input.Size()) {
        const int32_t n = input.Read(chunk, ChunkSize);
        // A stream that stops delivering before its reported end would otherwise never finish.
        if (n <= 0)
            break;
        char* out = line;
        if (uu)
            *out++ = FAlphabet[n & 63];
        const unsigned char* p = chunk;
        const unsigned char* groupsEnd = chunk + n / 3 * 3;
#if defined(__x86_64__)
        if (HasSsse3) {
            const int used = EncodeWide(chunk, n, out, uu);
            p += used;
            out += used / 3 * 4;
        }
#endif
        if constexpr (std::endian::native == std::endian::little) {
            // Two groups per step: eight bytes loaded (so only while eight remain), six of them used,
            // eight characters stored.
            const unsigned char* pairsEnd = n >= 8 ? chunk + n - 7 : chunk;
            for (; p < pairsEnd; p += 6, out += 8) {
                uint64_t bytes;
                std::memcpy(&bytes, p, 8);
                bytes = __builtin_bswap64(bytes);
                const uint64_t first = bytes >> 40, second = (bytes >> 16) & 0xFFFFFF;
                const uint64_t chars =
                    uint64_t(tables.Pairs[first >> 12]) | uint64_t(tables.Pairs[first & 0xFFF]) << 16 |
                    uint64_t(tables.Pairs[second >> 12]) << 32 | uint64_t(tables.Pairs[second & 0xFFF]) << 48;
                std::memcpy(out, &chars, 8);
            }
        }
        for (; p != groupsEnd; p += 3, out += 4) {
            const uint32_t group = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            uint16_t quad[2] = {tables.Pairs[group >> 12], tables.Pairs[group & 0xFFF]};
            std::memcpy(out, quad, 4);
        }
        switch (n % 3) {
        case 1: {
            const unsigned b0 = p[0];
            *out++ = FAlphabet[b0 >> 2];
            *out++ = FAlphabet[(b0 << 4) & 0x30];
            if (!uu) {
                *out++ = '=';
                *out++ = '=';
            }
            break;
        }
        case 2: {
            const unsigned b0 = p[0], b1 = p[1];
            *out++ = FAlphabet[b0 >> 2];
            *out++ = FAlphabet[((b0 << 4) & 0x30) | (b1 >> 4)];
            *out++ = FAlphabet[(b1 << 2) & 0x3C];
            if (!uu)
                *out++ = '=';
            break;
        }
        default:
            break;
        }
        *out++ = '\r';
        *out++ = '\n';
        output.Write(line, static_cast<int32_t>(out - line));
    }
    if (uu) {
        const char closing[3] = {FAlphabet[0], '\r', '\n'};
        output.Write(closing, 3);
    }
}

std::string Base64Text(const std::string& Bytes) {
    TMemoryStream input, output;
    input.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    TZenkUUProcessor encoder;
    encoder.InputStream = &input;
    encoder.OutputStream = &output;
    encoder.Encode();
    std::string lines(static_cast<std::size_t>(output.Size()), '\0');
    output.SetPosition(0);
    output.ReadBuffer(lines.data(), static_cast<int32_t>(lines.size()));
    std::string text;
    for (char c : lines)
        if (c != '\r' && c != '\n')
            text += c;
    return text;
}

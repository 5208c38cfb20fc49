/*
 * Turns bytes into Base64 or uuencode lines, 45 bytes to 60 characters each. EncodeBlock is the
 * core: full lines go through a kernel picked for the processor, the remainder through the pair
 * table and a hand-written tail. Encode feeds it from a stream in blocks of whole lines and writes
 * the text line by line, while Base64Text runs it on a string and drops the line breaks. The
 * chosen kernel is shared by the whole process, and the kernels must agree on every character.
 */
#include "ZenkUUE.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int ChunkSize = 45;
constexpr int GroupsPerLine = ChunkSize / 3;
// A full line's data characters.
constexpr int LineChars = GroupsPerLine * 4;
// The wide kernels work on 16 groups for a line of 15: they read up to this many bytes from the
// line's start and write 4 characters past its data.
constexpr int LineReadReach = 52;
constexpr int LineWriteReach = LineChars + 4;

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
    // The upper six bits give the first character and the lower six the second: in Base64, 0x4D6
    // splits into 19 and 22, the pair "TW".
    for (int i = 0; i < 4096; ++i) {
        const char pair[2] = {t.Alphabet[i >> 6], t.Alphabet[i & 63]};
        std::memcpy(&t.Pairs[i], pair, 2);
    }
    return t;
}

const Tables& TablesFor(UUMethods Method) {
    // Both tables are built on the first call, which the language makes safe across threads, and
    // the references stay valid until the program ends.
    static const Tables mime = BuildTables(uuMime);
    static const Tables uu = BuildTables(uuCode);
    return Method == uuCode ? uu : mime;
}

// Encodes the full groups of Count bytes (Count a multiple of 3) with the pair table.
char* PortableGroups(const unsigned char* In, std::size_t Count, char* Out, const Tables& T) {
    const unsigned char* p = In;
    const unsigned char* end = In + Count;
    // The wide step puts its pairs together in little-endian order; other machines do all groups
    // in the plain loop below.
    if constexpr (std::endian::native == std::endian::little) {
        // Two groups per step: eight bytes loaded (so only while eight remain), six of them used,
        // eight characters stored.
        const unsigned char* pairsEnd = Count >= 8 ? end - 7 : In;
        // For a full line of 45 bytes the limit is 38, so seven steps start at 0 to 36 and cover
        // 42 bytes. The last load ends at byte 44, and the loop below does the remaining group.
        for (; p < pairsEnd; p += 6, Out += 8) {
            uint64_t bytes;
            std::memcpy(&bytes, p, 8);
            bytes = __builtin_bswap64(bytes);
            // After the swap the first input byte is the highest. The top 24 bits are the first
            // group, the next 24 the second, and the lowest 16 are the two surplus bytes, which
            // the next step loads again.
            const uint64_t first = bytes >> 40, second = (bytes >> 16) & 0xFFFFFF;
            // The low half-word is stored first, so the first pair goes there unshifted.
            const uint64_t chars = uint64_t(T.Pairs[first >> 12]) | uint64_t(T.Pairs[first & 0xFFF]) << 16 |
                                   uint64_t(T.Pairs[second >> 12]) << 32 |
                                   uint64_t(T.Pairs[second & 0xFFF]) << 48;
            std::memcpy(Out, &chars, 8);
        }
    }
    for (; p < end; p += 3, Out += 4) {
        // Example: "Man" is 0x4D616E. Its halves 0x4D6 and 0x16E give "TW" and "Fu" in Base64.
        const uint32_t group = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        const uint16_t quad[2] = {T.Pairs[group >> 12], T.Pairs[group & 0xFFF]};
        std::memcpy(Out, quad, 4);
    }
    return Out;
}

// One full line's 60 characters. Every kernel may read LineReadReach bytes and write
// LineWriteReach characters.
using TLineKernel = void (*)(const unsigned char* In, char* Out, bool UU);

void PortableLine(const unsigned char* In, char* Out, bool UU) {
    PortableGroups(In, ChunkSize, Out, TablesFor(UU ? uuCode : uuMime));
}

#if defined(__x86_64__)
// Both alphabets are ranges of character codes, so the table lookup becomes additions.
__attribute__((target("ssse3"))) inline __m128i Ssse3Chars(__m128i Bytes, bool UU) {
    // The arguments run from the highest byte down. A group a b c becomes b a c b in memory, so
    // its two 16-bit halves read as ab and bc, and each of the four 6-bit values lies whole within
    // one half.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    Bytes = _mm_shuffle_epi8(Bytes, spread);
    // Every 32-bit lane holds one group of three bytes; cut it into four 6-bit values.
    const __m128i high =
        _mm_mulhi_epu16(_mm_and_si128(Bytes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    // The multiplications act as shifts that differ per half. The high product above moves the
    // first value right by 10 and the third right by 6; this low product moves the second left by
    // 4 and the fourth left by 8. The four values end up in successive bytes, in output order.
    const __m128i low =
        _mm_mullo_epi16(_mm_and_si128(Bytes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(high, low);
    if (UU) {
        // 0x20 plus the value, the grave accent for 0.
        const __m128i zero = _mm_cmpeq_epi8(values, _mm_setzero_si128());
        return _mm_add_epi8(_mm_add_epi8(values, _mm_set1_epi8(0x20)),
                            _mm_and_si128(zero, _mm_set1_epi8(0x40)));
    }
    // Base64: offset from the 6-bit value to its character, picked by the value's range.
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // Subtracting 51 without going below 0 gives index 0 for values up to 51, 1 to 10 for the
    // digits, and 11 and 12 for the last two characters. Values under 26 are then moved to index
    // 13. Example: 19 picks 'A' and gives 'T', while 52 picks '0' - 52 and gives '0'.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    return _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
}

// Four groups per step, four steps per line.
__attribute__((target("ssse3"))) void Ssse3Line(const unsigned char* In, char* Out, bool UU) {
    for (int step = 0; step < 4; ++step) {
        // Each step uses 12 of the 16 bytes it loads. The last one loads bytes 36 to 51, which is
        // where LineReadReach comes from, and its fourth group is the surplus one.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 12 * step));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 16 * step), Ssse3Chars(bytes, UU));
    }
}

// Eight groups per step (one half of the register each), two steps per line.
__attribute__((target("avx2"))) void Avx2Line(const unsigned char* In, char* Out, bool UU) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4,
                                            3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets = _mm256_setr_epi8(
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    for (int step = 0; step < 2; ++step) {
        const unsigned char* p = In + 24 * step;
        // The shuffle below cannot move bytes between the two halves of the register, so each half
        // gets its own 12 bytes, loaded separately.
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        bytes = _mm256_shuffle_epi8(bytes, spread);
        // The masks, multipliers and offsets are those of Ssse3Chars for twice the width; a change
        // there must be made here too, or the output would depend on the processor.
        const __m256i hi6 = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00)),
                                               _mm256_set1_epi32(0x04000040));
        const __m256i lo6 = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0)),
                                               _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(hi6, lo6);
        __m256i chars;
        if (UU) {
            const __m256i zero = _mm256_cmpeq_epi8(values, _mm256_setzero_si256());
            chars = _mm256_add_epi8(_mm256_add_epi8(values, _mm256_set1_epi8(0x20)),
                                    _mm256_and_si256(zero, _mm256_set1_epi8(0x40)));
        } else {
            __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
            const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
            range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
            chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + 32 * step), chars);
    }
}

bool Supports(TEncoderPath Path) {
    switch (Path) {
    case epAvx2:
        return __builtin_cpu_supports("avx2");
    case epSsse3:
        return __builtin_cpu_supports("ssse3");
    default:
        return true;
    }
}
#else
bool Supports(TEncoderPath Path) {
    return Path == epPortable;
}
#endif

TEncoderPath BestPath() {
    // Tried from the widest to the narrowest; the portable kernel needs no special instructions.
    return Supports(epAvx2) ? epAvx2 : Supports(epSsse3) ? epSsse3 : epPortable;
}

std::atomic<TEncoderPath>& ChosenPath() {
    // Atomic, because one thread may switch the path while others are encoding.
    static std::atomic<TEncoderPath> path{BestPath()};
    return path;
}

TLineKernel KernelFor(TEncoderPath Path) {
#if defined(__x86_64__)
    if (Path == epAvx2)
        return &Avx2Line;
    if (Path == epSsse3)
        return &Ssse3Line;
#endif
    (void)Path;
    return &PortableLine;
}

} // namespace

bool EncoderPathAvailable(TEncoderPath Path) {
    // The range check comes first because on x86-64 Supports says yes to every value other than
    // the two it tests.
    return Path <= epAvx2 && Supports(Path);
}

bool SetEncoderPath(TEncoderPath Path) {
    if (!EncoderPathAvailable(Path))
        return false;
    ChosenPath() = Path;
    return true;
}

TEncoderPath CurrentEncoderPath() {
    return ChosenPath();
}

TZenkUUProcessor::TZenkUUProcessor(TComponent* AOwner) : TComponent(AOwner) {}

int64_t TZenkUUProcessor::LinesLength(int64_t Count, UUMethods Method) {
    if (Count <= 0)
        return 0;
    const int64_t lines = (Count + ChunkSize - 1) / ChunkSize;
    const int64_t rest = Count % ChunkSize;
    // Base64 fills up its last group, uuencode does not: there one leftover byte makes 2
    // characters and two make 3. Taking rest % 3 works because 45 is a multiple of 3. Example: 100
    // bytes give 136 characters in Base64 and 132 + 2 = 134 in uuencode.
    const int64_t data =
        Method == uuMime ? (Count + 2) / 3 * 4 : Count / 3 * 4 + (rest % 3 ? rest % 3 + 1 : 0);
    // Each line adds CR LF, and in uuencode also its length character. The 100 bytes fill three
    // lines, so the totals are 142 and 143.
    return data + lines * (Method == uuCode ? 3 : 2);
}

std::size_t TZenkUUProcessor::EncodeBlock(const void* In, std::size_t Count, char* Out) const {
    const Tables& tables = TablesFor(Method);
    const bool uu = Method == uuCode;
    // Read once per call, so a switch of the path takes effect with the next block and not in the
    // middle of this one.
    const TLineKernel kernel = KernelFor(ChosenPath());
    const auto* in = static_cast<const unsigned char*>(In);
    char* out = Out;
    const std::size_t lines = Count / ChunkSize;
    for (std::size_t i = 0; i < lines; ++i) {
        const unsigned char* line = in + i * ChunkSize;
        // A uuencode line starts with its byte count, written in the same alphabet: 45 gives 'M'.
        if (uu)
            *out++ = tables.Alphabet[ChunkSize];
        if (i * ChunkSize + LineReadReach <= Count) {
            // A further line follows, so what the kernel reads and writes past this one is ours.
            kernel(line, out, uu);
        } else {
            // A line with fewer than seven bytes after it goes through copies, so the kernel
            // neither reads past the input nor writes past the output. In a block of 90 bytes the
            // first line is encoded directly (52 <= 90), the second through here (97 > 90).
            unsigned char padded[64] = {};
            char text[LineWriteReach];
            std::memcpy(padded, line, ChunkSize);
            kernel(padded, text, uu);
            std::memcpy(out, text, LineChars);
        }
        // Counts only the line's own 60 characters; the line end and the next line overwrite the
        // four extra ones a wide kernel leaves.
        out += LineChars;
        *out++ = '\r';
        *out++ = '\n';
    }
    const std::size_t rest = Count % ChunkSize;
    if (rest > 0) {
        const unsigned char* p = in + lines * ChunkSize;
        if (uu)
            *out++ = tables.Alphabet[rest];
        out = PortableGroups(p, rest / 3 * 3, out, tables);
        p += rest / 3 * 3;
        switch (rest % 3) {
        // Example: the single byte 0x4D splits into 19 and 16, which is "TQ==" in Base64 and "30"
        // in uuencode.
        case 1: {
            const unsigned b0 = p[0];
            *out++ = tables.Alphabet[b0 >> 2];
            *out++ = tables.Alphabet[(b0 << 4) & 0x30];
            // Uuencode needs no filler, since the length character already tells how many bytes
            // the line holds.
            if (!uu) {
                *out++ = '=';
                *out++ = '=';
            }
            break;
        }
        // Example: 0x4D 0x61 splits into 19, 22 and 4, "TWE=" in Base64.
        case 2: {
            const unsigned b0 = p[0], b1 = p[1];
            *out++ = tables.Alphabet[b0 >> 2];
            *out++ = tables.Alphabet[((b0 << 4) & 0x30) | (b1 >> 4)];
            *out++ = tables.Alphabet[(b1 << 2) & 0x3C];
            if (!uu)
                *out++ = '=';
            break;
        }
        default:
            break;
        }
        *out++ = '\r';
        *out++ = '\n';
    }
    return static_cast<std::size_t>(out - Out);
}

void TZenkUUProcessor::Encode() {
    InputStream->SetPosition(0);
    if (OnBeginEncode)
        OnBeginEncode(this);
    // The exception is held back so that the output is rewound and the end event fires first.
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
    std::memcpy(FAlphabet, TablesFor(Method).Alphabet, sizeof FAlphabet);
    const bool uu = Method == uuCode;
    TStream& input = *InputStream;
    TStream& output = *OutputStream;

    // The input is taken a block of whole lines at a time; the text still goes out one Write per
    // line.
    constexpr int32_t BlockLines = 1024;
    // The block has to be a multiple of 45 bytes; otherwise each block, not just the last, would
    // end in a short line.
    constexpr int32_t BlockBytes = BlockLines * ChunkSize;
    const int32_t lineLength = LineChars + 2 + (uu ? 1 : 0);
    auto block = std::make_unique<unsigned char[]>(BlockBytes);
    auto text = std::make_unique<char[]>(static_cast<std::size_t>(BlockLines * lineLength));
    bool more = true;
    while (more) {
        int32_t filled = 0;
        // One Read may deliver less than was asked for, so reading repeats until the block is
        // full. Encoding a partly filled block too early would put a short line, perhaps with
        // padding, in the middle of the text.
        while (filled < BlockBytes && input.Position() < input.Size()) {
            const int32_t n = input.Read(block.get() + filled, BlockBytes - filled);
            // A stream that stops delivering before its reported end would otherwise never finish.
            if (n <= 0) {
                more = false;
                break;
            }
            filled += n;
        }
        if (filled < BlockBytes)
            more = false;
        // Reached when the input is empty or ended exactly with the previous block.
        if (filled == 0)
            break;
        const std::size_t length = EncodeBlock(block.get(), static_cast<std::size_t>(filled), text.get());
        const char* line = text.get();
        const char* end = line + length;
        // The comparison is strict, so the last line, full or short, is left for the Write below.
        // Example: 142 characters go out as 62, 62 and 18.
        while (end - line > lineLength) {
            output.Write(line, lineLength);
            line += lineLength;
        }
        output.Write(line, static_cast<int32_t>(end - line));
    }
    // Written for an empty input too, whose whole uuencoded text is this one line.
    if (uu)
        output.Write(ClosingLine(), 3);
}

std::string Base64Text(const std::string& Bytes) {
    TZenkUUProcessor encoder;
    std::string lines(
        static_cast<std::size_t>(TZenkUUProcessor::LinesLength(static_cast<int64_t>(Bytes.size()), uuMime)),
        '\0');
    // A new encoder's method is uuMime, the one the buffer was measured for.
    lines.resize(encoder.EncodeBlock(Bytes.data(), Bytes.size(), lines.data()));
    std::string text;
    text.reserve(lines.size());
    // Joining the lines gives valid Base64, because each full line holds whole groups and padding
    // can stand only at the very end.
    for (char c : lines)
        if (c != '\r' && c != '\n')
            text += c;
    return text;
}

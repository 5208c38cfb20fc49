// libFuzzer target: the IMAP response reader and the folder name decoder on arbitrary bytes.
// Every input must end in responses or a typed failure (EImapError), nothing else.

#include "imap/ImapResponse.h"
#include "imap/MailboxNames.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Visit(const TImapValue& Value) {
    if (Value.IsList())
        for (const TImapValue& item : Value.Items)
            Visit(item);
    else if (!Value.IsNil())
        DecodeMailboxName(Value.Text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    // The first byte chooses small limits and whether bodies are streamed.
    const std::uint8_t options = Data[0];
    TImapMemorySource source(std::string(reinterpret_cast<const char*>(Data) + 1, Size - 1));
    TImapReader reader(source);
    reader.MaxLineLength = (options & 1) ? 64 : 4096;
    reader.MaxNesting = (options & 2) ? 3 : 64;
    reader.MaxLiteralSize = (options & 4) ? 16 : 65536;
    reader.MaxResponseSize = (options & 8) ? 256 : 1 << 20;
    std::size_t streamed = 0;
    if (options & 16)
        reader.OnLiteralData = [&](const char*, std::size_t Piece) { streamed += Piece; };
    try {
        for (;;) {
            const TImapResponse response = reader.Read();
            for (const TImapValue& value : response.Values)
                Visit(value);
            for (const TImapValue& value : TImapReader::ParseValues(response.CodeArgs))
                Visit(value);
            ImapPrintable(response.Text);
        }
    } catch (const EImapError&) {
        // The expected end of every input.
    }
    return 0;
}

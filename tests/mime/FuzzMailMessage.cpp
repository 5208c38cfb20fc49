// libFuzzer target: a message from outside, read through every accessor of the wrapper.

#include "mime/MailMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::size_t Touch(const TMailMessage& Message, int Depth) {
    std::size_t total = Message.Subject().size() + Message.Text().size() + Message.Html().size() +
                        Message.MessageId().size() + Message.InReplyTo().size();
    for (const auto& list : {Message.From(), Message.To(), Message.Cc(), Message.ReplyTo()})
        for (const TMailAddress& a : list)
            total += a.Display().size();
    for (const std::string& id : Message.References())
        total += id.size();
    for (const THeaderField& h : Message.Headers())
        total += h.Name.size() + h.Value.size();
    total += static_cast<std::size_t>(Message.Date() & 1);
    for (const TMailPart& part : Message.Parts()) {
        total += Message.PartBytes(part).size() + part.SafeName.size();
        if (Message.FindContentId(part.ContentId))
            ++total;
        if (part.IsMessage && Depth < 3)
            total += Touch(Message.EmbeddedMessage(part), Depth + 1);
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    try {
        const TMailMessage message =
            TMailMessage::ParseBytes(std::string(reinterpret_cast<const char*>(Data), Size));
        volatile std::size_t sink = Touch(message, 0);
        (void)sink;
    } catch (const EMailParseError&) {
        // Input that is no message at all: a typed failure is the right answer.
    }
    return 0;
}

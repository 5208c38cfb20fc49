// libFuzzer target: a message from outside, read through every accessor of the wrapper; and its
// lines as the list fields of an IMAP envelope.

#include "mime/MailMessage.h"

#include <algorithm>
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

// The first six lines of Data as From, Subject, Date, Message-ID, In-Reply-To and References.
std::size_t ListFields(const std::string& Data) {
    std::string fields[6];
    std::size_t at = 0;
    for (std::string& field : fields) {
        const std::size_t end = std::min(Data.find('\n', at), Data.size());
        if (at < Data.size())
            field = Data.substr(at, end - at);
        at = end + 1;
    }
    const TListFields list =
        DecodeListFields(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    std::size_t total = list.Subject.size() + list.MessageId.size() + list.InReplyTo.size() +
                        static_cast<std::size_t>(list.Date & 1);
    for (const TMailAddress& a : list.From)
        total += a.Display().size();
    for (const std::string& id : list.References)
        total += id.size();
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    volatile std::size_t fields = ListFields(std::string(reinterpret_cast<const char*>(Data), Size));
    (void)fields;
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

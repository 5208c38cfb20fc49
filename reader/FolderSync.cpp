#include "reader/FolderSync.h"

#include "imap/Zenkimap.h"
#include "mime/MailMessage.h"

#include <QDateTime>
#include <algorithm>
#include <set>

namespace {

// A header field value as it may stand on one line.
std::string OneLine(std::string Text) {
    for (char& c : Text)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return Text;
}

std::string AddressField(const std::vector<TImapAddress>& Addresses) {
    std::string out;
    for (const TImapAddress& a : Addresses) {
        if (a.Host.empty() && a.Mailbox.empty())
            continue;
        if (!out.empty())
            out += ", ";
        std::string name;
        for (char c : OneLine(a.Name)) {
            if (c == '"' || c == '\\')
                name += '\\';
            name += c;
        }
        // Encoded words stay whole outside quotes; anything else is quoted.
        if (name.empty())
            out += "<" + OneLine(a.Address()) + ">";
        else if (name.find("=?") != std::string::npos && name.find_first_of("\",<>@;:") == std::string::npos)
            out += name + " <" + OneLine(a.Address()) + ">";
        else
            out += "\"" + name + "\" <" + OneLine(a.Address()) + ">";
    }
    return out;
}

// Anything in a BODYSTRUCTURE that makes a part an attachment.
bool HasAttachmentIn(const TImapValue& Value) {
    if (!Value.IsList())
        return false;
    for (std::size_t i = 0; i < Value.Items.size(); ++i) {
        const TImapValue& v = Value.Items[i];
        if (v.IsList()) {
            if (!v.Items.empty() && v.Items[0].Is("attachment"))
                return true;
            if (HasAttachmentIn(v))
                return true;
        }
    }
    return false;
}

} // namespace

TMessageRow TFolderSync::RowOf(const TImapMessage& Message) {
    TMessageRow row;
    row.Uid = Message.Uid;
    for (const std::string& f : Message.Flags)
        row.Flags += (row.Flags.empty() ? "" : " ") + f;
    row.ModSeq = Message.ModSeq;
    row.Size = Message.Size;
    row.HasAttachment = HasAttachmentIn(Message.BodyStructure);
    const TImapEnvelope& e = Message.Envelope;
    // The envelope's texts are as sent: the mail reader decodes them as it decodes a header.
    std::string header = "From: " + AddressField(e.From) + "\r\nSubject: " + OneLine(e.Subject) +
                         "\r\nDate: " + OneLine(e.Date) + "\r\nMessage-ID: " + OneLine(e.MessageId) +
                         "\r\nIn-Reply-To: " + OneLine(e.InReplyTo) + "\r\n" +
                         (Message.References.empty() ? std::string() : Message.References) + "\r\n";
    try {
        const TMailMessage parsed = TMailMessage::ParseBytes(header);
        const auto from = parsed.From();
        row.Sender = from.empty() ? std::string() : from.front().Display();
        row.Subject = parsed.Subject();
        row.Date = parsed.Date();
        row.MessageId = parsed.MessageId();
        row.InReplyTo = parsed.InReplyTo();
        for (const std::string& r : parsed.References())
            row.References += (row.References.empty() ? "" : " ") + r;
    } catch (const EMailParseError&) {
        row.Subject = e.Subject;
    }
    if (row.Date == 0) {
        const QDateTime internal = QDateTime::fromString(
            QString::fromStdString(Message.InternalDate).trimmed(), QStringLiteral("d-MMM-yyyy HH:mm:ss t"));
        if (internal.isValid())
            row.Date = internal.toSecsSinceEpoch();
    }
    return row;
}

bool TFolderSync::Sync(const std::string& RawName, const TRowsEvent& Rows, std::size_t FirstBatch) {
    const std::optional<TFolderState> old = FStore.Folder(RawName);
    const TImapSelected selected = FImap.Select(RawName);
    if (OnSelected)
        OnSelected(selected);
    const bool sameValidity = old && old->UidValidity == selected.UidValidity;
    bool changed = FStore.SetFolder(
        RawName, {selected.UidValidity, selected.UidNext, sameValidity ? old->HighestModSeq : 0});

    const std::vector<std::uint32_t> server = FImap.UidSearch("ALL");
    const std::vector<std::uint32_t> cached = FStore.Uids(RawName);
    std::vector<std::uint32_t> gone, missing;
    std::set_difference(cached.begin(), cached.end(), server.begin(), server.end(), std::back_inserter(gone));
    std::set_difference(server.begin(), server.end(), cached.begin(), cached.end(),
                        std::back_inserter(missing));
    if (!gone.empty()) {
        FStore.RemoveMessages(RawName, gone);
        changed = true;
    }

    const auto saved = FImap.OnFetch;
    std::vector<TMessageRow> batch;
    try {
        // Flags of what the cache keeps: with CONDSTORE only those changed since the last sync.
        if (cached.size() > gone.size()) {
            const std::set<std::uint32_t> kept(cached.begin(), cached.end());
            FImap.OnFetch = [&](TObject*, const TImapMessage& m) {
                if (m.HasFlags && kept.count(m.Uid)) {
                    std::string flags;
                    for (const std::string& f : m.Flags)
                        flags += (flags.empty() ? "" : " ") + f;
                    FStore.SetFlags(RawName, m.Uid, flags, m.ModSeq);
                    changed = true;
                }
            };
            const std::uint64_t since = sameValidity && FImap.CondStoreEnabled() ? old->HighestModSeq : 0;
            TMailStore::TTransaction t(FStore);
            FImap.FetchFlags("1:*", since);
            t.Commit();
        }
        FImap.OnFetch = [&](TObject*, const TImapMessage& m) {
            if (m.Uid && m.HasEnvelope)
                batch.push_back(RowOf(m));
        };
        // Newest first: the first screenful, then the rest in batches.
        std::reverse(missing.begin(), missing.end());
        std::size_t at = 0;
        while (at < missing.size()) {
            const std::size_t n = std::min(at == 0 ? FirstBatch : BatchSize, missing.size() - at);
            const std::vector<std::uint32_t> uids(missing.begin() + at, missing.begin() + at + n);
            at += n;
            batch.clear();
            FImap.FetchList(uids);
            FStore.PutMessages(RawName, batch);
            if (Rows)
                Rows(batch);
        }
    } catch (...) {
        FImap.OnFetch = saved;
        throw;
    }
    FImap.OnFetch = saved;
    FStore.SetFolder(RawName, {selected.UidValidity, selected.UidNext, selected.HighestModSeq});
    return changed;
}

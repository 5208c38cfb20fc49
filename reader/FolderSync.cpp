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

// The flags kept, blank-separated. \Recent belongs to one session (the next SELECT drops it): a
// flag resync would otherwise take every new message for changed.
std::string FlagText(const std::vector<std::string>& Flags) {
    std::string text;
    for (const std::string& f : Flags) {
        if (f.size() == 7 && QByteArray::fromStdString(f).compare("\\Recent", Qt::CaseInsensitive) == 0)
            continue;
        text += (text.empty() ? "" : " ") + f;
    }
    return text;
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
    row.Flags = FlagText(Message.Flags);
    row.ModSeq = Message.ModSeq;
    row.Size = Message.Size;
    row.HasAttachment = HasAttachmentIn(Message.BodyStructure);
    const TImapEnvelope& e = Message.Envelope;
    // The envelope's texts are as sent: decoded as a header's are, without a message built for
    // each row.
    const TListFields fields =
        DecodeListFields(AddressField(e.From), OneLine(e.Subject), OneLine(e.Date), OneLine(e.MessageId),
                         OneLine(e.InReplyTo), Message.References);
    row.Sender = fields.From.empty() ? std::string() : fields.From.front().Display();
    row.Subject = fields.Subject;
    row.Date = fields.Date;
    row.MessageId = fields.MessageId;
    row.InReplyTo = fields.InReplyTo;
    for (const std::string& r : fields.References)
        row.References += (row.References.empty() ? "" : " ") + r;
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
                    if (FStore.SetFlags(RawName, m.Uid, FlagText(m.Flags), m.ModSeq))
                        changed = true;
                }
            };
            const std::uint64_t since = sameValidity && FImap.CondStoreEnabled() ? old->HighestModSeq : 0;
            TMailStore::TTransaction t(FStore);
            FImap.FetchFlags("1:*", since);
            t.Commit();
        }
        // Rows are kept and told a batch at a time as they arrive, so that the server goes on
        // sending while the cache and the list take them.
        auto flush = [&] {
            if (batch.empty())
                return;
            FStore.PutMessages(RawName, batch);
            if (Rows)
                Rows(batch);
            batch.clear();
        };
        FImap.OnFetch = [&](TObject*, const TImapMessage& m) {
            if (m.Uid && m.HasEnvelope) {
                batch.push_back(RowOf(m));
                if (batch.size() >= std::max<std::size_t>(BatchSize, 1))
                    flush();
            }
        };
        // Newest first: the first screenful, then the rest in long commands.
        std::reverse(missing.begin(), missing.end());
        std::size_t at = 0;
        while (at < missing.size()) {
            const std::size_t n =
                std::min(at == 0 ? std::max<std::size_t>(FirstBatch, 1) : std::max(ChunkSize, BatchSize),
                         missing.size() - at);
            const std::vector<std::uint32_t> uids(missing.begin() + at, missing.begin() + at + n);
            at += n;
            FImap.FetchList(uids);
            flush();
        }
    } catch (...) {
        FImap.OnFetch = saved;
        throw;
    }
    FImap.OnFetch = saved;
    FStore.SetFolder(RawName, {selected.UidValidity, selected.UidNext, selected.HighestModSeq});
    return changed;
}

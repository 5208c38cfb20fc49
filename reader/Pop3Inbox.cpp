#include "reader/Pop3Inbox.h"

#include "mime/MailMessage.h"
#include "pop3/Pop3Maildir.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <tuple>

namespace {

// The header block tells only the outer type: what usually carries a file.
bool LooksAttached(const TMailMessage& Header) {
    const std::string type = Header.ContentType();
    return Header.ContentIsAttachment() || type == "multipart/mixed" ||
           (type.rfind("text/", 0) != 0 && type.rfind("multipart/", 0) != 0);
}

} // namespace

TMessageRow TPop3Inbox::RowOfFile(const std::string& Path) {
    TMessageRow row;
    struct stat info {};
    if (::stat(Path.c_str(), &info) == 0) {
        row.Size = static_cast<std::uint64_t>(info.st_size);
        row.Date = info.st_mtime;
    }
    try {
        const TMailMessage header = TMailMessage::ParseHeaderFile(Path);
        const auto from = header.From();
        row.Sender = from.empty() ? std::string() : from.front().Display();
        row.Subject = header.Subject();
        if (header.Date())
            row.Date = header.Date();
        row.MessageId = header.MessageId();
        row.InReplyTo = header.InReplyTo();
        for (const std::string& r : header.References())
            row.References += (row.References.empty() ? "" : " ") + r;
        row.HasAttachment = LooksAttached(header);
    } catch (const EMailParseError&) {
        // Listed all the same: the file's own date and size.
    }
    return row;
}

TPop3Inbox::TSyncResult TPop3Inbox::Sync(const std::vector<std::string>& Fetched) {
    TSyncResult result;
    const std::optional<TFolderState> before = FStore.Folder(Folder);
    // No UID was ever given: the first mail this cache lists.
    result.First = !before || before->UidNext <= 1;
    const std::map<std::string, std::uint32_t> known = FStore.LocalNames(Folder);
    const std::map<std::string, std::string>& files = FMaildir.Fetched();
    auto exists = [](const std::string& Path, struct stat* Info = nullptr) {
        struct stat info {};
        return ::stat(Path.c_str(), Info ? Info : &info) == 0;
    };

    std::vector<std::uint32_t> gone;
    for (const auto& [uidl, uid] : known)
        if (!files.count(uidl) || !exists(FMaildir.FileOf(uidl)))
            gone.push_back(uid);

    // New files in the order they came: first those of earlier fetches (by time), then this one's.
    std::map<std::string, std::size_t> fetchOrder;
    for (std::size_t i = 0; i < Fetched.size(); ++i)
        fetchOrder.emplace(Fetched[i], i);
    struct TNew {
        std::size_t Order;
        std::int64_t Seconds, Nanos;
        std::string Uidl, Path;
    };
    std::vector<TNew> fresh;
    for (const auto& [uidl, relative] : files) {
        if (known.count(uidl))
            continue;
        const std::string path = FMaildir.FileOf(uidl);
        struct stat info {};
        if (!exists(path, &info))
            continue;
        const auto order = fetchOrder.find(path);
        fresh.push_back({order == fetchOrder.end() ? 0 : order->second + 1, info.st_mtim.tv_sec,
                         info.st_mtim.tv_nsec, uidl, path});
    }
    std::sort(fresh.begin(), fresh.end(), [](const TNew& A, const TNew& B) {
        return std::tie(A.Order, A.Seconds, A.Nanos, A.Path) < std::tie(B.Order, B.Seconds, B.Nanos, B.Path);
    });

    std::vector<std::string> names;
    for (const TNew& n : fresh)
        names.push_back(n.Uidl);
    TMailStore::TTransaction transaction(FStore);
    if (!gone.empty())
        FStore.RemoveMessages(Folder, gone);
    // Also when nothing is new: the folder is then marked as synced once.
    const std::vector<std::uint32_t> uids = FStore.LocalUids(Folder, names);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        TMessageRow row = RowOfFile(fresh[i].Path);
        row.Uid = uids[i];
        result.Added.push_back(std::move(row));
    }
    FStore.PutMessages(Folder, result.Added);
    transaction.Commit();
    result.Dropped = gone.size();
    return result;
}

std::string TPop3Inbox::UidlOf(std::uint32_t Uid) const {
    return FStore.LocalName(Folder, Uid);
}

std::string TPop3Inbox::FileOf(std::uint32_t Uid) const {
    const std::string uidl = UidlOf(Uid);
    return uidl.empty() ? std::string() : FMaildir.FileOf(uidl);
}

void TPop3Inbox::Remove(std::uint32_t Uid) {
    const std::string uidl = UidlOf(Uid);
    // The file first: should the rest fail, the next sync drops the row of a vanished file.
    if (!uidl.empty())
        FMaildir.Remove(uidl);
    FStore.RemoveMessages(Folder, {Uid});
}

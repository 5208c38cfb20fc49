#pragma once
// One IMAP folder brought into the cache: the UID list first, what the server no longer has
// dropped, the flags of what is kept resynced (CONDSTORE: only what changed), then the list data
// of new messages newest first, the first screenful in a batch of its own. No body is fetched.

#include "mailstore/MailStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TZenkIMAP;
struct TImapMessage;
struct TImapSelected;

class TFolderSync {
public:
    TFolderSync(TZenkIMAP& Imap, TMailStore& Store) : FImap(Imap), FStore(Store) {}

    // Each batch of rows as soon as it is kept.
    using TRowsEvent = std::function<void(const std::vector<TMessageRow>& Rows)>;

    // Selects RawName and syncs it; Rows hears every new row, the newest FirstBatch first.
    // Returns whether rows of the cache were dropped or changed (the window reloads the list).
    bool Sync(const std::string& RawName, const TRowsEvent& Rows, std::size_t FirstBatch = 50);

    // The list row of a FETCH of the list items: sender and subject decoded.
    static TMessageRow RowOf(const TImapMessage& Message);

    // Rows kept and told at a time; UIDs asked for in one command after the first screenful.
    std::size_t BatchSize = 1000;
    std::size_t ChunkSize = 10000;
    // Hears the folder's SELECT once it has completed (a measurement starts its clock there).
    std::function<void(const TImapSelected& Selected)> OnSelected;

private:
    TZenkIMAP& FImap;
    TMailStore& FStore;
};

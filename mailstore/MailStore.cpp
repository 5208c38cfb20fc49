/*
 * Keeps mail in one SQLite file: the sync state of folders, the rows of message lists, message
 * bodies, and the UIDs handed to locally named messages. The constructor readies the file and its
 * tables; after that each method runs its SQL through the shared TImpl, which owns the connection
 * and the count of open transactions. Methods that write several rows or tables hold a
 * TTransaction, and since these nest, one such method can call another and still commit as one
 * unit. Reads go through Qt queries, while list rows are written by a statement prepared directly
 * on SQLite's handle. Failures come out as EMailStoreError, its kind naming the stage: open, read
 * or write.
 */
#include "mailstore/MailStore.h"

#include "platform/core/AccountFiles.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/StateFiles.h"

#include <QByteArrayView>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}
// A NULL or invalid value becomes an empty string, so callers need no check of their own.
std::string S(const QVariant& Value) {
    return Value.toString().toStdString();
}

// Makes FileName 0600 when it is new; an existing one only loses what others may do. A link or
// anything but a plain file is refused.
void PrepareFile(const std::string& FileName) {
    const QString folder = QFileInfo(Q(FileName)).absolutePath();
    if (!MakePrivateFolder(folder))
        throw EMailStoreError(EMailStoreError::skOpen, "Cannot create folder " + folder.toStdString());
    // Created here, ahead of SQLite, so that the file is private from its first byte; SQLite gives
    // its log files the mode of the database. O_NOFOLLOW makes the open fail when the last part of
    // the path is a link.
    const int fd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EMailStoreError(EMailStoreError::skOpen,
                              "Cannot open file " + FileName + ": " + std::strerror(errno));
    // The checks use the open descriptor, not the path, so they judge the very file that was
    // opened. An existing mode of 0644 becomes 0600: the mask drops the group and other bits and
    // keeps the owner's.
    struct stat info {};
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (plain && (info.st_mode & 077))
        ::fchmod(fd, info.st_mode & 0700);
    ::close(fd);
    if (!plain)
        throw EMailStoreError(EMailStoreError::skOpen, "Cannot open file " + FileName + ": not a file");
}

// Run in this order at each open. The tables use IF NOT EXISTS, so an existing file keeps its
// rows; the synchronous setting belongs to the connection, not the file, and has to be set each
// time. Rows of messages, bodies and localuids are tied to a folder by its name alone, with no
// foreign key, so code that drops a folder has to clear each table itself.
const char* const Schema[] = {
    // A commit appends to the log without waiting for the disk (NORMAL): a batch of rows kept
    // while a folder fills never holds the window for a flush; the file stays whole.
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "CREATE TABLE IF NOT EXISTS folders(name TEXT PRIMARY KEY, uidvalidity INTEGER NOT NULL, "
    "uidnext INTEGER NOT NULL, highestmodseq INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS messages(folder TEXT NOT NULL, uid INTEGER NOT NULL, flags TEXT NOT NULL, "
    "modseq INTEGER NOT NULL, sender TEXT NOT NULL, subject TEXT NOT NULL, date INTEGER NOT NULL, "
    "size INTEGER NOT NULL, attachment INTEGER NOT NULL, messageid TEXT NOT NULL, inreplyto TEXT NOT NULL, "
    "refs TEXT NOT NULL, PRIMARY KEY(folder, uid)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS bodies(folder TEXT NOT NULL, uid INTEGER NOT NULL, body BLOB NOT NULL, "
    "PRIMARY KEY(folder, uid))",
    "CREATE TABLE IF NOT EXISTS localuids(folder TEXT NOT NULL, name TEXT NOT NULL, uid INTEGER NOT NULL, "
    "PRIMARY KEY(folder, name))",
    "CREATE INDEX IF NOT EXISTS localuids_uid ON localuids(folder, uid)",
    "PRAGMA user_version=1",
};

// RowOf reads these columns by position, 0 for uid up to 10 for refs: a column added or moved here
// must be changed there too.
const char* const RowColumns =
    "uid, flags, modseq, sender, subject, date, size, attachment, messageid, inreplyto, refs";

// Query must stand on a row selected with RowColumns.
TMessageRow RowOf(const QSqlQuery& Query) {
    TMessageRow row;
    row.Uid = Query.value(0).toUInt();
    row.Flags = S(Query.value(1));
    row.ModSeq = Query.value(2).toULongLong();
    row.Sender = S(Query.value(3));
    row.Subject = S(Query.value(4));
    row.Date = Query.value(5).toLongLong();
    row.Size = Query.value(6).toULongLong();
    row.HasAttachment = Query.value(7).toBool();
    row.MessageId = S(Query.value(8));
    row.InReplyTo = S(Query.value(9));
    row.References = S(Query.value(10));
    return row;
}

} // namespace

// The connection and what hangs on it. The row insert is made on first use and lives until
// Finalize, which has to come before the connection closes.
struct TMailStore::TImpl {
    QString Connection;
    QSqlDatabase Db;
    int Depth = 0; // open transactions; only the outermost reaches SQLite
    // The list rows' insert, prepared once on the driver's own SQLite handle: a folder's first
    // sync writes every row through it, and Qt's binds cost more than the insert itself.
    sqlite3* Handle = nullptr;
    sqlite3_stmt* RowInsert = nullptr;

    // Returns the one insert statement, preparing it at the first call. Its twelve parameters are
    // numbered from 1 in the order of the column list, and PutMessages binds by those numbers. The
    // database must be open by then, because the handle comes from its driver.
    sqlite3_stmt* Insert() {
        if (RowInsert)
            return RowInsert;
        const QVariant handle = Db.driver()->handle();
        // The variant holds the pointer itself, so its data is a pointer to a sqlite3*. The type
        // name is checked before the cast, since a driver of another kind would hand out another
        // type.
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            Handle = *static_cast<sqlite3* const*>(handle.constData());
        if (!Handle)
            throw EMailStoreError(EMailStoreError::skWrite, "The cache's database handle is not SQLite's");
        const char* sql =
            "INSERT OR REPLACE INTO messages(folder, uid, flags, modseq, sender, subject, date, "
            "size, attachment, messageid, inreplyto, refs) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        if (sqlite3_prepare_v2(Handle, sql, -1, &RowInsert, nullptr) != SQLITE_OK) {
            RowInsert = nullptr;
            throw EMailStoreError(EMailStoreError::skWrite, sqlite3_errmsg(Handle));
        }
        return RowInsert;
    }
    // Also right when no row was ever written: finalizing a null statement does nothing.
    void Finalize() {
        sqlite3_finalize(RowInsert);
        RowInsert = nullptr;
    }

    QSqlQuery Prepare(const char* Sql) const {
        QSqlQuery query(Db);
        if (!query.prepare(QString::fromLatin1(Sql)))
            throw EMailStoreError(EMailStoreError::skRead, query.lastError().text().toStdString());
        return query;
    }
    void Run(QSqlQuery& Query, EMailStoreError::TKind Kind) const {
        if (!Query.exec())
            throw EMailStoreError(Kind, Query.lastError().text().toStdString());
    }
    // Depth grows only after SQLite has started the transaction, so a failed start leaves the
    // count at 0 and the next Begin tries again.
    void Begin() {
        if (Depth == 0 && !Db.transaction())
            throw EMailStoreError(EMailStoreError::skWrite, Db.lastError().text().toStdString());
        ++Depth;
    }
    // An inner End only lowers the count; the outermost one commits or rolls back. A commit that
    // fails falls through to the rollback and then raises, whereas End(false) raises nothing,
    // which lets a destructor call it. With SetFolder inside LocalUids, Depth goes 1, 2, 1, 0 and
    // SQLite sees one transaction.
    void End(bool Commit) {
        if (--Depth > 0)
            return;
        if (Commit && Db.commit())
            return;
        // Read before the rollback, which can replace the connection's last error.
        const std::string error = Db.lastError().text().toStdString();
        Db.rollback();
        if (Commit)
            throw EMailStoreError(EMailStoreError::skWrite, error);
    }
};

TMailStore::TTransaction::TTransaction(TMailStore& Store) : FStore(Store) {
    FStore.FImpl->Begin();
    FOpen = true;
}

// Runs without Commit when an exception leaves the scope, and undoes the work if this is the
// outermost transaction.
TMailStore::TTransaction::~TTransaction() {
    if (FOpen)
        FStore.FImpl->End(false);
}

void TMailStore::TTransaction::Commit() {
    // Cleared first because End lowers Depth even when it raises; otherwise the destructor would
    // call End again and take the count below zero.
    FOpen = false;
    FStore.FImpl->End(true);
}

TMailStore::TMailStore(const std::string& FileName) : FImpl(std::make_unique<TImpl>()) {
    // Qt keeps connections in a table by name, so each store needs a name of its own; the atomic
    // counter keeps names distinct when stores are opened from different threads.
    static std::atomic<int> counter{0};
    PrepareFile(FileName);
    FImpl->Connection = QStringLiteral("mailstore-%1").arg(++counter);
    FImpl->Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FImpl->Connection);
    FImpl->Db.setDatabaseName(Q(FileName));
    if (!FImpl->Db.open()) {
        const std::string error = FImpl->Db.lastError().text().toStdString();
        // Our copy of the connection has to go before removeDatabase, which expects that nothing
        // still uses it.
        FImpl->Db = QSqlDatabase();
        QSqlDatabase::removeDatabase(FImpl->Connection);
        throw EMailStoreError(EMailStoreError::skOpen, "Cannot open file " + FileName + ": " + error);
    }
    for (const char* statement : Schema) {
        QSqlQuery query(FImpl->Db);
        if (!query.exec(QString::fromLatin1(statement)))
            throw EMailStoreError(EMailStoreError::skOpen, "Cannot open file " + FileName + ": " +
                                                               query.lastError().text().toStdString());
    }
}

// The order matters: the raw statement first, as SQLite does not close a connection that still has
// one, then the connection, then our copy of it, and last its name in Qt's table.
TMailStore::~TMailStore() {
    FImpl->Finalize();
    FImpl->Db.close();
    FImpl->Db = QSqlDatabase();
    QSqlDatabase::removeDatabase(FImpl->Connection);
}

std::string TMailStore::PathFor(const std::string& AccountKey) {
    return AccountFilePath(AccountKey, ".sqlite");
}

// No value means the folder was never recorded, which SetFolder tells apart from a changed
// UIDVALIDITY.
std::optional<TFolderState> TMailStore::Folder(const std::string& Name) const {
    QSqlQuery query =
        FImpl->Prepare("SELECT uidvalidity, uidnext, highestmodseq FROM folders WHERE name = ?");
    query.addBindValue(Q(Name));
    FImpl->Run(query, EMailStoreError::skRead);
    if (!query.next())
        return std::nullopt;
    return TFolderState{query.value(0).toUInt(), query.value(1).toUInt(), query.value(2).toULongLong()};
}

std::vector<std::string> TMailStore::Folders() const {
    QSqlQuery query = FImpl->Prepare("SELECT name FROM folders ORDER BY name");
    FImpl->Run(query, EMailStoreError::skRead);
    std::vector<std::string> out;
    while (query.next())
        out.push_back(S(query.value(0)));
    return out;
}

// Records State and returns true when what was kept had to be dropped. In IMAP a new UIDVALIDITY
// means the old UIDs no longer name the same messages: with 7 kept and 8 given, the folder's
// messages, bodies and local names are deleted before the new state is written. A folder not seen
// before, or one with the same UIDVALIDITY, loses nothing and gives false. Deletion and new state
// commit together, so old rows cannot be left under the new value.
bool TMailStore::SetFolder(const std::string& Name, const TFolderState& State) {
    TTransaction transaction(*this);
    const std::optional<TFolderState> kept = Folder(Name);
    const bool emptied = kept && kept->UidValidity != State.UidValidity;
    if (emptied) {
        for (const char* sql :
             {"DELETE FROM messages WHERE folder = ?", "DELETE FROM bodies WHERE folder = ?",
              "DELETE FROM localuids WHERE folder = ?"}) {
            QSqlQuery query = FImpl->Prepare(sql);
            query.addBindValue(Q(Name));
            FImpl->Run(query, EMailStoreError::skWrite);
        }
    }
    QSqlQuery query = FImpl->Prepare(
        "INSERT OR REPLACE INTO folders(name, uidvalidity, uidnext, highestmodseq) VALUES(?, ?, ?, ?)");
    query.addBindValue(Q(Name));
    query.addBindValue(State.UidValidity);
    query.addBindValue(State.UidNext);
    query.addBindValue(static_cast<qulonglong>(State.HighestModSeq));
    FImpl->Run(query, EMailStoreError::skWrite);
    transaction.Commit();
    return emptied;
}

// Unlike a change of UIDVALIDITY in SetFolder, this also drops the folder's state, so Folder then
// finds nothing. A name that is not kept deletes no rows and is no error.
void TMailStore::RemoveFolder(const std::string& Name) {
    TTransaction transaction(*this);
    for (const char* sql : {"DELETE FROM messages WHERE folder = ?", "DELETE FROM bodies WHERE folder = ?",
                            "DELETE FROM localuids WHERE folder = ?", "DELETE FROM folders WHERE name = ?"}) {
        QSqlQuery query = FImpl->Prepare(sql);
        query.addBindValue(Q(Name));
        FImpl->Run(query, EMailStoreError::skWrite);
    }
    transaction.Commit();
}

namespace {

// Binds Text as UTF-8; what is not UTF-8 is made so first, as a QString makes it. Text itself
// is bound without a copy: it outlives the statement's step.
void BindText(sqlite3_stmt* Statement, int Column, const std::string& Text) {
    // The raw binding checks nothing, while the other methods pass names through QString.
    // Converting bad bytes the same way lets a folder name written here match the one those
    // queries look for.
    if (QByteArrayView(Text).isValidUtf8()) {
        sqlite3_bind_text(Statement, Column, Text.data(), int(Text.size()), SQLITE_STATIC);
        return;
    }
    // This string ends with the function, so SQLite is told to take its own copy.
    const std::string valid = QString::fromStdString(Text).toStdString();
    sqlite3_bind_text(Statement, Column, valid.data(), int(valid.size()), SQLITE_TRANSIENT);
}

} // namespace

// Writes the rows in one transaction: an error at any row undoes the whole batch. A UID already
// kept is replaced, and if Rows holds one twice the later row stays. Bodies are in a table of
// their own and are not touched.
void TMailStore::PutMessages(const std::string& Folder, const std::vector<TMessageRow>& Rows) {
    TTransaction transaction(*this);
    sqlite3_stmt* insert = FImpl->Insert();
    for (const TMessageRow& row : Rows) {
        BindText(insert, 1, Folder);
        sqlite3_bind_int64(insert, 2, row.Uid);
        BindText(insert, 3, row.Flags);
        sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(row.ModSeq));
        BindText(insert, 5, row.Sender);
        BindText(insert, 6, row.Subject);
        sqlite3_bind_int64(insert, 7, row.Date);
        sqlite3_bind_int64(insert, 8, static_cast<sqlite3_int64>(row.Size));
        sqlite3_bind_int(insert, 9, row.HasAttachment ? 1 : 0);
        BindText(insert, 10, row.MessageId);
        BindText(insert, 11, row.InReplyTo);
        BindText(insert, 12, row.References);
        const int result = sqlite3_step(insert);
        // Taken straight after the step, before the reset and any further call on the handle can
        // change the message.
        const std::string error = result == SQLITE_DONE ? std::string() : sqlite3_errmsg(FImpl->Handle);
        // Done before the error is raised as well, so the shared statement is ready for the next
        // call and holds no lock when the transaction rolls back.
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert); // nothing keeps pointing into this row
        if (result != SQLITE_DONE)
            throw EMailStoreError(EMailStoreError::skWrite, error);
    }
    transaction.Commit();
}

// Returns true when a row was changed. With flags \Seen and modseq 40 kept, the same flags with
// modseq 0 match no row and give false; with modseq 41 the row is updated and the result is true.
// Flags are compared as text, so another order counts as a difference. A UID that is not kept
// gives false.
bool TMailStore::SetFlags(const std::string& Folder, std::uint32_t Uid, const std::string& Flags,
                          std::uint64_t ModSeq) {
    // A resync without CONDSTORE (modseq 0) brings every message's flags: only a difference is
    // written, and the modseq kept stays.
    QSqlQuery query =
        FImpl->Prepare("UPDATE messages SET flags = ?, modseq = CASE WHEN ? = 0 THEN modseq ELSE ? END "
                       "WHERE folder = ? AND uid = ? AND (flags IS NOT ? OR (? <> 0 AND modseq IS NOT ?))");
    const QString flags = Q(Flags);
    const auto modSeq = static_cast<qlonglong>(ModSeq);
    // The order follows the question marks: the new flags, the modseq twice for the CASE, folder
    // and UID, then flags and modseq twice for the comparison.
    for (const QVariant& value : {QVariant(flags), QVariant(modSeq), QVariant(modSeq), QVariant(Q(Folder)),
                                  QVariant(Uid), QVariant(flags), QVariant(modSeq), QVariant(modSeq)})
        query.addBindValue(value);
    FImpl->Run(query, EMailStoreError::skWrite);
    return query.numRowsAffected() > 0;
}

// The folder's state stays as it is, so UIDs that LocalUids gave to removed names are not handed
// out again. UIDs that are not kept are passed over.
void TMailStore::RemoveMessages(const std::string& Folder, const std::vector<std::uint32_t>& Uids) {
    TTransaction transaction(*this);
    for (const char* sql : {"DELETE FROM messages WHERE folder = ? AND uid = ?",
                            "DELETE FROM bodies WHERE folder = ? AND uid = ?",
                            "DELETE FROM localuids WHERE folder = ? AND uid = ?"}) {
        QSqlQuery query = FImpl->Prepare(sql);
        // Binding by position overwrites the last values, so one prepared statement serves the
        // whole list; addBindValue would be for a single run.
        for (const std::uint32_t uid : Uids) {
            query.bindValue(0, Q(Folder));
            query.bindValue(1, uid);
            FImpl->Run(query, EMailStoreError::skWrite);
        }
    }
    transaction.Commit();
}

std::size_t TMailStore::MessageCount(const std::string& Folder) const {
    QSqlQuery query = FImpl->Prepare("SELECT COUNT(*) FROM messages WHERE folder = ?");
    query.addBindValue(Q(Folder));
    FImpl->Run(query, EMailStoreError::skRead);
    return query.next() ? query.value(0).toULongLong() : 0;
}

// One page of the list, highest UID first. With UIDs 1 to 5 kept, Offset 1 and Count 2 give 4 and
// 3. An Offset past the end gives an empty list. The primary key is folder and uid, so the rows
// come in this order without a sort.
std::vector<TMessageRow> TMailStore::Messages(const std::string& Folder, std::size_t Offset,
                                              std::size_t Count) const {
    const std::string sql = std::string("SELECT ") + RowColumns +
                            " FROM messages WHERE folder = ? ORDER BY uid DESC LIMIT ? OFFSET ?";
    QSqlQuery query = FImpl->Prepare(sql.c_str());
    query.addBindValue(Q(Folder));
    query.addBindValue(static_cast<qulonglong>(Count));
    query.addBindValue(static_cast<qulonglong>(Offset));
    query.setForwardOnly(true);
    FImpl->Run(query, EMailStoreError::skRead);
    std::vector<TMessageRow> out;
    while (query.next())
        out.push_back(RowOf(query));
    return out;
}

std::optional<TMessageRow> TMailStore::Message(const std::string& Folder, std::uint32_t Uid) const {
    const std::string sql =
        std::string("SELECT ") + RowColumns + " FROM messages WHERE folder = ? AND uid = ?";
    QSqlQuery query = FImpl->Prepare(sql.c_str());
    query.addBindValue(Q(Folder));
    query.addBindValue(Uid);
    FImpl->Run(query, EMailStoreError::skRead);
    if (!query.next())
        return std::nullopt;
    return RowOf(query);
}

std::vector<std::uint32_t> TMailStore::Uids(const std::string& Folder) const {
    QSqlQuery query = FImpl->Prepare("SELECT uid FROM messages WHERE folder = ? ORDER BY uid");
    query.addBindValue(Q(Folder));
    query.setForwardOnly(true);
    FImpl->Run(query, EMailStoreError::skRead);
    std::vector<std::uint32_t> out;
    while (query.next())
        out.push_back(query.value(0).toUInt());
    return out;
}

// Gives each name a lasting UID, in the order of Names. For a folder not seen before, the names a,
// b, a give 1, 2, 1 and leave UidNext at 3; a later call with c gives 3. New numbers and the
// raised UidNext commit together, so a number is not given out twice after a failure.
std::vector<std::uint32_t> TMailStore::LocalUids(const std::string& Folder,
                                                 const std::vector<std::string>& Names) {
    TTransaction transaction(*this);
    std::map<std::string, std::uint32_t> known = LocalNames(Folder);
    // The parameter hides the method of the same name, hence this->. An unknown folder starts with
    // UIDVALIDITY 1 and UIDNEXT 1.
    TFolderState state = this->Folder(Folder).value_or(TFolderState{1, 1, 0});
    // UID 0 names no message.
    std::uint32_t next = std::max<std::uint32_t>(state.UidNext, 1);
    QSqlQuery query = FImpl->Prepare("INSERT INTO localuids(folder, name, uid) VALUES(?, ?, ?)");
    std::vector<std::uint32_t> out;
    for (const std::string& name : Names) {
        auto found = known.find(name);
        if (found == known.end()) {
            // The last number is held back so that UidNext can still be stored in 32 bits. Raising
            // here rolls back the names added earlier in this call.
            if (next == UINT32_MAX)
                throw EMailStoreError(EMailStoreError::skWrite, "No UID is left for folder " + Folder);
            found = known.emplace(name, next++).first;
            query.bindValue(0, Q(Folder));
            query.bindValue(1, Q(name));
            query.bindValue(2, found->second);
            FImpl->Run(query, EMailStoreError::skWrite);
        }
        out.push_back(found->second);
    }
    state.UidNext = next;
    // The state carries the UIDVALIDITY just read, so SetFolder deletes nothing here; another
    // value would wipe the names inserted above.
    SetFolder(Folder, state);
    transaction.Commit();
    return out;
}

std::map<std::string, std::uint32_t> TMailStore::LocalNames(const std::string& Folder) const {
    QSqlQuery query = FImpl->Prepare("SELECT name, uid FROM localuids WHERE folder = ?");
    query.addBindValue(Q(Folder));
    query.setForwardOnly(true);
    FImpl->Run(query, EMailStoreError::skRead);
    std::map<std::string, std::uint32_t> out;
    while (query.next())
        out.emplace(S(query.value(0)), query.value(1).toUInt());
    return out;
}

// An empty string means that no name has this UID.
std::string TMailStore::LocalName(const std::string& Folder, std::uint32_t Uid) const {
    QSqlQuery query = FImpl->Prepare("SELECT name FROM localuids WHERE folder = ? AND uid = ?");
    query.addBindValue(Q(Folder));
    query.addBindValue(Uid);
    FImpl->Run(query, EMailStoreError::skRead);
    return query.next() ? S(query.value(0)) : std::string();
}

// Replaces a body already kept. It does not ask for a row in messages, so a body may be stored
// before its list row.
void TMailStore::PutBody(const std::string& Folder, std::uint32_t Uid, const std::string& Bytes) {
    QSqlQuery query = FImpl->Prepare("INSERT OR REPLACE INTO bodies(folder, uid, body) VALUES(?, ?, ?)");
    query.addBindValue(Q(Folder));
    query.addBindValue(Uid);
    query.addBindValue(QByteArray::fromStdString(Bytes));
    FImpl->Run(query, EMailStoreError::skWrite);
}

// No value means the body is not kept, which differs from a kept body that is empty.
std::optional<std::string> TMailStore::Body(const std::string& Folder, std::uint32_t Uid) const {
    QSqlQuery query = FImpl->Prepare("SELECT body FROM bodies WHERE folder = ? AND uid = ?");
    query.addBindValue(Q(Folder));
    query.addBindValue(Uid);
    FImpl->Run(query, EMailStoreError::skRead);
    if (!query.next())
        return std::nullopt;
    return query.value(0).toByteArray().toStdString();
}

/*
 * Holds the open folder's messages as a sorted vector of compact rows, with a hash from UID to row
 * number beside it. Put turns store rows into cleaned list rows, updates known UIDs in place and
 * appends new ones, then Reorder merges them into the current order and renumbers the hash. Before
 * is the single ordering rule, so Put, sort and Reorder all agree on it. Each change is announced
 * to the attached views through the model signals, and selections follow their messages by UID.
 * Drags carry the folder and UIDs together with the process and model they came from, which
 * ReadDrag checks again.
 */
#include "reader/MessageListModel.h"

#include "mailstore/MailStore.h"
#include "reader/Attachments.h"

#include <QApplication>
#include <QCollator>
#include <QDataStream>
#include <QDateTime>
#include <QFont>
#include <QIODevice>
#include <QLocale>
#include <QMimeData>
#include <QStyle>
#include <algorithm>

namespace {

// Control and format characters (a bidi override among them) never reach the list, also those
// beyond the first plane, written as a surrogate pair.
QString Printable(const QString& Text) {
    // Printable ASCII and the Latin letters of U+00C0..U+024F need no look-up; a text of only
    // those, as most list texts are, is kept as it is (shared, not copied).
    const auto plain = [](QChar c) {
        // The upper bound is exclusive. U+007F to U+00BF is left to the slow path, because it
        // holds control characters and the soft hyphen U+00AD, a format character.
        return (c.unicode() >= 0x20 && c.unicode() < 0x7f) || (c.unicode() >= 0xc0 && c.unicode() < 0x250);
    };
    if (std::all_of(Text.begin(), Text.end(), plain))
        return Text;
    QString out;
    out.reserve(Text.size());
    // Walks by code point, not by UTF-16 unit: a format character beyond the first plane becomes
    // one U+FFFD in place of its two units. A surrogate without its partner is categorised alone
    // and replaced too, as is a tab or a line break.
    for (qsizetype i = 0; i < Text.size(); ++i) {
        char32_t code = Text[i].unicode();
        const bool pair = Text[i].isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate();
        if (pair)
            code = QChar::surrogateToUcs4(Text[i], Text[i + 1]);
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Other_Surrogate || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            out += QChar(0xFFFD);
        } else {
            out += Text[i];
            if (pair)
                out += Text[i + 1];
        }
        // Steps over the low half of a pair, which was handled together with its high half.
        i += pair;
    }
    return out;
}

// Built once, on first use, as a sort calls it for every comparison. Texts that differ only in
// case compare equal here, so Before falls back to the UID for them.
const QCollator& Collator() {
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

} // namespace

// The icons come from the widget style, so they are fetched only under a QApplication. With a
// plain QCoreApplication they stay null and the rows simply show none.
TMessageListModel::TMessageListModel(QObject* Parent) : QAbstractTableModel(Parent) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        FFlagIcon = app->style()->standardIcon(QStyle::SP_DialogApplyButton);
        FAttachmentIcon = app->style()->standardIcon(QStyle::SP_FileIcon);
    }
}

// Compares whole words, ignoring case: "\seen" matches "\Seen", but a longer flag that merely
// begins with it does not.
bool TMessageListModel::HasFlag(const QString& Flags, const QString& Flag) {
    for (const auto& word : QStringView(Flags).split(u' ', Qt::SkipEmptyParts))
        if (word.compare(Flag, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Parses each distinct flag string once and keeps the result, since thousands of rows share a few
// combinations. The returned reference survives later insertions, as an unordered_map doesn't move
// its elements, but not Clear. The same flags in another order make a separate entry.
const TMessageListModel::TFlagSet& TMessageListModel::FlagSetOf(const std::string& Flags) {
    auto known = FFlagSets.find(Flags);
    if (known == FFlagSets.end()) {
        TFlagSet set;
        set.Text = QString::fromStdString(Flags);
        set.Unseen = !HasFlag(set.Text, QStringLiteral("\\Seen"));
        set.Flagged = HasFlag(set.Text, QStringLiteral("\\Flagged"));
        known = FFlagSets.emplace(Flags, std::move(set)).first;
    }
    return known->second;
}

namespace {

// A list text: printable, and not holding much more room than it needs (a text in a script of
// three UTF-8 bytes per letter is given room for three times its letters).
QString ListText(const std::string& Text) {
    // A text of 40 letters may keep room for up to 58 (40 + 10 + 8) before it is squeezed; the
    // fixed 8 spares short texts a reallocation for little gain.
    QString text = Printable(QString::fromStdString(Text));
    if (text.capacity() > text.size() + text.size() / 4 + 8)
        text.squeeze();
    return text;
}

} // namespace

// Unseen and Flagged are derived from Flags here and in SetFlags alone; the three must change
// together, as Put compares only Flags to detect a change.
TMessageListModel::TRow TMessageListModel::RowFrom(const TMessageRow& Row) {
    TRow out;
    out.Uid = Row.Uid;
    const TFlagSet& flags = FlagSetOf(Row.Flags);
    out.Flags = flags.Text;
    out.Unseen = flags.Unseen;
    out.Flagged = flags.Flagged;
    out.Attachment = Row.HasAttachment;
    out.Date = Row.Date;
    out.Size = Row.Size;
    out.Sender = ListText(Row.Sender);
    out.Subject = ListText(Row.Subject);
    return out;
}

// A strict order, as std::sort and the merge require: a row is never before itself. Numbers are
// compared, not subtracted, so that large or unsigned values can't overflow. The descending order
// turns the tie-break round too: of two mails with the same date, UID 9 comes before UID 5.
bool TMessageListModel::Before(const TRow& A, const TRow& B) const {
    int order = 0;
    switch (FSortColumn) {
    case ColSender:
        order = Collator().compare(A.Sender, B.Sender);
        break;
    case ColSubject:
        order = Collator().compare(A.Subject, B.Subject);
        break;
    case ColSize:
        order = A.Size < B.Size ? -1 : A.Size > B.Size;
        break;
    default:
        order = A.Date < B.Date ? -1 : A.Date > B.Date;
    }
    // Equal keys by UID: the order is the same after every merge and on every run.
    if (order == 0)
        order = A.Uid < B.Uid ? -1 : A.Uid > B.Uid;
    return FOrder == Qt::AscendingOrder ? order < 0 : order > 0;
}

// Rows before From must already have their right numbers. A stale index makes that untrue, so From
// is then lowered to 0, and this has to be decided before the flag is cleared.
void TMessageListModel::Reindex(std::size_t From) const {
    if (FIndexStale)
        From = 0;
    FIndexStale = false;
    if (From == 0) {
        FIndex.clear();
        FIndex.reserve(qsizetype(FRows.size()));
    }
    for (std::size_t i = From; i < FRows.size(); ++i)
        FIndex.insert(FRows[i].Uid, int(i));
}

// Rows [0, Sorted) must already be in the current order; pass 0 when that no longer holds, as
// after a new sort column. The early return leaves the index alone, so appended rows must have
// been numbered by the caller, as Put does.
void TMessageListModel::Reorder(std::size_t Sorted) {
    const auto less = [this](const TRow& A, const TRow& B) { return Before(A, B); };
    const auto middle = FRows.begin() + std::ptrdiff_t(Sorted);
    if (Sorted > 0 && Sorted < FRows.size() && !less(*middle, *(middle - 1)))
        if (std::is_sorted(middle, FRows.end(), less))
            return; // the new rows all belong after the old ones: nothing moves
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The UIDs behind the persistent indexes are noted before any row moves; afterwards the old
    // row numbers would point at other messages.
    const QModelIndexList persistent = persistentIndexList();
    std::vector<std::uint32_t> uids;
    uids.reserve(std::size_t(persistent.size()));
    for (const QModelIndex& index : persistent)
        uids.push_back(FRows[std::size_t(index.row())].Uid);
    std::sort(middle, FRows.end(), less);
    // The rows above the first new row's place keep theirs: only the rest is merged and
    // renumbered (a folder filling batch by batch moves a short tail, not the whole list).
    const auto from = Sorted == 0 ? FRows.begin() : std::upper_bound(FRows.begin(), middle, *middle, less);
    // With dates 50, 40, 20, 10 newest first and a new 30, the merge starts at row 2: 50 and 40
    // stay, and only rows 2 to 4 are renumbered.
    std::inplace_merge(from, middle, FRows.end(), less);
    Reindex(std::size_t(from - FRows.begin()));
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (qsizetype i = 0; i < persistent.size(); ++i)
        moved << index(FIndex.value(uids[std::size_t(i)]), persistent[i].column());
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TMessageListModel::Reserve(std::size_t Rows) {
    // The count is the server's word: beyond a large folder the rows grow the list as they come.
    Rows = std::min<std::size_t>(Rows, 1 << 18);
    // A stale index is rebuilt first, since a later rebuild clears the hash and would give up the
    // room reserved here.
    EnsureIndex();
    FRows.reserve(Rows);
    FIndex.reserve(qsizetype(Rows));
}

// Known UIDs are updated where they stand, so row numbers in the index stay right throughout the
// loop even if the order is broken for the moment; new ones are collected and appended together.
void TMessageListModel::Put(const std::vector<TMessageRow>& Rows) {
    EnsureIndex();
    std::vector<TRow> added;
    added.reserve(Rows.size());
    bool resort = false;
    for (const TMessageRow& row : Rows) {
        const auto at = FIndex.constFind(row.Uid);
        if (at == FIndex.cend()) {
            added.push_back(RowFrom(row));
            continue;
        }
        TRow& kept = FRows[std::size_t(at.value())];
        TRow fresh = RowFrom(row);
        // A reload puts every row again: those that did not change are left alone.
        if (fresh.Date == kept.Date && fresh.Size == kept.Size && fresh.Attachment == kept.Attachment &&
            fresh.Flags == kept.Flags && fresh.Sender == kept.Sender && fresh.Subject == kept.Subject)
            continue;
        // Must be worked out before the old row is overwritten. Both directions are asked because
        // Before is strict; with the same UID on both sides, both are false exactly when the sort
        // key compares equal.
        const bool moves = Before(fresh, kept) || Before(kept, fresh);
        kept = std::move(fresh);
        emit dataChanged(index(at.value(), 0), index(at.value(), ColumnCount - 1));
        // A changed date, sender or size may move the row: the whole list is sorted once below.
        resort = resort || moves;
    }
    // Done before the new rows are appended: Reorder(old) below relies on the old rows being
    // sorted.
    if (resort)
        Reorder(0);
    if (added.empty())
        return;
    // A batch may repeat a UID: the last one holds. Rarely so: looked for in the sorted UIDs
    // first.
    std::vector<std::uint32_t> uids(added.size());
    std::transform(added.begin(), added.end(), uids.begin(), [](const TRow& Row) { return Row.Uid; });
    std::sort(uids.begin(), uids.end());
    std::vector<TRow> unique;
    if (std::adjacent_find(uids.begin(), uids.end()) == uids.end()) {
        unique = std::move(added);
    } else {
        unique.reserve(added.size());
        // Maps a UID to its place in unique. For UIDs 7, 8, 7 the third row overwrites place 0,
        // leaving 7 with its latest data, then 8.
        QHash<std::uint32_t, std::size_t> seen;
        for (TRow& row : added) {
            const auto at = seen.constFind(row.Uid);
            if (at != seen.cend()) {
                unique[at.value()] = std::move(row);
                continue;
            }
            seen.insert(row.Uid, unique.size());
            unique.push_back(std::move(row));
        }
    }
    // The rows are announced at the end, where they really are at that moment; Reorder then
    // reports their move as a layout change.
    const std::size_t old = FRows.size();
    beginInsertRows({}, int(old), int(old + unique.size() - 1));
    for (TRow& row : unique) {
        FIndex.insert(row.Uid, int(FRows.size()));
        FRows.push_back(std::move(row));
    }
    endInsertRows();
    Reorder(old);
}

// Unknown UIDs are skipped and repeated ones count once. Going from the bottom up keeps the row
// numbers of the runs still to be removed valid.
void TMessageListModel::Remove(const std::vector<std::uint32_t>& Uids) {
    std::vector<int> rows;
    for (std::uint32_t uid : Uids)
        if (const int row = RowOf(uid); row >= 0)
            rows.push_back(row);
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Runs of neighbouring rows, from the bottom up.
    std::vector<std::pair<int, int>> runs;
    // Rows are in descending order, so a run begins at its highest row: 9, 5, 4, 3 gives the runs
    // (9, 9) and (3, 5).
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] - 1)
            ++j;
        runs.emplace_back(rows[j], rows[i]);
        i = j + 1;
    }
    if (runs.size() > 64) {
        // Many scattered rows: one reset costs less than moving the rest once for each run.
        beginResetModel();
        std::vector<bool> gone(FRows.size());
        for (int row : rows)
            gone[std::size_t(row)] = true;
        std::size_t to = 0;
        for (std::size_t from = 0; from < FRows.size(); ++from)
            if (!gone[from])
                FRows[to++] = std::move(FRows[from]);
        FRows.resize(to);
        Reindex();
        endResetModel();
        return;
    }
    for (const auto& [first, last] : runs) {
        beginRemoveRows({}, first, last);
        FRows.erase(FRows.begin() + first, FRows.begin() + last + 1);
        // Rebuilt when asked for: a view may ask between two runs.
        FIndexStale = true;
        endRemoveRows();
    }
}

// No column sorts by flags, so the row keeps its place and only needs repainting.
void TMessageListModel::SetFlags(std::uint32_t Uid, const QString& Flags) {
    const int row = RowOf(Uid);
    if (row < 0)
        return;
    TRow& kept = FRows[std::size_t(row)];
    const TFlagSet& flags = FlagSetOf(Flags.toStdString());
    kept.Flags = flags.Text;
    kept.Unseen = flags.Unseen;
    kept.Flagged = flags.Flagged;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// The folder name and the chosen sort order are kept for the next rows. Any reference from
// FlagSetOf ends here.
void TMessageListModel::Clear() {
    beginResetModel();
    FRows.clear();
    FRows.shrink_to_fit();
    FIndex.clear();
    FIndexStale = false;
    FFlagSets.clear();
    endResetModel();
}

// Const, yet it may rebuild a stale index first, so the first call after a removal costs a pass
// over all rows.
int TMessageListModel::RowOf(std::uint32_t Uid) const {
    EnsureIndex();
    return FIndex.value(Uid, -1);
}

// 0 stands for no such row; mimeData relies on that to skip it.
std::uint32_t TMessageListModel::UidAt(int Row) const {
    return Row >= 0 && std::size_t(Row) < FRows.size() ? FRows[std::size_t(Row)].Uid : 0;
}

// Empty both for an unknown UID and for a message without flags; Contains tells them apart.
QString TMessageListModel::FlagsOf(std::uint32_t Uid) const {
    const int row = RowOf(Uid);
    return row >= 0 ? FRows[std::size_t(row)].Flags : QString();
}

int TMessageListModel::UnseenCount() const {
    return int(std::count_if(FRows.begin(), FRows.end(), [](const TRow& R) { return R.Unseen; }));
}

// Searches the cleaned texts as the list shows them, not the raw ones of the mail.
std::vector<std::uint32_t> TMessageListModel::Matching(const QString& Text) const {
    std::vector<std::uint32_t> out;
    for (const TRow& row : FRows)
        if (row.Sender.contains(Text, Qt::CaseInsensitive) || row.Subject.contains(Text, Qt::CaseInsensitive))
            out.push_back(row.Uid);
    return out;
}

// A table has no child rows, so a valid parent gets 0 here and in columnCount.
int TMessageListModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(FRows.size());
}

int TMessageListModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TMessageListModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || std::size_t(Index.row()) >= FRows.size())
        return {};
    const TRow& row = FRows[std::size_t(Index.row())];
    const int column = Index.column();
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (column) {
        case ColSender:
            return row.Sender;
        case ColSubject:
            return row.Subject;
        case ColDate:
            // The date is in seconds since the epoch and shown in local time; 0 counts as no date
            // and leaves the cell empty.
            return row.Date ? QLocale().toString(QDateTime::fromSecsSinceEpoch(row.Date).toLocalTime(),
                                                 QLocale::ShortFormat)
                            : QString();
        case ColSize:
            return SizeText(row.Size);
        }
        return {};
    case Qt::FontRole:
        // Asked for per cell without looking at the column, so an unseen message is bold across
        // its whole row.
        if (row.Unseen) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::DecorationRole:
        if (column == ColSender && row.Flagged)
            return FFlagIcon;
        if (column == ColSubject && row.Attachment)
            return FAttachmentIcon;
        return {};
    // Uses the same conditions as the icons above, so that each tip explains the icon in its cell.
    case Qt::ToolTipRole:
        if (column == ColSender && row.Flagged)
            return QStringLiteral("Megjelölt");
        if (column == ColSubject && row.Attachment)
            return QStringLiteral("Melléklete van");
        return {};
    case Qt::TextAlignmentRole:
        return column == ColSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case UidRole:
        return row.Uid;
    case FlagsRole:
        return row.Flags;
    // Raw values, not the displayed texts: as text, a size or a date would not sort by its value.
    case SortRole:
        switch (column) {
        case ColSender:
            return row.Sender;
        case ColSubject:
            return row.Subject;
        case ColDate:
            return qlonglong(row.Date);
        default:
            return qulonglong(row.Size);
        }
    }
    return {};
}

QVariant TMessageListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return {};
    switch (Section) {
    case ColSender:
        return QStringLiteral("Feladó");
    case ColSubject:
        return QStringLiteral("Tárgy");
    case ColDate:
        return QStringLiteral("Dátum");
    case ColSize:
        return QStringLiteral("Méret");
    }
    return {};
}

void TMessageListModel::sort(int Column, Qt::SortOrder Order) {
    // A view may pass -1 for no sorting; the current order then stays.
    if (Column < 0 || Column >= ColumnCount)
        return;
    if (Column == FSortColumn && Order == FOrder)
        return;
    FSortColumn = Column;
    FOrder = Order;
    // Nothing of the old order can be reused, so all rows are sorted anew.
    Reorder(0);
}

Qt::ItemFlags TMessageListModel::flags(const QModelIndex& Index) const {
    Qt::ItemFlags out = QAbstractTableModel::flags(Index);
    if (Index.isValid())
        out |= Qt::ItemIsDragEnabled;
    return out;
}

QStringList TMessageListModel::mimeTypes() const {
    return {MimeType};
}

// Views pass one index per selected cell, so a selected row may come up to four times; its UID is
// taken once. Returning null means there is nothing to drag.
QMimeData* TMessageListModel::mimeData(const QModelIndexList& Indexes) const {
    QList<quint32> uids;
    for (const QModelIndex& index : Indexes)
        if (const quint32 uid = UidAt(index.row()); uid && !uids.contains(uid))
            uids << uid;
    if (uids.isEmpty())
        return nullptr;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // ReadDrag reads these fields in the same order and with the same types; change both together.
    out << qint64(QCoreApplication::applicationPid()) << quint64(quintptr(this)) << FFolder << uids;
    auto* data = new QMimeData;
    data->setData(MimeType, bytes);
    return data;
}

bool TMessageListModel::ReadDrag(const QMimeData* Data, QString& Folder,
                                 std::vector<std::uint32_t>& Uids) const {
    if (!Data || !Data->hasFormat(MimeType))
        return false;
    QDataStream in(Data->data(MimeType));
    qint64 pid = 0;
    quint64 model = 0;
    QString folder;
    QList<quint32> uids;
    in >> pid >> model >> folder >> uids;
    // A cut-off or foreign stream fails the status check. The process id is compared as well as
    // the model's address, since another process may have a model at the same address; the address
    // is only compared, never followed.
    if (in.status() != QDataStream::Ok || pid != QCoreApplication::applicationPid() ||
        model != quint64(quintptr(this)) || uids.isEmpty())
        return false;
    // The caller's variables are written only after all checks have passed, so a refused drop
    // leaves them as they were.
    Folder = folder;
    Uids.assign(uids.begin(), uids.end());
    return true;
}

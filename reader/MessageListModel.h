#pragma once
// The message list of the open folder: one compact row per message (what the columns show, the
// texts made printable once), kept sorted by the chosen column, newest first by default. Batches
// of new rows are merged in, so a folder of 100,000 messages fills without sorting it again for
// each batch and without a widget per row.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <unordered_map>
#include <vector>

class QMimeData;
struct TMessageRow;

class TMessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { ColSender, ColSubject, ColDate, ColSize, ColumnCount };
    enum TRole {
        UidRole = Qt::UserRole, // quint32
        FlagsRole,              // the IMAP flags, blank-separated
        SortRole                // the value the column sorts by
    };

    explicit TMessageListModel(QObject* Parent = nullptr);

    // The private type of dragged rows: the source folder and the UIDs, with the model they
    // came from, so that a drop from another window or program is refused.
    static inline const QString MimeType = QStringLiteral("application/x-web-level-messages");

    // The folder the rows belong to (dragged rows name it).
    void SetFolder(const QString& RawName) { FFolder = RawName; }
    QString Folder() const { return FFolder; }

    // Adds the rows whose UID is new and updates the others, keeping the order.
    void Put(const std::vector<TMessageRow>& Rows);
    // Room for Rows rows in all, as a folder's size is known before its rows come: a large
    // folder filling batch by batch is then not moved to new memory again and again.
    void Reserve(std::size_t Rows);
    void Remove(const std::vector<std::uint32_t>& Uids);
    void SetFlags(std::uint32_t Uid, const QString& Flags);
    void Clear();

    // The row of Uid, or -1.
    int RowOf(std::uint32_t Uid) const;
    std::uint32_t UidAt(int Row) const;
    QString FlagsOf(std::uint32_t Uid) const;
    bool Contains(std::uint32_t Uid) const { return RowOf(Uid) >= 0; }
    // Rows without \Seen.
    int UnseenCount() const;
    // The UIDs whose sender or subject holds Text (case-insensitive), in the list's order.
    std::vector<std::uint32_t> Matching(const QString& Text) const;

    static bool HasFlag(const QString& Flags, const QString& Flag);
    // The folder and UIDs of rows this model offered for a drag; false for anything else.
    bool ReadDrag(const QMimeData* Data, QString& Folder, std::vector<std::uint32_t>& Uids) const;

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& Indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FOrder; }

private:
    struct TRow {
        std::uint32_t Uid = 0;
        bool Unseen = false;
        bool Flagged = false;
        bool Attachment = false;
        std::int64_t Date = 0;
        std::uint64_t Size = 0;
        QString Flags;
        QString Sender;
        QString Subject;
    };
    struct TFlagSet {
        QString Text; // one shared copy for every row with these flags
        bool Unseen = false;
        bool Flagged = false;
    };
    const TFlagSet& FlagSetOf(const std::string& Flags);
    TRow RowFrom(const TMessageRow& Row);
    bool Before(const TRow& A, const TRow& B) const;
    // Sorts rows [0, Sorted) and [Sorted, end) into one order, keeping the view's current and
    // selected rows on their messages.
    void Reorder(std::size_t Sorted);
    // Numbers the rows from From on in the UID index; a stale index is rebuilt whole.
    void Reindex(std::size_t From = 0) const;
    void EnsureIndex() const {
        if (FIndexStale)
            Reindex();
    }

    std::vector<TRow> FRows;
    mutable QHash<std::uint32_t, int> FIndex; // UID -> row
    mutable bool FIndexStale = false;
    std::unordered_map<std::string, TFlagSet> FFlagSets;
    int FSortColumn = ColDate;
    Qt::SortOrder FOrder = Qt::DescendingOrder;
    QIcon FFlagIcon;
    QIcon FAttachmentIcon;
    QString FFolder;
};

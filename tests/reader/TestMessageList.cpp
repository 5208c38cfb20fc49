/*
 * Drives TMessageListModel directly, with hand-made rows and neither server nor store. Most tests
 * put batches of rows in, sort, change or remove some, then read the UIDs from top to bottom and
 * compare them with the expected order. After that they check that the lookup from UID to row
 * still agrees with the list, since every insertion, move and removal shifts rows. Signal spies
 * and a real tree view show what a view is told and whether its current row stays on its message.
 * The last tests cover the texts handed out for display and the data a drag carries.
 */
#include "ReaderTests.h"

#include "mailstore/MailStore.h"
#include "reader/MessageListModel.h"

#include <QFont>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

namespace {

using TUids = QList<quint32>;

// The defaults describe a message already read, so a test names only the fields it is about and no
// row counts as unseen by accident.
TMessageRow Row(std::uint32_t Uid, std::int64_t Date, const char* Sender = "x", const char* Subject = "s",
                std::uint64_t Size = 100, const char* Flags = "\\Seen") {
    TMessageRow r;
    r.Uid = Uid;
    r.Date = Date;
    r.Sender = Sender;
    r.Subject = Subject;
    r.Size = Size;
    r.Flags = Flags;
    return r;
}

TUids Order(const TMessageListModel& Model) {
    TUids out;
    for (int i = 0; i < Model.rowCount(); ++i)
        out << Model.UidAt(i);
    return out;
}

// Every UID's row found again where it stands.
bool IndexHolds(const TMessageListModel& Model) {
    // Goes from row to UID and back to row, so a lookup left stale by a shifted row fails at the
    // first row that is wrong. An empty list passes.
    for (int i = 0; i < Model.rowCount(); ++i)
        if (Model.RowOf(Model.UidAt(i)) != i)
            return false;
    return true;
}

// Senders, subjects and sizes ordered apart from the dates; the senders differ by case.
std::vector<TMessageRow> Four() {
    // The senders run anna, Bela, cecil, Dori, which is 4, 2, 1, 3. Compared by bytes, the
    // capitals would come first and give 2, 3, 4, 1, so a sort that minds case is caught.
    return {Row(1, 400, "cecil", "Delta", 30), Row(2, 100, "Bela", "alfa", 10),
            Row(3, 300, "Dori", "Charlie", 40), Row(4, 200, "anna", "bravo", 20)};
}

} // namespace

void TestMessageList::batchesMergedNewestFirst() {
    TMessageListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Room made for the folder's size as the server tells it, which may be a lie.
    model.Reserve(UINT32_MAX);
    // Reserving announces no rows, whatever the number.
    QCOMPARE(model.rowCount(), 0);
    model.Put({Row(5, 500), Row(1, 100), Row(9, 900)});
    // UIDs 7 and 8 share a date, so only the tie rule decides between them.
    model.Put({Row(3, 300), Row(7, 700), Row(8, 700)});
    model.Put({});
    // The same date: the higher UID first, the same on every merge.
    QCOMPARE(Order(model), (TUids{9, 8, 7, 5, 3, 1}));
    // One signal for each batch that has rows and none for the empty one, even though 8 and 7 land
    // in one place of the list and 3 in another.
    QCOMPARE(inserted.size(), 2);
    QVERIFY(IndexHolds(model));
    // A batch that repeats a UID keeps its last row.
    model.Put({Row(4, 400, "a", "first"), Row(4, 400, "a", "second")});
    // The six rows from before plus UID 4, which is counted once.
    QCOMPARE(model.rowCount(), 7);
    QCOMPARE(model.index(model.RowOf(4), TMessageListModel::ColSubject).data().toString(),
             QStringLiteral("second"));
    // An unknown UID gives row -1. A row outside the list, on either side, gives UID 0, which no
    // IMAP message has.
    QCOMPARE(model.RowOf(42), -1);
    QCOMPARE(model.UidAt(-1), 0u);
    QCOMPARE(model.UidAt(99), 0u);
}

void TestMessageList::sortedByEachColumn_data() {
    QTest::addColumn<int>("Column");
    QTest::addColumn<int>("Order");
    QTest::addColumn<TUids>("Expected");
    using M = TMessageListModel;
    QTest::newRow("sender, A-Z, case aside")
        << int(M::ColSender) << int(Qt::AscendingOrder) << TUids{4, 2, 1, 3};
    QTest::newRow("sender, Z-A") << int(M::ColSender) << int(Qt::DescendingOrder) << TUids{3, 1, 2, 4};
    QTest::newRow("subject, A-Z") << int(M::ColSubject) << int(Qt::AscendingOrder) << TUids{2, 4, 3, 1};
    QTest::newRow("subject, Z-A") << int(M::ColSubject) << int(Qt::DescendingOrder) << TUids{1, 3, 4, 2};
    QTest::newRow("date, oldest first") << int(M::ColDate) << int(Qt::AscendingOrder) << TUids{2, 4, 3, 1};
    QTest::newRow("date, newest first") << int(M::ColDate) << int(Qt::DescendingOrder) << TUids{1, 3, 4, 2};
    QTest::newRow("size, smallest first") << int(M::ColSize) << int(Qt::AscendingOrder) << TUids{2, 4, 1, 3};
    QTest::newRow("size, largest first") << int(M::ColSize) << int(Qt::DescendingOrder) << TUids{3, 1, 4, 2};
}

void TestMessageList::sortedByEachColumn() {
    QFETCH(int, Column);
    QFETCH(int, Order);
    QFETCH(TUids, Expected);
    TMessageListModel model;
    model.Put(Four());
    model.sort(Column, Qt::SortOrder(Order));
    // The fetched variable Order hides the function of the same name, hence the leading colons.
    QCOMPARE(::Order(model), Expected);
    QVERIFY(IndexHolds(model));
    // Rows that come later join the chosen order.
    model.Put({Row(5, 250, "Ede", "echo", 25)});
    // With the newcomer taken out, the other four must still stand in the expected order. Its own
    // place is checked only by the date sort below, where 250 falls between UID 3 (300) and UID 4
    // (200).
    TUids all = ::Order(model);
    all.removeAll(5);
    QCOMPARE(all, Expected);
    model.sort(TMessageListModel::ColDate, Qt::DescendingOrder);
    QCOMPARE(::Order(model), (TUids{1, 3, 5, 4, 2}));
}

void TestMessageList::putAgainUpdatesInPlace() {
    TMessageListModel model;
    model.Put(Four());
    // The spies start after the first Put, so its insertions are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy moved(&model, &QAbstractItemModel::layoutChanged);
    // A plain index, not a persistent one: it can be used below only because the row keeps its
    // place until the date changes.
    const QModelIndex subject = model.index(model.RowOf(3), TMessageListModel::ColSubject);
    QVERIFY(!subject.data(Qt::FontRole).value<QFont>().bold());
    // The same row again: nothing told. New flags and a new subject: the row changes where it is.
    model.Put({Four()[2]});
    QCOMPARE(changed.size(), 0);
    model.Put({Row(3, 300, "Dori", "Charlie!", 40, "\\Flagged")});
    // Subject and flags changed together, yet the view is told once.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(moved.size(), 0);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(subject.data().toString(), QStringLiteral("Charlie!"));
    // The new flags no longer contain \Seen, so the row turns bold and counts as unseen.
    QVERIFY(subject.data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!subject.sibling(subject.row(), 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(model.UnseenCount(), 1);
    // A new date moves it to its place.
    model.Put({Row(3, 50, "Dori", "Charlie!", 40, "\\Flagged")});
    // Date 50 is older than UID 2's 100, so the row goes to the end.
    QCOMPARE(Order(model), (TUids{1, 4, 2, 3}));
    QVERIFY(IndexHolds(model));
    // SetFlags replaces the whole set: \Flagged is gone afterwards and the unseen count falls back
    // from 1 to 0.
    model.SetFlags(3, QStringLiteral("\\Seen"));
    QCOMPARE(model.UnseenCount(), 0);
    QCOMPARE(model.FlagsOf(3), QStringLiteral("\\Seen"));
}

void TestMessageList::scatteredRowsRemoved_data() {
    QTest::addColumn<int>("Count");
    QTest::addColumn<TUids>("Gone");
    // UIDs 1..Count, the newest (highest) first.
    QTest::newRow("first, last and one between") << 10 << TUids{10, 1, 5};
    // Newest first, UIDs 9, 8 and 7 are rows 1 to 3, and UID 2 is row 8: two separate runs.
    QTest::newRow("a run and a lone one") << 10 << TUids{7, 8, 9, 2};
    // Only UID 3 is there to be removed, once; 5, 4, 2 and 1 stay.
    QTest::newRow("unknown and repeated UIDs") << 5 << TUids{3, 3, 77, 0};
    TUids everyThird;
    // 1, 4, 7 up to 598: 200 UIDs, no two of them neighbours, so each is a run of its own.
    for (quint32 uid = 1; uid <= 600; uid += 3)
        everyThird << uid;
    QTest::newRow("hundreds of runs") << 600 << everyThird;
    QTest::newRow("all") << 4 << TUids{1, 2, 3, 4};
}

void TestMessageList::scatteredRowsRemoved() {
    QFETCH(int, Count);
    QFETCH(TUids, Gone);
    TMessageListModel model;
    std::vector<TMessageRow> rows;
    for (int uid = 1; uid <= Count; ++uid)
        rows.push_back(Row(std::uint32_t(uid), uid * 10));
    model.Put(rows);
    model.Remove(std::vector<std::uint32_t>(Gone.begin(), Gone.end()));
    TUids expected;
    // The counter is unsigned, so the loop has to stop at 1; a condition of uid >= 0 would hold
    // for ever.
    for (quint32 uid = quint32(Count); uid >= 1; --uid)
        if (!Gone.contains(uid))
            expected << uid;
    QCOMPARE(Order(model), expected);
    QVERIFY(IndexHolds(model));
    for (quint32 uid : Gone)
        QCOMPARE(model.RowOf(uid), -1);
}

void TestMessageList::currentRowFollowsItsMessage() {
    TMessageListModel model;
    QTreeView view;
    // The model is declared before the view and therefore outlives it.
    view.setModel(&model);
    model.Put({Row(10, 1000), Row(20, 2000), Row(30, 3000)});
    view.setCurrentIndex(model.index(model.RowOf(20), 0));
    const auto current = [&] { return model.UidAt(view.currentIndex().row()); };
    QCOMPARE(view.currentIndex().row(), 1);
    // Newer rows come in above it, older below.
    model.Put({Row(40, 4000), Row(5, 500), Row(50, 5000)});
    QCOMPARE(current(), 20u);
    // The list is now 50, 40, 30, 20, 10, 5.
    QCOMPARE(view.currentIndex().row(), 3);
    model.sort(TMessageListModel::ColDate, Qt::AscendingOrder);
    QCOMPARE(current(), 20u);
    QCOMPARE(view.currentIndex().row(), 2);
    // A later date moves the current row itself: in ascending order UID 20 goes from row 2 to the
    // last one.
    model.Put({Row(20, 6000)});
    QCOMPARE(current(), 20u);
    QCOMPARE(view.currentIndex().row(), model.rowCount() - 1);
    model.Remove({5, 40});
    QCOMPARE(current(), 20u);
    // The selection has to follow the message as well, not only the current index.
    QVERIFY(view.selectionModel()->isSelected(view.currentIndex()));
}

void TestMessageList::textsMadePrintable_data() {
    QTest::addColumn<QString>("Raw");
    QTest::addColumn<QString>("Shown");
    // U+FFFD stands in for each character that must not be shown, so the reader can see that
    // something was there.
    const QString bad(QChar(0xFFFD));
    QTest::newRow("plain Hungarian") << QStringLiteral("Árvíztűrő tükörfúrógép")
                                     << QStringLiteral("Árvíztűrő tükörfúrógép");
    // Only the escape character is replaced; the rest of the terminal sequence stays as
    // harmless-looking text.
    QTest::newRow("bell and escape") << (QStringLiteral("a") + QChar(0x07) + QStringLiteral("b") +
                                         QChar(0x1B) + QStringLiteral("[31m"))
                                     << (QStringLiteral("a") + bad + QStringLiteral("b") + bad +
                                         QStringLiteral("[31m"));
    QTest::newRow("right-to-left override")
        << QStringLiteral("fdp.\u202Eexe") << (QStringLiteral("fdp.") + bad + QStringLiteral("exe"));
    QTest::newRow("line separator") << QStringLiteral("a\u2028b")
                                    << (QStringLiteral("a") + bad + QStringLiteral("b"));
    // This character takes two UTF-16 units but must give one replacement mark, not two.
    QTest::newRow("tag beyond the first plane")
        << QString::fromUcs4(U"x\U000E0041y") << (QStringLiteral("x") + bad + QStringLiteral("y"));
    QTest::newRow("soft hyphen among Latin letters")
        << QStringLiteral("ő\u00ADǅ\u0250x") << (QStringLiteral("ő") + bad + QStringLiteral("ǅ\u0250x"));
    QTest::newRow("C1 control and delete")
        << QStringLiteral("a\u009Bb\u007Fc")
        << (QStringLiteral("a") + bad + QStringLiteral("b") + bad + QStringLiteral("c"));
    // Also a pair of UTF-16 units, but one to be kept: the choice has to be made by whole code
    // points.
    QTest::newRow("emoji kept") << QString::fromUcs4(U"ok \U0001F600") << QString::fromUcs4(U"ok \U0001F600");
}

void TestMessageList::textsMadePrintable() {
    QFETCH(QString, Raw);
    QFETCH(QString, Shown);
    TMessageListModel model;
    const std::string raw = Raw.toStdString();
    model.Put({Row(1, 1, raw.c_str(), raw.c_str())});
    QCOMPARE(model.index(0, TMessageListModel::ColSender).data().toString(), Shown);
    // A screen reader gets the same cleaned text as the screen.
    QCOMPARE(model.index(0, TMessageListModel::ColSubject).data(Qt::AccessibleTextRole).toString(), Shown);
}

void TestMessageList::dragCarriesFolderAndUids() {
    TMessageListModel model, other;
    model.SetFolder(QStringLiteral("INBOX"));
    other.SetFolder(QStringLiteral("INBOX"));
    model.Put(Four());
    other.Put(Four());
    QVERIFY(model.flags(model.index(0, 0)).testFlag(Qt::ItemIsDragEnabled));
    // The caller owns what mimeData returns. Two of the three indexes lie in row 0, which must
    // still give its UID only once.
    const std::unique_ptr<QMimeData> data(
        model.mimeData({model.index(0, 0), model.index(0, 1), model.index(2, 0)}));
    QVERIFY(data);
    // No other format is offered, so a target that takes plain text finds nothing to take.
    QCOMPARE(data->formats(), QStringList{TMessageListModel::MimeType});
    QString folder;
    std::vector<std::uint32_t> uids;
    QVERIFY(model.ReadDrag(data.get(), folder, uids));
    QCOMPARE(folder, QStringLiteral("INBOX"));
    QCOMPARE(uids, (std::vector<std::uint32_t>{model.UidAt(0), model.UidAt(2)}));
    // Rows of another list, or bytes made to look like some, are no drag of this one.
    QVERIFY(!other.ReadDrag(data.get(), folder, uids));
    QMimeData forged;
    // The length is given because the bytes contain nulls; without it the array would end before
    // the first one.
    forged.setData(TMessageListModel::MimeType, QByteArray("\x00\x00\x01", 3));
    QVERIFY(!model.ReadDrag(&forged, folder, uids));
}

/*
 * Checks how a string list finds and changes "Name: value" header lines. Table rows give the
 * starting lines, Fill loads them into a fresh list, and the call under test is compared by index
 * or, through Lines, by the whole content. Changes to a sorted list have a test of their own,
 * because there the order decides where a new line goes.
 */
#include "TestHeaderList.h"

#include "codec/ZenkExtstr.h"

#include <QStringList>
#include <QTest>

namespace {

// The sorted flag is set after the lines are in. The sorted rows below are written in ascending
// order, case ignored, so their expected indexes count the lines as written.
void Fill(TExStringList& list, const QStringList& lines, bool sorted) {
    for (const QString& line : lines)
        list.Add(line.toStdString());
    list.SetSorted(sorted);
}

// Copies the list into a QStringList, so that one comparison covers the number of lines, their
// order and their text.
QStringList Lines(const TExStringList& list) {
    QStringList result;
    for (const std::string& line : list)
        result << QString::fromStdString(line);
    return result;
}

} // namespace

void TestHeaderList::indexOfHeader_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    const QStringList fromSubject{"From: a@b", "Subject: hi"};
    QTest::newRow("empty unsorted") << QStringList{} << false << "Subject" << -1;
    QTest::newRow("empty sorted") << QStringList{} << true << "Subject" << -1;
    QTest::newRow("case ignored") << fromSubject << false << "subject" << 1;
    QTest::newRow("missing") << fromSubject << false << "Date" << -1;
    // The name is everything before the colon, blanks included: "Subject : x" holds the name
    // "Subject ", so "Subject" misses it and the next row finds it at 0.
    QTest::newRow("blank before colon") << QStringList{"Subject : x"} << false << "Subject" << -1;
    QTest::newRow("blank is part of the name") << QStringList{"Subject : x"} << false << "Subject " << 0;
    // In an unsorted list a line without a colon has no name at all: neither the empty name nor
    // its own text finds it. A line that starts with a colon does have the empty name.
    QTest::newRow("no colon, empty name") << QStringList{"Subject"} << false << "" << -1;
    QTest::newRow("no colon, its text") << QStringList{"Subject"} << false << "Subject" << -1;
    QTest::newRow("leading colon") << QStringList{"From: a", ":x"} << false << "" << 1;
    // With duplicates the lowest index counts, here 0 and not 2.
    QTest::newRow("first of two wins")
        << QStringList{"Subject: 1", "To: t", "Subject: 2"} << false << "Subject" << 0;
    QTest::newRow("first colon cuts") << QStringList{"X: a: b"} << false << "X" << 0;
    // A sorted list differs here: the line without a colon answers to the empty name, while the
    // same search on an unsorted list gives -1.
    QTest::newRow("sorted, no colon is empty name") << QStringList{"nocolon", "To: t"} << true << "" << 0;
    // The sorted rows look in the middle, at both ends, and for names that would fall between two
    // lines (Reply-To, after From), before the first (Cc) or after the last (Zz).
    QTest::newRow("sorted, found") << QStringList{"Date: d", "From: f", "Subject: s", "To: t", "X-Mailer: m"}
                                   << true << "to" << 3;
    QTest::newRow("sorted, first") << QStringList{"Date: d", "From: f", "Subject: s", "To: t", "X-Mailer: m"}
                                   << true << "DATE" << 0;
    QTest::newRow("sorted, last") << QStringList{"Date: d", "From: f", "Subject: s", "To: t", "X-Mailer: m"}
                                  << true << "x-mailer" << 4;
    QTest::newRow("sorted, missing") << QStringList{"Date: d", "From: f", "Subject: s", "To: t",
                                                    "X-Mailer: m"}
                                     << true << "Reply-To" << -1;
    QTest::newRow("sorted, before all") << QStringList{"Date: d", "From: f"} << true << "Cc" << -1;
    QTest::newRow("sorted, after all") << QStringList{"Date: d", "From: f"} << true << "Zz" << -1;
}

void TestHeaderList::indexOfHeader() {
    QFETCH(QStringList, lines);
    QFETCH(bool, sorted);
    QFETCH(QString, name);
    QFETCH(int, index);
    TExStringList list;
    Fill(list, lines, sorted);
    QCOMPARE(list.IndexOfHeader(name.toStdString()), index);
}

// An empty value removes the header; another value replaces the first line of that name, or is
// appended if there is none. The new line takes the caller's spelling of the name, so "date" turns
// "Date: old" into "date: new".
void TestHeaderList::setHeaderValue_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("result");
    QTest::newRow("append after From") << QStringList{"From: a"} << "Date"
                                       << "today" << QStringList{"From: a", "Date: today"};
    QTest::newRow("replace in place, caller's case") << QStringList{"From: a", "Date: old", "To: t"} << "date"
                                                     << "new" << QStringList{"From: a", "date: new", "To: t"};
    QTest::newRow("remove") << QStringList{"From: a", "Subject: s"} << "Subject"
                            << "" << QStringList{"From: a"};
    QTest::newRow("remove missing") << QStringList{"From: a"} << "Subject"
                                    << "" << QStringList{"From: a"};
    QTest::newRow("only the first of two replaced") << QStringList{"Subject: 1", "Subject: 2"} << "Subject"
                                                    << "x" << QStringList{"Subject: x", "Subject: 2"};
    QTest::newRow("only the first of two removed") << QStringList{"Subject: 1", "Subject: 2"} << "Subject"
                                                   << "" << QStringList{"Subject: 2"};
    // Line breaks and outer blanks are kept. The two blanks after "X:" are the separator's own and
    // the one that starts the value.
    QTest::newRow("value stored unchanged") << QStringList{} << "X"
                                            << " a\r\nb " << QStringList{"X:  a\r\nb "};
}

void TestHeaderList::setHeaderValue() {
    QFETCH(QStringList, lines);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QStringList, result);
    TExStringList list;
    Fill(list, lines, false);
    list.SetHeaderValue(name.toStdString(), value.toStdString());
    QCOMPARE(Lines(list), result);
}

// A sorted list cannot replace in place; the line goes where the order puts it.
void TestHeaderList::setHeaderValueOnSortedList() {
    TExStringList list;
    Fill(list, {"Date: d", "From: f", "To: t"}, true);
    // The name matches with case ignored, so "From: f" gives way to "from: g" and the list still
    // has three lines. Subject is new and lands between from and To.
    list.SetHeaderValue("from", "g");
    list.SetHeaderValue("Subject", "s");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(Lines(list), (QStringList{"Date: d", "from: g", "Subject: s", "To: t"}));
    list.SetHeaderValue("Date", "");
    QCOMPARE(Lines(list), (QStringList{"from: g", "Subject: s", "To: t"}));
}

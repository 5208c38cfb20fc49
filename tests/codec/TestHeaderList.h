/*
 * Declares the header list tests; Qt Test pairs each _data slot with its test.
 */
#pragma once
#include <QObject>

class TestHeaderList : public QObject {
    Q_OBJECT
private slots:
    void indexOfHeader_data();
    void indexOfHeader();
    void setHeaderValue_data();
    void setHeaderValue();
    void setHeaderValueOnSortedList();
};

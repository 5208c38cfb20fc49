/*
 * Declares a Qt Test class whose initTestCase fills FReference once, before the row-driven slots
 * compare what the decoders return with it.
 */
#pragma once
#include <QMap>
#include <QObject>

class TestDecoders : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void decodesAsPythonsEmailDoes_data();
    void decodesAsPythonsEmailDoes();
    void bodiesDecodeTheSameInAnyBlocks_data();
    void bodiesDecodeTheSameInAnyBlocks();
    void hostileHeadersTakeLinearTime();

private:
    // Python's output for each row, by row name.
    QMap<QString, QByteArray> FReference;
};

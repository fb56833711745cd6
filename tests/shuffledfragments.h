#pragma once

#include <QByteArray>
#include <QList>
#include <QtTest>

#include <random>

// Adds `rows` rows "shuffled fragments N" to the current _data() table, each a text of 1 to
// maxPieces fragments drawn from `pieces`: the way a torn or interleaved stream looks.
// The seed keeps the rows the same from run to run.
inline void addShuffledFragmentRows(const QList<QByteArray> &pieces, unsigned seed, int maxPieces, int rows)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, maxPieces);
    for (int row = 0; row < rows; ++row) {
        QByteArray text;
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        QTest::addRow("shuffled fragments %d", row) << text;
    }
}

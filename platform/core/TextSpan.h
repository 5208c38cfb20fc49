#pragma once
// A stretch of a text (a word, a match): where it starts and how many UTF-16 units it takes.

#include <QtGlobal>

struct TTextSpan {
    qsizetype Start = 0;
    qsizetype Length = 0;
    bool operator==(const TTextSpan&) const = default;
};

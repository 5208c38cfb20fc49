#pragma once
// Texts cross between the windows (QString) and the components (8-bit std::string) through the
// system's code page; this pair is the only place that conversion is written.

#include <QString>
#include <string>

inline std::string ToCodePage(const QString& Text) {
    return Text.toLocal8Bit().toStdString();
}

inline QString FromCodePage(const std::string& Bytes) {
    return QString::fromLocal8Bit(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

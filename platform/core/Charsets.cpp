#include "platform/core/Charsets.h"

#include <QStringDecoder>

std::string CharsetToUtf8(const std::string& Bytes, const std::string& Charset) {
    const QString name = QString::fromLatin1(Charset).toLower();
    // ASCII is decided here: a converter may put a SUB control in place of an 8-bit byte.
    const bool ascii = name.isEmpty() || name == "us-ascii" || name == "ascii" || name == "unknown-8bit";
    QStringDecoder decoder(ascii ? "" : Charset.c_str(), QStringDecoder::Flag::Stateless);
    if (!ascii && decoder.isValid())
        return QString(decoder.decode(QByteArrayView(Bytes.data(), qsizetype(Bytes.size())))).toStdString();
    std::string text;
    for (const char c : Bytes)
        text += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
    return text;
}

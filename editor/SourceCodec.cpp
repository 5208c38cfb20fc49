/*
 * Turns the bytes of a source file into text and text back into bytes. DecodeSource tries the
 * system's code page first and falls back to the ISO-8859-2 table, and it returns the encoding it
 * settled on together with the text. The caller keeps that value and hands it to EncodeSource,
 * which goes the same way back. A character with no place in the encoding either ends the whole
 * call with an exception or becomes a numeric reference.
 */
#include "SourceCodec.h"

#include "platform/core/SysUtils.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {
// ISO-8859-2 from 0xA0 on; the bytes below stand for the same code points.
const char16_t Latin2High[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164,
    0x0179, 0x00AD, 0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170,
    0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

QString Latin2ToText(const std::string& Bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(Bytes.size()));
    // The bytes are taken as unsigned, because a negative char would index before the table. Byte
    // 0xB1 gives index 17, which is U+0105.
    for (const unsigned char b : Bytes)
        text += QChar(b < 0xA0 ? char16_t(b) : Latin2High[b - 0xA0]);
    return text;
}

// The byte of c in ISO-8859-2, or -1.
int Latin2Byte(char16_t c) {
    if (c < 0xA0)
        return c;
    // The reverse of Latin2ToText over the same table, so decoded bytes encode to themselves:
    // U+0151 stands at index 85 and gives 0xF5.
    for (int i = 0; i < 96; ++i)
        if (Latin2High[i] == c)
            return 0xA0 + i;
    return -1;
}

[[noreturn]] void Unencodable(TSourceEncoding Encoding) {
    throw Exception(QStringLiteral("A szöveg olyan karaktert tartalmaz, amely %1 kódolásban nem menthető.")
                        .arg(SourceEncodingName(Encoding))
                        .toLocal8Bit()
                        .toStdString());
}

std::string Reference(char32_t c) {
    return "&#" + std::to_string(static_cast<unsigned long>(c)) + ";";
}
} // namespace

TDecodedSource DecodeSource(const std::string& Bytes) {
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::ConvertInitialBom);
    // The conversion happens on assignment to the QString, so hasError has an answer only after
    // this line.
    QString text = decoder(QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    if (!decoder.hasError())
        return {text, TSourceEncoding::CodePage};
    return {Latin2ToText(Bytes), TSourceEncoding::Latin2};
}

std::string EncodeSource(const QString& Text, TSourceEncoding Encoding, bool AsCharacterReferences) {
    if (Encoding == TSourceEncoding::CodePage) {
        QStringEncoder encoder(QStringConverter::System);
        const QByteArray bytes = encoder(Text);
        if (!encoder.hasError())
            return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
        if (!AsCharacterReferences)
            Unencodable(Encoding);
        std::string out;
        for (const char32_t c : Text.toUcs4()) {
            // A new encoder for each character, because one that has met an error keeps reporting
            // it for those that follow.
            QStringEncoder one(QStringConverter::System);
            const QByteArray b = one(QString::fromUcs4(&c, 1));
            out += one.hasError() ? Reference(c) : std::string(b.constData(), static_cast<size_t>(b.size()));
        }
        return out;
    }
    std::string out;
    out.reserve(static_cast<size_t>(Text.size()));
    for (const char32_t c : Text.toUcs4()) {
        // The range is checked before the cast, which would cut U+10041 down to 0x41, the letter
        // A.
        const int b = c <= 0xFFFF ? Latin2Byte(static_cast<char16_t>(c)) : -1;
        if (b >= 0) {
            out += static_cast<char>(b);
        } else if (AsCharacterReferences) {
            out += Reference(c);
        } else {
            Unencodable(Encoding);
        }
    }
    return out;
}

QString SourceEncodingName(TSourceEncoding Encoding) {
    return Encoding == TSourceEncoding::Latin2 ? QStringLiteral("ISO-8859-2") : QStringLiteral("a rendszer");
}

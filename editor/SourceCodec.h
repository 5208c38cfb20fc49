#pragma once
// The editor's file form: the bytes of a source file and the text they stand for. A file is
// read in the system's code page when it is valid there (a byte-order mark kept as a character),
// otherwise in ISO-8859-2, where every byte stands for one character; it is saved back in the
// encoding it was read in, so bytes the user did not change stay as they were.

#include <QString>
#include <string>

enum class TSourceEncoding { CodePage, Latin2 };

struct TDecodedSource {
    QString Text;
    TSourceEncoding Encoding = TSourceEncoding::CodePage;
};

TDecodedSource DecodeSource(const std::string& Bytes);

// The text in Encoding. Characters the encoding cannot hold raise Exception naming the
// encoding, unless AsCharacterReferences, which writes them as HTML character references
// (for the preview).
std::string EncodeSource(const QString& Text, TSourceEncoding Encoding, bool AsCharacterReferences = false);

// The encoding's name as the user reads it.
QString SourceEncodingName(TSourceEncoding Encoding);

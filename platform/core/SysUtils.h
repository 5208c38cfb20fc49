#pragma once
// The runtime's exception classes and their texts.

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
    const std::string& Message() const { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// Why a file could not be opened or written, for a window to choose its words by.
enum class TFileFault {
    Other,
    // A symbolic link where a file was to be written.
    Link,
    // A folder, FIFO, device or socket where a file was expected.
    NotAFile,
    // More than the reader takes.
    TooLarge,
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
    TFileFault Fault = TFileFault::Other;
};

class EFOpenError : public EStreamError {
public:
    // "Cannot open file <full path>"
    static EFOpenError ForFile(const std::string& FileName, TFileFault Fault = TFileFault::Other);
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
public:
    // "Cannot create file <full path>"
    static EFCreateError ForFile(const std::string& FileName, TFileFault Fault = TFileFault::Other);
    using EStreamError::EStreamError;
};

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EListError : public Exception {
public:
    using Exception::Exception;
};

class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
    using Exception::Exception;
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
};

// Text without the blanks (by default spaces and tabs) at either end.
std::string Trimmed(const std::string& Text, const char* Blanks = " \t");

// Whether every octet of Text is 7-bit (below 0x80).
bool IsSevenBit(const std::string& Text);

// The absolute form of a path, as the file errors show it.
std::string ExpandFileName(const std::string& FileName);

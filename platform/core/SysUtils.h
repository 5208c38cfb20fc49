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

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFOpenError : public EStreamError {
public:
    // "Cannot open file <full path>"
    static EFOpenError ForFile(const std::string& FileName);
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
public:
    // "Cannot create file <full path>"
    static EFCreateError ForFile(const std::string& FileName);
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

// The absolute form of a path, as the file errors show it.
std::string ExpandFileName(const std::string& FileName);

// The framework's exception classes that plug-in code may raise or catch.
#pragma once

#include <stdexcept>

class CException : public std::runtime_error {
public:
    explicit CException(const char *what) : std::runtime_error(what) {}
};

// An argument outside what the operation accepts (an index out of range, an empty folder path).
class CInvalidArgException : public CException {
public:
    CInvalidArgException() : CException("invalid argument") {}
};

// Memory could not be had for a string, array or map.
class CMemoryException : public CException {
public:
    CMemoryException() : CException("out of memory") {}
};

#pragma once
// Error types raised by the core. Messages are held as UTF-8 and shown as QString.

#include <QString>
#include <stdexcept>

class EAppError : public std::runtime_error {
public:
    explicit EAppError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// A text that should hold hexadecimal digits does not.
class EConvertError : public EAppError {
public:
    using EAppError::EAppError;
};

// A file could not be written, flushed or read.
class EInOutError : public EAppError {
public:
    using EAppError::EAppError;
};

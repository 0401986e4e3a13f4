// Failures of the medium or the system travel as values: a Result<T> holds
// either a T or an Error. "Not this file system" is an ordinary answer
// (false, nullopt), not an Error.
#pragma once

#include <string>
#include <utility>
#include <variant>

enum class Errc {
    ReadFailed,
    DeviceGone,
    OpenFailed,
    WriteFailed,
    Corrupt,
    TooLarge,
    NotFound,
    Stopped,
    Refused,
};

struct Error {
    Errc code;
    std::string shown;   // the message the user sees, or empty
    std::string detail;  // for the log: device, LBA, errno, record

    // Adds context for the log without replacing the code or the shown text.
    Error&& context(const std::string& where) && {
        detail = detail.empty() ? where : where + ": " + detail;
        return std::move(*this);
    }
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

private:
    Error error_{Errc::ReadFailed, {}, {}};
    bool ok_ = true;
};

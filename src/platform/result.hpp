/*
 * Carries either a success value or an error text out of a call that can fail. A function returns
 * its value or the Error built by error(), the implicit constructors wrap either one, and callers
 * test the Result before they read it.
 */
#pragma once
// A value or a plain error text: the shape every fallible native call returns.
#include <string>
#include <utility>
#include <variant>

namespace hushbox {

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error failure) : state_(std::in_place_index<1>, std::move(failure.text)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(state_); }

private:
    std::variant<T, std::string> state_;
};

// There is no value to hold, so a flag replaces the variant: `return {}` means success and only
// the Error constructor clears ok_. On success error() gives an empty string here, while the
// general form throws std::bad_variant_access.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Error failure) : error_(std::move(failure.text)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    bool ok_ = true;
};

}  // namespace hushbox

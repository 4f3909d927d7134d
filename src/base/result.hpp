#pragma once
// A value or what went wrong: the shape every fallible native call returns. What went wrong is a
// plain text unless the caller needs to branch on it; then it is a typed value of the callee's.
#include <concepts>
#include <string>
#include <utility>
#include <variant>

namespace hushbox {

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

// A typed failure, wrapped so that a Result whose value and failure share a type stays unambiguous.
template <class Failure>
struct Failed {
    Failure failure;
};

template <class Failure>
Failed<Failure> failed(Failure failure) {
    return Failed<Failure>{std::move(failure)};
}

template <class T, class Failure = std::string>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error failure)
        requires std::same_as<Failure, std::string>
        : state_(std::in_place_index<1>, std::move(failure.text)) {}
    Result(Failed<Failure> failure) : state_(std::in_place_index<1>, std::move(failure.failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Failure& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

template <class Failure>
class Result<void, Failure> {
public:
    Result() = default;
    Result(Error failure)
        requires std::same_as<Failure, std::string>
        : failure_(std::move(failure.text)), ok_(false) {}
    Result(Failed<Failure> failure) : failure_(std::move(failure.failure)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Failure& error() const { return failure_; }

private:
    Failure failure_{};
    bool ok_ = true;
};

}  // namespace hushbox

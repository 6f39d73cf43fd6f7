// What a routine that can fail gives back: its value, or the one message
// line that says what went wrong, exactly as the user is to read it. The
// top of the program writes the line; the routine itself writes nothing.
#pragma once

#include <optional>
#include <string>
#include <utility>

/// The message line of a failure, without its line end.
struct Failure {
    std::string line;
};

/// A value, or the failure that took its place.
template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_failure(std::move(failure)) {}

    explicit operator bool() const { return m_value.has_value(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    /// The message line; empty when there is a value.
    const std::string& failure() const { return m_failure.line; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

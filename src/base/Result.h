#pragma once

#include <utility>
#include <variant>

namespace quenrow {

// Carries the error of a Result when the operation failed.
template<typename E>
struct Failure
{
    E error;
};

template<typename E>
Failure(E) -> Failure<E>;

// The outcome of an operation that can fail in normal use: a value or an error.
template<typename T, typename E>
class [[nodiscard]] Result
{
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    { }
    template<typename F>
    Result(Failure<F> failure)
        : m_state(std::in_place_index<1>, E(std::move(failure.error)))
    { }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const E &error() const { return std::get<1>(m_state); }

    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }

private:
    std::variant<T, E> m_state;
};

struct Success
{ };

// A Result without a value.
template<typename E>
class [[nodiscard]] Result<void, E>
{
public:
    Result(Success = {}) { }
    template<typename F>
    Result(Failure<F> failure)
        : m_failed(true)
        , m_error(std::move(failure.error))
    { }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const E &error() const { return m_error; }

private:
    bool m_failed = false;
    E m_error {};
};

} // namespace quenrow

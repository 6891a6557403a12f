#pragma once

#include <qcoro/qcorotask.h>

#include <optional>

namespace quenrow::test {

// QCoro::waitFor() for tasks whose value has no default constructor (a Result).
template<typename T>
T waitForResult(QCoro::Task<T> task)
{
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> running, std::optional<T> &out) -> QCoro::Task<> {
        out.emplace(co_await std::move(running));
    }(std::move(task), result));
    return std::move(*result);
}

} // namespace quenrow::test

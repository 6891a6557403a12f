#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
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

// Starts a task and lets it run on by itself; the value appears once it finished.
template<typename T>
std::shared_ptr<std::optional<T>> startTask(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    auto running = [](QCoro::Task<T> inner,
                      std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
        into->emplace(co_await std::move(inner));
    }(std::move(task), out);
    Q_UNUSED(running)
    return out;
}

// The same for a task without a value: true once it finished.
inline std::shared_ptr<bool> startTask(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    auto running = [](QCoro::Task<> inner, std::shared_ptr<bool> into) -> QCoro::Task<> {
        co_await std::move(inner);
        *into = true;
    }(std::move(task), done);
    Q_UNUSED(running)
    return done;
}

} // namespace quenrow::test

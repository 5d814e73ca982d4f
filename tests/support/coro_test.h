#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

// Runs coroutines to their end inside a Qt Test function. QCoro::waitFor of QCoro 0.8 never
// returns when the task ends with an exception (its helper coroutine skips the loop's quit),
// so the tests use wait() instead, which hands the exception back to the caller.
namespace tarvik::test {

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T>& task, QEventLoop& loop, bool& done, std::exception_ptr& error,
                    std::optional<std::conditional_t<std::is_void_v<T>, int, T>>& result)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result.emplace(0);
        } else {
            result.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Waits on a nested event loop; returns the task's value or rethrows its exception.
template <typename T> T wait(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    auto driver = detail::drive(task, loop, done, error, result);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The exception of type E that the task ended with, or nullopt when it ended another way.
template <typename E, typename T> std::optional<E> expectThrows(QCoro::Task<T>&& task)
{
    try {
        wait(std::move(task));
    } catch (const E& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tarvik::test

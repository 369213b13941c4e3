#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>

namespace morvex::test {

// QCoro::waitFor never returns when the task raises; this one rethrows instead.
template<typename T> T awaitTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto run = [&]() -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(run());
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace morvex::test

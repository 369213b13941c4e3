#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace morvex {

// Runs fn on the global thread pool and resumes the awaiting coroutine on its own thread with
// fn's result. An exception from fn reaches the awaiter as itself (QtConcurrent alone would wrap
// anything that is not a QException). fn gets nothing of the caller's: capture copies.
template<typename F> QCoro::Task<std::invoke_result_t<F &>> runOffThread(F fn);

// The same on a pool of the caller's (work that must not hold up the shared pool).
template<typename F> QCoro::Task<std::invoke_result_t<F &>> runOffThreadOn(QThreadPool &pool, F fn)
{
    using T = std::invoke_result_t<F &>;
    if constexpr (std::is_void_v<T>) {
        auto job = [fn = std::move(fn)]() mutable -> std::exception_ptr {
            try {
                fn();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        };
        const std::exception_ptr failure = co_await QtConcurrent::run(&pool, std::move(job));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        struct Outcome {
            std::optional<T> value;
            std::exception_ptr failure;
        };
        // Named before the co_await: GCC 12 miscompiles a capturing lambda inside one.
        auto job = [fn = std::move(fn)]() mutable {
            Outcome o;
            try {
                o.value.emplace(fn());
            } catch (...) {
                o.failure = std::current_exception();
            }
            return o;
        };
        Outcome outcome = co_await QtConcurrent::run(&pool, std::move(job));
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        co_return std::move(*outcome.value);
    }
}

template<typename F> QCoro::Task<std::invoke_result_t<F &>> runOffThread(F fn)
{
    co_return co_await runOffThreadOn(*QThreadPool::globalInstance(), std::move(fn));
}

} // namespace morvex

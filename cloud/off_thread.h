#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <exception>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <type_traits>
#include <utility>

namespace kestrim {

// Runs `work` (which owns everything it uses) on the application's thread pool; the awaiting
// coroutine resumes on its own thread with the result, always through the event loop (never
// inside the call that started the work, however fast the work was). The work runs to its end
// even when nobody awaits it any more, so a caller that may be gone by then checks for itself.
template <typename Work> auto offThread(Work work) -> QCoro::Task<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    QFuture<Result> future = QtConcurrent::run(std::move(work));
    Result result = co_await future;
    constexpr std::chrono::milliseconds kNextTurn{0};
    co_await QCoro::sleepFor(kNextTurn);
    co_return result;
}

// offThread() for work that may throw: nothing where it threw a std::exception.
template <typename Work>
auto offThreadOrNothing(Work work) -> QCoro::Task<std::optional<std::invoke_result_t<Work&>>> {
    using Result = std::optional<std::invoke_result_t<Work&>>;
    // (Made before the co_await: g++ 12 destroys a lambda made inside one twice.)
    auto guarded = [work = std::move(work)]() mutable -> Result {
        try {
            return work();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    QCoro::Task<Result> running = offThread(std::move(guarded));
    co_return co_await std::move(running);
}

} // namespace kestrim

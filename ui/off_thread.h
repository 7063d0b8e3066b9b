#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <utility>

namespace kestrim {

// Runs `work` (which owns everything it uses) on the application's thread pool; the awaiting
// coroutine resumes on its own thread with the result. The work runs to its end even when
// nobody awaits it any more, so a caller that may be gone by then checks for itself.
template <typename Work> auto offThread(Work work) -> QCoro::Task<std::invoke_result_t<Work&>> {
    co_return co_await QtConcurrent::run(std::move(work));
}

} // namespace kestrim

#pragma once

#include <QObject>
#include <QPointer>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace kestrim {

// The awaitable of signalOrDestroyed().
template <typename Sender, typename... Args> class SignalOrDestroyed {
public:
    using Result = std::optional<std::tuple<std::decay_t<Args>...>>;

    SignalOrDestroyed(Sender* sender, void (Sender::*signal)(Args...))
        : m_sender(sender)
        , m_signal(signal) {}

    bool await_ready() const noexcept { return m_sender.isNull(); }

    void await_suspend(std::coroutine_handle<> handle) {
        m_handle = handle;
        m_context = std::make_unique<QObject>();
        m_fired =
            QObject::connect(m_sender.data(), m_signal, m_context.get(), [this](Args... args) {
                m_result.emplace(args...);
                resume();
            });
        m_gone = QObject::connect(m_sender.data(), &QObject::destroyed, m_context.get(),
                                  [this] { resume(); });
    }

    Result await_resume() { return std::move(m_result); }

private:
    void resume() {
        QObject::disconnect(m_fired);
        QObject::disconnect(m_gone);
        // The coroutine may finish, and free this awaiter, before resume() returns: nothing of
        // `this` is touched afterwards.
        m_handle.resume();
    }

    QPointer<Sender> m_sender;
    void (Sender::*m_signal)(Args...);
    // Ends both connections if the waiting coroutine is destroyed first.
    std::unique_ptr<QObject> m_context;
    QMetaObject::Connection m_fired;
    QMetaObject::Connection m_gone;
    std::coroutine_handle<> m_handle;
    Result m_result;
};

// Waits for `signal` of `sender`, or for the sender's end, whichever comes first: the signal's
// arguments as a tuple, or nullopt when the sender was destroyed (or was gone already). A flow
// that awaits a signal this way always resumes, even when its sender never emits it.
template <typename Sender, typename... Args>
SignalOrDestroyed<Sender, Args...> signalOrDestroyed(Sender* sender,
                                                     void (Sender::*signal)(Args...)) {
    return {sender, signal};
}

} // namespace kestrim

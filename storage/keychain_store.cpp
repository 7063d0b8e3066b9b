/*
 * Reads, writes and deletes text entries in the platform's credential store through QtKeychain, as
 * coroutines that end in a StoreReply. An operation first checks that the current event loop can
 * deliver a result, then builds a job, starts it, suspends until the job has finished and maps its
 * error code to a reply. Problems are returned as failure replies and logged with the key and the
 * error text; the value itself is not passed to the log.
 */
#include "storage/keychain_store.h"

#include <QAbstractEventDispatcher>
#include <QLoggingCategory>
#include <memory>
#include <optional>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace kestrim {

namespace {

Q_LOGGING_CATEGORY(lcStorage, "kestrim.storage")

// A finished job is released through the event loop: QtKeychain still touches the job right
// after it emits finished().
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
template <typename Job> using JobPtr = std::unique_ptr<Job, DeleteLater>;

template <typename Job> JobPtr<Job> makeJob(const QString& key) {
    JobPtr<Job> job(new Job(KeychainStore::serviceName()));
    // The JobPtr is the only owner. With QtKeychain's default auto-delete the job would also
    // delete itself after finished(), while the resumed coroutine still reads its error and text.
    job->setAutoDelete(false);
    // Without a usable credential store the job ends in an error rather than keeping the value in
    // plain-text settings.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// The pointer is borrowed: the caller's JobPtr lives in its own coroutine frame and keeps the job
// alive across the suspension. start() only queues the work, so finished() cannot fire before the
// co_await listens for it.
QCoro::Task<> run(QKeychain::Job* job) {
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

StoreReply failure(const char* operation, const QString& key, const QKeychain::Job& job) {
    qCWarning(lcStorage).nospace()
        << operation << " of " << key << " failed (" << job.error() << "): " << job.errorString();
    return StoreReply::failure(job.errorString());
}

// The Secret Service replies (libsecret) arrive through GLib's main context, which only Qt's GLib
// event dispatcher runs. Under any other dispatcher (QT_NO_GLIB=1) every job would stay pending
// forever, so such a loop is reported as a failure instead.
std::optional<QString> eventLoopProblem() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // A thread without a dispatcher passes this check. inherits() also accepts classes derived
    // from the GLib dispatcher.
    if (dispatcher != nullptr && !dispatcher->inherits("QEventDispatcherGlib")) {
        return QStringLiteral(
            "The credential store needs the GLib event loop (is QT_NO_GLIB set?)");
    }
#endif
    return std::nullopt;
}

StoreReply refusal(const char* operation, const QString& key, QString error) {
    qCWarning(lcStorage).nospace() << operation << " of " << key << " refused: " << error;
    return StoreReply::failure(std::move(error));
}

// Empty text passes; "a\nb" does not.
bool isStorableText(const QString& value) {
    return !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')) &&
           !value.contains(QChar(u'\0'));
}

} // namespace

QString KeychainStore::serviceName() {
    return QStringLiteral("Kestrim Auth");
}

// The key is taken by value so that the coroutine frame holds its own copy while suspended.
QCoro::Task<StoreReply> KeychainStore::read(QString key) {
    if (auto problem = eventLoopProblem()) {
        co_return refusal("read", key, std::move(*problem));
    }
    const auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    co_await run(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return StoreReply::success(job->textData());
    // An absent entry is a normal outcome, kept distinct from a failure so that callers can tell
    // the two apart.
    case QKeychain::EntryNotFound:
        qCDebug(lcStorage) << "read of" << key << ": no value";
        co_return StoreReply::missing();
    default:
        co_return failure("read", key, *job);
    }
}

QCoro::Task<StoreReply> KeychainStore::write(QString key, QString value) {
    // Checked before a job exists, so a refused value leaves the stored entry as it was.
    if (!isStorableText(value)) {
        co_return refusal("write", key,
                          QStringLiteral("The value contains a line break or NUL character"));
    }
    if (auto problem = eventLoopProblem()) {
        co_return refusal("write", key, std::move(*problem));
    }
    const auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) {
        co_return failure("write", key, *job);
    }
    co_return StoreReply::success();
}

QCoro::Task<StoreReply> KeychainStore::remove(QString key) {
    if (auto problem = eventLoopProblem()) {
        co_return refusal("remove", key, std::move(*problem));
    }
    const auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    co_await run(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
    // Deleting an absent entry counts as success, so a removal can be repeated.
    case QKeychain::EntryNotFound:
        co_return StoreReply::success();
    default:
        co_return failure("remove", key, *job);
    }
}

} // namespace kestrim

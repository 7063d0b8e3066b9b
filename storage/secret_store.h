#pragma once

#include <QLatin1StringView>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kestrim {

// The outcome of one finished store operation.
struct StoreReply {
    enum class Status { Ok, NotFound, Failed };

    Status status = Status::Failed;
    QString value; // read only, when Ok
    QString error; // when Failed: the store's own error text

    bool ok() const { return status == Status::Ok; }
    bool notFound() const { return status == Status::NotFound; }
    bool failed() const { return status == Status::Failed; }

    static StoreReply success(QString value = {}) { return {Status::Ok, std::move(value), {}}; }
    static StoreReply missing() { return {Status::NotFound, {}, {}}; }
    static StoreReply failure(QString error) { return {Status::Failed, {}, std::move(error)}; }
};

// Text values under string keys in a persistent, per-user secret store.
//
// Operations complete in the order they were issued; a later write to a key wins over an
// earlier one even when both are in flight. Values are text only: never store binary data under
// a key that holds text. Callers own the tasks; an operation runs to completion even when nobody
// awaits it.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Ok with the value, NotFound when the key holds nothing, Failed otherwise. A keyring that is
    // locked and cannot prompt also answers NotFound: NotFound does not prove the value is gone.
    virtual QCoro::Task<StoreReply> read(QString key) = 0;
    virtual QCoro::Task<StoreReply> write(QString key, QString value) = 0;
    // Removing a key that holds nothing is Ok.
    virtual QCoro::Task<StoreReply> remove(QString key) = 0;
};

// The keys of the device's own vault (the cloud side names its keys in cloud/sync_engine.h).
namespace storekeys {
inline constexpr QLatin1StringView local_vault{"local_vault"};
// Holds a vault document that could not be read, before anything overwrites `local_vault`.
inline constexpr QLatin1StringView local_vault_backup{"local_vault_backup"};
} // namespace storekeys

} // namespace kestrim

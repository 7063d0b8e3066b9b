#pragma once

#include "transfer/backup.h"
#include "ui/export_controller_base.h"

#include <QDate>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrim {

// The encrypted backup file: a password typed twice (not empty, at least kMinimumPasswordLength
// characters, both the same), the user's verification (confirmBackup), then a file, written
// atomically; a failure leaves any earlier file as it was and keeps the dialog open with the
// reason.
class BackupController : public kestrim::ExportControllerBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the ScreenFactory")
    Q_PROPERTY(QString backupPassword READ backupPassword WRITE setBackupPassword NOTIFY
                   backupFieldsEdited)
    Q_PROPERTY(QString backupConfirmation READ backupConfirmation WRITE setBackupConfirmation NOTIFY
                   backupFieldsEdited)
    Q_PROPERTY(QString backupError READ backupError NOTIFY backupErrorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString backupFileName READ backupFileName NOTIFY dateChanged)

public:
    static constexpr int kMinimumPasswordLength = 8;

    // `verification` may be null: no backup is then ever written, as the gate never opens.
    BackupController(const AppLocalizations& texts, UserVerification* verification,
                     QObject* parent = nullptr);
    ~BackupController() override;

    // Argon2id cost of new backups (tests make it cheap; the app keeps the default).
    void setBackupKdf(const transfer::BackupKdfParameters& kdf) { m_kdf = kdf; }
    // The day in the default file name; today unless set.
    void setDate(QDate date);

    QString backupPassword() const { return m_backupPassword; }
    void setBackupPassword(const QString& password);
    QString backupConfirmation() const { return m_backupConfirmation; }
    void setBackupConfirmation(const QString& confirmation);
    QString backupError() const { return m_backupError; }
    bool busy() const { return m_busy; }
    QString backupFileName() const;

    // The backup dialog opens: empty fields, no error.
    Q_INVOKABLE void beginBackup();
    // Checks the two fields; false (with the reason in backupError) when they do not pass.
    Q_INVOKABLE bool checkBackupPasswords();
    // Checks the two fields, then verifies the user; backupVerified() once the file may be
    // chosen. A cancelled verification changes nothing; a failed one says why in backupError.
    Q_INVOKABLE void confirmBackup();
    // Writes the vault as it is now to `file` (a local file URL) under the checked password,
    // once the user was verified for it. backupFinished tells how it went.
    Q_INVOKABLE void writeBackup(const QUrl& file);
    QCoro::Task<bool> saveBackup(QString path);
    // The dialog closes without a backup: the fields are emptied.
    Q_INVOKABLE void cancelBackup();

signals:
    void backupFieldsEdited();
    void backupErrorChanged();
    void busyChanged();
    void backupVerified();
    void dateChanged();
    // Once per writeBackup: the file is complete (true), or nothing changed (false).
    void backupFinished(bool ok);

private:
    void setBackupError(const QString& text);
    void setBusy(bool busy);

    transfer::BackupKdfParameters m_kdf;
    std::optional<QDate> m_date;
    QString m_backupPassword;
    QString m_backupConfirmation;
    QString m_backupError;
    bool m_busy = false;
    bool m_backupVerified = false;
};

} // namespace kestrim

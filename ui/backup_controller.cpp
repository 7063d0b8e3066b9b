/*
 * Drives the encrypted backup dialog from password entry to the written file. beginBackup() resets
 * the state, confirmBackup() checks the two fields and has the user verified, and writeBackup()
 * then starts the coroutine that saves the vault. That coroutine refuses to write unless
 * m_backupVerified is set, and it checks the fields again, since they can be edited after the
 * verification. The key derivation and the file writing run on another thread with their own
 * copies of the inputs.
 */
#include "ui/backup_controller.h"

#include "cloud/off_thread.h"
#include "l10n/app_localizations.h"
#include "transfer/file_io.h"
#include "ui/ui_log.h"
#include "ui/vault_session.h"

#include <QFileInfo>

namespace kestrim {

BackupController::BackupController(const AppLocalizations& texts, UserVerification* verification,
                                   QObject* parent)
    : ExportControllerBase(texts, verification, parent) {}

BackupController::~BackupController() {
    wipe(m_backupPassword);
    wipe(m_backupConfirmation);
}

void BackupController::setDate(QDate date) {
    m_date = date;
    emit dateChanged();
}

void BackupController::setBackupPassword(const QString& password) {
    if (m_backupPassword == password)
        return;
    m_backupPassword = password;
    emit backupFieldsEdited();
}

void BackupController::setBackupConfirmation(const QString& confirmation) {
    if (m_backupConfirmation == confirmation)
        return;
    m_backupConfirmation = confirmation;
    emit backupFieldsEdited();
}

QString BackupController::backupFileName() const {
    const QDate day = m_date.value_or(QDate::currentDate());
    return QStringLiteral("kestrim-backup-%1.kestrim").arg(day.toString(Qt::ISODate));
}

// Verification belongs to one opening of the dialog, so it is reset here. It outlasts a failed
// write, which lets the user choose another file without verifying again.
void BackupController::beginBackup() {
    dropFileVerification();
    m_backupVerified = false;
    wipe(m_backupPassword);
    wipe(m_backupConfirmation);
    emit backupFieldsEdited();
    setBackupError({});
}

// The first failing rule decides the message, so an empty field is reported as empty and not as
// too short. A pass clears the previous message.
bool BackupController::checkBackupPasswords() {
    if (m_backupPassword.isEmpty()) {
        setBackupError(m_texts.backupPasswordEmpty());
        return false;
    }
    // Counted in code points, as the user counts characters.
    if (m_backupPassword.toUcs4().size() < kMinimumPasswordLength) {
        // Four emoji outside the BMP take eight QChars but count as four code points, so they end
        // up here.
        setBackupError(m_texts.passwordTooShort());
        return false;
    }
    if (m_backupPassword != m_backupConfirmation) {
        setBackupError(m_texts.passwordsDoNotMatch());
        return false;
    }
    setBackupError({});
    return true;
}

void BackupController::confirmBackup() {
    if (verifying() || !checkBackupPasswords())
        return;
    verifyBeforeFile(
        [this] {
            // Set before the signal, so that a handler calling writeBackup() at once is not
            // refused.
            m_backupVerified = true;
            emit backupVerified();
        },
        [this](const QString& error) { setBackupError(error); }); // runs on by itself
}

void BackupController::writeBackup(const QUrl& file) {
    saveBackup(localPath(file));
}

// The path is taken by value because the coroutine goes on after writeBackup() has returned and
// its argument is gone.
QCoro::Task<bool> BackupController::saveBackup(QString path) {
    QPointer<BackupController> self(this);
    if (m_busy)
        co_return false;
    // Busy is cleared before backupFinished, so a handler of that signal can already start another
    // backup.
    const auto finish = [this](bool ok) {
        setBusy(false);
        emit backupFinished(ok);
        return ok;
    };
    setBusy(true);
    if (!m_backupVerified) {
        qCWarning(lcUi) << "Backup refused: the user was not verified for it";
        co_return finish(false);
    }
    if (!checkBackupPasswords())
        co_return finish(false);
    if (!vault() || path.isEmpty()) {
        setBackupError(m_texts.backupFailed());
        co_return finish(false);
    }

    // The vault as it is now; later edits belong to the next backup.
    const Vault vault = this->vault()->vault();
    std::string password = m_backupPassword.toStdString();
    const auto target = fileSystemPath(path);
    const auto kdf = m_kdf;
    // Argon2id takes a noticeable moment and 64 MiB: off the user-interface thread. The work
    // owns its inputs. (Named, not temporaries: GCC 12 destroys temporaries of a co_await
    // expression twice.)
    auto work = [vault, password = std::move(password), target, kdf]() mutable {
        const transfer::FileStatus written =
            transfer::writeBackupFile(target, vault, password, kdf);
        // The lambda is mutable so that it can wipe its own copy of the password on the worker
        // thread once the file call returns.
        wipe(password);
        return written;
    };
    QCoro::Task<transfer::FileStatus> writing = offThread(std::move(work));
    const transfer::FileStatus status = co_await std::move(writing);
    // The controller may have been destroyed during the wait. `finish` and the members must not be
    // touched then, though the file may well have been written.
    if (!self)
        co_return false;
    if (status != transfer::FileStatus::Ok) {
        qCWarning(lcUi) << "The backup could not be written; the previous file is unchanged";
        setBackupError(m_texts.backupFailed());
        co_return finish(false);
    }
    qCInfo(lcUi) << "Backup written:" << vault.size() << "entries";
    // Emptied only on success: after a failure the fields stay filled for another attempt.
    wipe(m_backupPassword);
    wipe(m_backupConfirmation);
    emit backupFieldsEdited();
    showMessage(m_texts.backupSaved(QFileInfo(path).fileName()));
    co_return finish(true);
}

// Closing needs the same reset as opening: wiped fields, no error and no verification left over.
void BackupController::cancelBackup() {
    beginBackup();
}

void BackupController::setBackupError(const QString& text) {
    if (m_backupError == text)
        return;
    m_backupError = text;
    emit backupErrorChanged();
}

void BackupController::setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

} // namespace kestrim

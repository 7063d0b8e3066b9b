#include "ui/backup_controller.h"

#include "l10n/app_localizations.h"
#include "transfer/file_io.h"
#include "ui/services.h"
#include "ui/ui_log.h"
#include "ui/vault_session.h"

#include <QFileInfo>
#include <QPromise>
#include <QThread>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace kestrim {

BackupController::BackupController(QObject* parent)
    : BackupController(Services::requireTexts(), Services::instance().verification, parent) {}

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

void BackupController::beginBackup() {
    ++m_request;
    setVerifying(false);
    m_backupVerified = false;
    wipe(m_backupPassword);
    wipe(m_backupConfirmation);
    emit backupFieldsEdited();
    setBackupError({});
}

bool BackupController::checkBackupPasswords() {
    if (m_backupPassword.isEmpty()) {
        setBackupError(m_texts.backupPasswordEmpty());
        return false;
    }
    // Counted in code points, as the user counts characters.
    if (m_backupPassword.toUcs4().size() < kMinimumPasswordLength) {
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
    if (m_verifying || !checkBackupPasswords())
        return;
    verifyBeforeFile();
}

void BackupController::writeBackup(const QUrl& file) {
    saveBackup(localPath(file));
}

QCoro::Task<bool> BackupController::saveBackup(QString path) {
    QPointer<BackupController> self(this);
    if (m_busy)
        co_return false;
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
    // Argon2id takes a noticeable moment and 64 MiB: off the user-interface thread.
    // The worker owns its inputs; its result comes back through the future, which also tells
    // the wait below when it ended before the wait began.
    QPromise<transfer::FileStatus> promise;
    QFuture<transfer::FileStatus> result = promise.future();
    promise.start();
    std::unique_ptr<QThread> worker(QThread::create([vault, password = std::move(password), target,
                                                     kdf, promise = std::move(promise)]() mutable {
        promise.addResult(transfer::writeBackupFile(target, vault, password, kdf));
        wipe(password);
        promise.finish();
    }));
    worker->start();
    const transfer::FileStatus status = co_await result;
    // The worker only returns from here on.
    worker->wait();
    worker.reset();
    if (!self)
        co_return false;
    if (status != transfer::FileStatus::Ok) {
        qCWarning(lcUi) << "The backup could not be written; the previous file is unchanged";
        setBackupError(m_texts.backupFailed());
        co_return finish(false);
    }
    qCInfo(lcUi) << "Backup written:" << vault.size() << "entries";
    wipe(m_backupPassword);
    wipe(m_backupConfirmation);
    emit backupFieldsEdited();
    showMessage(m_texts.backupSaved(QFileInfo(path).fileName()));
    co_return finish(true);
}

void BackupController::cancelBackup() {
    beginBackup();
}

void BackupController::setBackupError(const QString& text) {
    if (m_backupError == text)
        return;
    m_backupError = text;
    emit backupErrorChanged();
}

void BackupController::setVerifying(bool verifying) {
    if (m_verifying == verifying)
        return;
    m_verifying = verifying;
    emit verifyingChanged();
}

void BackupController::setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

QCoro::Task<> BackupController::verifyBeforeFile() {
    QPointer<BackupController> self(this);
    const quint64 request = ++m_request;
    setVerifying(true);
    // Named, not temporaries: GCC 12 destroys temporaries of a co_await expression twice.
    const QString reason = m_texts.exportReason();
    const std::function<bool()> wanted = [self, this, request] {
        return self && m_request == request;
    };
    const Verification answer = co_await verifyUser(reason, wanted);
    if (!self || answer.outcome == Verification::Dropped)
        co_return;
    setVerifying(false);
    if (answer.outcome == Verification::Cancelled)
        co_return;
    if (answer.outcome == Verification::Failed) {
        setBackupError(answer.error);
        co_return;
    }
    if (answer.outcome == Verification::NobodyToVerify)
        showMessage(m_texts.exportWithoutVerification());
    m_backupVerified = true;
    emit backupVerified();
}

} // namespace kestrim

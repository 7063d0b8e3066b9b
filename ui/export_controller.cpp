/*
 * Takes secrets out of the app in three ways: a password-protected backup file, a plain list of
 * account links, and a QR code for one entry. Each way asks first and then goes through
 * verifyUser(); the file exports set a flag that the later write demands, while the QR code is
 * built once the answer is in. Verification and the backup write are coroutines, so the user may
 * cancel, restart or close things while they wait. Request counters make late answers stale:
 * m_exportRequest is shared by both file exports, m_qrRequest belongs to the QR code. Passwords
 * and the link are overwritten when they are dropped.
 */
#include "ui/export_controller.h"

#include "l10n/app_localizations.h"
#include "platform/user_verification.h"
#include "transfer/file_io.h"
#include "transfer/otpauth.h"
#include "ui/home_screen.h"
#include "ui/services.h"
#include "ui/ui_log.h"
#include "ui/user_folders.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPromise>
#include <QThread>
#include <filesystem>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace kestrim {

namespace {

// The short constructor relies on this: the text catalogue has to be in Services before a
// controller is created that way. Q_ASSERT_X checks it only in builds with assertions enabled.
const AppLocalizations& requireTexts() {
    Q_ASSERT_X(Services::instance().texts, "ExportController", "no text catalogue set up");
    return *Services::instance().texts;
}

std::filesystem::path toPath(const QString& path) {
    // Goes through UTF-16 so that std::filesystem does the conversion for the platform; a narrow
    // string would be read in the local code page on Windows and could spoil non-ASCII names.
    return std::filesystem::path(path.toStdU16String());
}

// A local file from the save dialog; empty for anything else.
QString localPath(const QUrl& file) {
    return file.isLocalFile() ? file.toLocalFile() : QString();
}

// The entry's name as the cards show it: the name, or the domain without one.
QString displayName(const TokenEntry& entry) {
    const auto name = QString::fromStdString(memberText(entry, member::name));
    return name.isEmpty() ? QString::fromStdString(memberText(entry, member::issuer)) : name;
}

// Overwrites a password's characters before the string lets go of them (best effort: copies
// made by the toolkit on the way are out of reach).
void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

void wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

} // namespace

ExportController::ExportController(QObject* parent)
    : ExportController(requireTexts(), Services::instance().verification, parent) {}

ExportController::ExportController(const AppLocalizations& texts, UserVerification* verification,
                                   QObject* parent)
    : QObject(parent)
    , m_texts(texts)
    , m_verification(verification) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &ExportController::onApplicationStateChanged);
}

ExportController::~ExportController() {
    wipe(m_backupPassword);
    wipe(m_backupConfirmation);
    wipe(m_qrLink);
}

void ExportController::setHome(HomeScreen* home) {
    if (m_home == home)
        return;
    m_home = home;
    emit homeChanged();
}

void ExportController::setDate(QDate date) {
    m_date = date;
    emit dateChanged();
}

void ExportController::setBackupPassword(const QString& password) {
    if (m_backupPassword == password)
        return;
    m_backupPassword = password;
    emit backupFieldsEdited();
}

void ExportController::setBackupConfirmation(const QString& confirmation) {
    if (m_backupConfirmation == confirmation)
        return;
    m_backupConfirmation = confirmation;
    emit backupFieldsEdited();
}

QString ExportController::backupFileName() const {
    // Without a date set, today is looked up on each call, so the suggested name follows the
    // calendar while the app stays open.
    const QDate day = m_date.value_or(QDate::currentDate());
    return QStringLiteral("kestrim-backup-%1.kestrim").arg(day.toString(Qt::ISODate));
}

QString ExportController::linksFileName() const {
    const QDate day = m_date.value_or(QDate::currentDate());
    return QStringLiteral("kestrim-links-%1.txt").arg(day.toString(Qt::ISODate));
}

QUrl ExportController::defaultFolder() const {
    return documentsFolder();
}

void ExportController::beginBackup() {
    // Makes a verification still waiting for either file export stale. Its coroutine then returns
    // without touching m_verifying, which is why the flag has to be reset here; otherwise
    // confirmBackup() would refuse from then on.
    ++m_exportRequest;
    setVerifying(false);
    m_backupVerified = false;
    wipe(m_backupPassword);
    wipe(m_backupConfirmation);
    emit backupFieldsEdited();
    setBackupError({});
}

// Reports the first rule that fails, in the order empty, too short, not repeated correctly.
// Success clears the error left by an earlier attempt.
bool ExportController::checkBackupPasswords() {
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

void ExportController::confirmBackup() {
    if (m_verifying || !checkBackupPasswords())
        return;
    // The returned task is not awaited: a QCoro task starts at once and runs on after its handle
    // is dropped. The result arrives through backupVerified() or the error text.
    verifyBeforeFile(FileExport::Backup);
}

void ExportController::writeBackup(const QUrl& file) {
    saveBackup(localPath(file));
}

// Writes the backup on a worker thread and reports through backupFinished(). The path is taken by
// value because the coroutine outlives the caller's argument once it suspends.
QCoro::Task<bool> ExportController::saveBackup(QString path) {
    QPointer<ExportController> self(this);
    // Returns without backupFinished(), since that signal belongs to the write already running.
    if (m_busy)
        co_return false;
    // Uses `this`, so it may be called only before the wait or after `self` has been checked.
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
    // Checked again because the fields can change between the verification and the choice of a
    // file.
    if (!checkBackupPasswords())
        co_return finish(false);
    if (!m_home || path.isEmpty()) {
        setBackupError(m_texts.backupFailed());
        co_return finish(false);
    }

    // The vault as it is now; later edits belong to the next backup.
    const Vault vault = m_home->vault();
    std::string password = m_backupPassword.toStdString();
    const auto target = toPath(path);
    // Copied like the vault and the target, so the worker never reaches into the controller, which
    // may be destroyed while it runs.
    const auto kdf = m_kdf;
    // Argon2id takes a noticeable moment and 64 MiB: off the user-interface thread.
    // The worker owns its inputs; its result comes back through the future, which also tells
    // the wait below when it ended before the wait began.
    QPromise<transfer::FileStatus> promise;
    // The future must be taken before the promise is moved into the worker's lambda.
    QFuture<transfer::FileStatus> result = promise.future();
    promise.start();
    std::unique_ptr<QThread> worker(QThread::create([vault, password = std::move(password), target,
                                                     kdf, promise = std::move(promise)]() mutable {
        promise.addResult(transfer::writeBackupFile(target, vault, password, kdf));
        // Overwritten before finish(), so the worker's password is gone by the time the wait below
        // ends.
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
    // A failed write keeps the passwords and the verification, so the user can choose another
    // place without starting over.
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

void ExportController::cancelBackup() {
    beginBackup();
}

// Resets the link export the way beginBackup() resets the backup, including the shared counter and
// the verifying flag. A confirmation given earlier does not carry over.
void ExportController::beginPlainExport() {
    ++m_exportRequest;
    setVerifying(false);
    m_plainExportConfirmed = false;
    m_plainExportError.clear();
    emit plainExportChanged();
}

void ExportController::confirmPlainExport() {
    if (m_verifying)
        return;
    m_plainExportError.clear();
    emit plainExportChanged();
    verifyBeforeFile(FileExport::Links);
}

// Verifies the user ahead of either file export, then sets the flag that its write step checks and
// tells the view to go on.
QCoro::Task<> ExportController::verifyBeforeFile(FileExport kind) {
    QPointer<ExportController> self(this);
    const quint64 request = ++m_exportRequest;
    setVerifying(true);
    // Named, not temporaries: GCC 12 destroys temporaries of a co_await expression twice.
    const QString reason = m_texts.exportReason();
    const std::function<bool()> wanted = [self, this, request] {
        // `self` is tested first because the counter lives in the controller. If this is request 4
        // and the user cancels, the counter moves to 5 and the answer to 4 is dropped.
        return self && m_exportRequest == request;
    };
    const Verification answer = co_await verifyUser(reason, wanted);
    // A dropped request leaves m_verifying alone: whoever moved the counter on has already set it
    // for its own purpose.
    if (!self || answer.outcome == Verification::Dropped)
        co_return;
    setVerifying(false);
    if (answer.outcome == Verification::Cancelled)
        co_return;
    const bool backup = kind == FileExport::Backup;
    if (answer.outcome == Verification::Failed) {
        if (backup) {
            setBackupError(answer.error);
        } else {
            m_plainExportError = answer.error;
            emit plainExportChanged();
        }
        co_return;
    }
    if (answer.outcome == Verification::NobodyToVerify)
        showMessage(m_texts.exportWithoutVerification());
    if (backup) {
        // Set before the signal, so a listener that writes straight away finds the backup
        // verified.
        m_backupVerified = true;
        emit backupVerified();
    } else {
        m_plainExportConfirmed = true;
        emit plainExportChanged();
        emit plainExportVerified();
    }
}

void ExportController::cancelPlainExport() {
    beginPlainExport();
}

bool ExportController::writePlainExport(const QUrl& file) {
    return savePlainExport(localPath(file));
}

bool ExportController::savePlainExport(const QString& path) {
    // Uses up the confirmation whatever happens next, so even a failed write needs a new one.
    const bool confirmed = std::exchange(m_plainExportConfirmed, false);
    const auto finish = [this](bool ok) {
        // Goes out first, so the view has the error and the spent confirmation when it learns that
        // the export finished.
        emit plainExportChanged();
        emit plainExportFinished(ok);
        return ok;
    };
    if (!confirmed) {
        qCWarning(lcUi) << "Plain export refused: the warning was not confirmed";
        return finish(false);
    }
    if (!m_home || path.isEmpty()) {
        m_plainExportError = m_texts.exportFailed();
        return finish(false);
    }
    transfer::LinkListExport links = transfer::writeLinkList(m_home->vault());
    const auto status = transfer::writeFileAtomically(toPath(path), links.text);
    // The text holds secrets in readable form, so it is overwritten whether or not the write
    // succeeded.
    wipe(links.text);
    if (status != transfer::FileStatus::Ok) {
        qCWarning(lcUi) << "The plain export could not be written; the previous file is unchanged";
        m_plainExportError = m_texts.exportFailed();
        return finish(false);
    }
    const int leftOut = int(links.leftOut.size());
    // Entries that could not become links are subtracted: 10 in the vault with 2 left out are
    // reported as 8 exported.
    const int exported = int(m_home->vault().size()) - leftOut;
    qCInfo(lcUi) << "Plain export written:" << exported << "links," << leftOut << "left out";
    m_plainExportError.clear();
    showMessage(m_texts.linksExported(exported, leftOut));
    return finish(true);
}

void ExportController::requestQr(int index) {
    if (!m_home || index < 0 || std::size_t(index) >= m_home->vault().size())
        return;
    requestQrFor(m_home->vault().at(std::size_t(index)));
}

// Shows the entry as stored, not the unsaved edits in the sheet.
void ExportController::requestQrForEditedEntry() {
    if (!m_home)
        return;
    const auto& original = m_home->entryDialog()->original();
    if (!original)
        return;
    // The stored entry, wherever it is now; nothing when it is gone.
    const auto& entries = m_home->vault().entries();
    // Looked up by value because the index may have shifted since the sheet opened. An entry
    // changed in the meantime counts as gone; among equal ones the first is taken.
    const auto found = std::find(entries.begin(), entries.end(), *original);
    if (found == entries.end())
        return;
    requestQrFor(*found);
}

// Starts the QR flow by asking for confirmation. `entry` must not refer to m_qrEntry, which
// hideQr() empties before the entry is read.
void ExportController::requestQrFor(const TokenEntry& entry) {
    hideQr();
    m_qrError.clear();
    // The link is built here just to see that it can be, so nobody is asked to verify for an entry
    // that has no QR code.
    if (!transfer::buildOtpauthUri(entry)) {
        showMessage(m_texts.qrNotPossible());
        return;
    }
    // A copy, so the code shown later matches the entry confirmed even if the vault changes during
    // verification.
    m_qrEntry = entry;
    m_qrAccount = displayName(entry);
    ++m_qrRequest;
    setQrState(QrState::Confirming);
    emit qrDialogRequested();
}

void ExportController::confirmQr() {
    // A second press while verifying, or one after the code appeared, does nothing.
    if (m_qrState != QrState::Confirming)
        return;
    verifyAndShowQr();
}

// Asks the service first what the device can verify, and shows the prompt only if there is
// something to verify with. `wanted` is consulted again after each wait. Paths that set only
// `error` rely on the outcome a new Verification starts with, which has to be Failed for callers
// to show the text.
QCoro::Task<ExportController::Verification>
ExportController::verifyUser(QString reason, std::function<bool()> wanted) {
    Verification answer;
    if (!m_verification) {
        // As at the gate: without any verification service nothing opens.
        qCWarning(lcUi) << "No verification service; no secret leaves the app";
        answer.error = m_texts.verificationUnavailable();
        co_return answer;
    }
    QPointer<ExportController> self(this);
    UserVerification& service = *m_verification;
    const VerificationProbe probe = co_await probeVerification(service, wanted);
    if (!self || probe.result == VerificationProbe::Result::Dropped) {
        answer.outcome = Verification::Dropped;
        co_return answer;
    }
    if (probe.result == VerificationProbe::Result::Failed) {
        answer.error = probe.error.isEmpty() ? m_texts.verificationFailed() : probe.error;
        co_return answer;
    }
    // Differs from having no service at all: there the export is refused, here it goes on and the
    // outcome lets the caller tell the user.
    if (probe.verifiesNobody()) {
        qCInfo(lcUi) << "The device verifies nobody; going on without asking";
        answer.outcome = Verification::NobodyToVerify;
        co_return answer;
    }
    VerificationRequest request;
    request.reason = reason;
    request.title = m_texts.authenticationRequired();
    request.hint = m_texts.verifyIdentity();
    request.cancelButton = m_texts.cancel();
    request.errorNoticeButton = m_texts.cancel();
    const auto reply = co_await service.verifyUser(request);
    // Comes before the reply is read, so a late "verified" for an abandoned request opens nothing.
    if (!self || !wanted()) {
        answer.outcome = Verification::Dropped;
        co_return answer;
    }
    const VerificationAnswer given = answerOf(reply);
    switch (given.result) {
    case VerificationAnswer::Result::Verified:
        answer.outcome = Verification::Verified;
        break;
    case VerificationAnswer::Result::NobodyToVerify:
        qCInfo(lcUi) << "No verification prompt can be shown; going on without asking";
        answer.outcome = Verification::NobodyToVerify;
        break;
    case VerificationAnswer::Result::Cancelled:
        answer.outcome = Verification::Cancelled;
        break;
    case VerificationAnswer::Result::Failed:
        answer.error = given.error.isEmpty() ? m_texts.verificationFailed() : given.error;
        break;
    }
    co_return answer;
}

QCoro::Task<> ExportController::verifyAndShowQr() {
    QPointer<ExportController> self(this);
    const quint64 request = ++m_qrRequest;
    m_qrError.clear();
    setQrState(QrState::Verifying);
    // Named, not temporaries: GCC 12 destroys temporaries of a co_await expression twice.
    const QString reason = m_texts.showQrReason();
    const std::function<bool()> wanted = [self, this, request] {
        // Requires the Verifying state as well as the number; hideQr() changes both, so closing
        // the dialog drops the pending answer.
        return self && m_qrRequest == request && m_qrState == QrState::Verifying;
    };
    const Verification answer = co_await verifyUser(reason, wanted);
    if (!self || answer.outcome == Verification::Dropped)
        co_return;
    switch (answer.outcome) {
    case Verification::Verified:
    case Verification::NobodyToVerify: {
        // The link is built only after the answer, so m_qrLink stays empty until the code may be
        // shown.
        const auto link = transfer::buildOtpauthUri(m_qrEntry);
        if (!link) {
            m_qrError = m_texts.qrNotPossible();
            setQrState(QrState::Confirming);
            break;
        }
        m_qrLink = QString::fromStdString(*link);
        // Set, like the link, before setQrState(), whose signal makes the view read them all.
        m_qrUnverified = answer.outcome == Verification::NobodyToVerify;
        setQrState(QrState::Shown);
        break;
    }
    case Verification::Cancelled:
        // Back to the question, nothing shown.
        setQrState(QrState::Confirming);
        break;
    case Verification::Failed:
        m_qrError = answer.error;
        setQrState(QrState::Confirming);
        break;
    // Already handled by the return above; listed so the switch names this outcome too.
    case Verification::Dropped:
        break;
    }
}

void ExportController::hideQr() {
    // Moved on first, so a verification still waiting cannot bring the code back. The entry's copy
    // is emptied too, since it holds the secret.
    ++m_qrRequest;
    wipe(m_qrLink);
    m_qrEntry = TokenEntry();
    m_qrUnverified = false;
    setQrState(QrState::Hidden);
}

// Hiding during verification would move m_qrRequest on and throw away the answer the user is just
// giving.
void ExportController::onApplicationStateChanged(Qt::ApplicationState state) {
    // While verifying, the service's own prompt takes the focus: only a shown code is hidden.
    if (state != Qt::ApplicationActive && m_qrState == QrState::Shown) {
        qCInfo(lcUi) << "The application went inactive; the QR code is hidden";
        hideQr();
    }
}

void ExportController::setBackupError(const QString& text) {
    if (m_backupError == text)
        return;
    m_backupError = text;
    emit backupErrorChanged();
}

void ExportController::setVerifying(bool verifying) {
    if (m_verifying == verifying)
        return;
    m_verifying = verifying;
    emit verifyingChanged();
}

void ExportController::setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

// Notifies even when the state stays the same: qrChanged() is emitted nowhere else here, and
// callers change the link, the error or the flag just before.
void ExportController::setQrState(QrState state) {
    m_qrState = state;
    emit qrChanged();
}

void ExportController::showMessage(const QString& text) {
    // Without a home screen the message is dropped; the signals of each export still report its
    // result.
    if (m_home)
        m_home->messages()->show(text);
}

} // namespace kestrim

/*
 * Asks the user to prove who they are before a secret leaves the app, on behalf of the classes
 * that derive from this one. verifyUser probes the service, prompts if the probe allows it, and
 * folds both replies into one Verification. verifyBeforeFile wraps that for exports that write a
 * file and ends by calling one of its two callbacks, or neither. Both suspend while waiting, so
 * the object may be gone or the request replaced when they resume; a QPointer and the counter
 * m_fileRequest tell them so.
 */
#include "ui/export_controller_base.h"

#include "l10n/app_localizations.h"
#include "platform/user_verification.h"
#include "ui/message_queue.h"
#include "ui/ui_log.h"
#include "ui/user_folders.h"
#include "ui/vault_session.h"

#include <algorithm>

namespace kestrim {

ExportControllerBase::ExportControllerBase(const AppLocalizations& texts,
                                           UserVerification* verification, QObject* parent)
    : QObject(parent)
    , m_texts(texts)
    , m_verification(verification) {}

ExportControllerBase::~ExportControllerBase() = default;

// The vault is held by a QPointer, which turns null when the session is destroyed. That change
// emits no vaultChanged, and setting null afterwards counts as no change.
void ExportControllerBase::setVault(VaultSession* vault) {
    if (m_vault == vault)
        return;
    m_vault = vault;
    emit vaultChanged();
}

void ExportControllerBase::setMessages(MessageQueue* messages) {
    if (m_messages == messages)
        return;
    m_messages = messages;
    emit messagesChanged();
}

QUrl ExportControllerBase::defaultFolder() const {
    return documentsFolder();
}

void ExportControllerBase::showMessage(const QString& text) {
    if (m_messages)
        m_messages->show(text);
}

void ExportControllerBase::setVerifying(bool verifying) {
    if (m_verifying == verifying)
        return;
    m_verifying = verifying;
    emit verifyingChanged();
}

// Raising the counter makes the `wanted` test of a waiting verifyBeforeFile false, so its late
// answer ends as Dropped. The flag is cleared here because a dropped request leaves it alone.
void ExportControllerBase::dropFileVerification() {
    ++m_fileRequest;
    setVerifying(false);
}

QCoro::Task<> ExportControllerBase::verifyBeforeFile(std::function<void()> verified,
                                                     std::function<void(const QString&)> failed) {
    QPointer<ExportControllerBase> self(this);
    const quint64 request = ++m_fileRequest;
    setVerifying(true);
    // Named, not temporaries: GCC 12 destroys temporaries of a co_await expression twice.
    const QString reason = m_texts.exportReason();
    // Tests `self` first, since m_fileRequest can only be read while the object lives. Example:
    // request 3 is waiting and a new one sets the counter to 4; 3 no longer matches.
    const std::function<bool()> wanted = [self, this, request] {
        return self && m_fileRequest == request;
    };
    const Verification answer = co_await verifyUser(reason, wanted);
    // A dropped request must not touch the verifying flag: a newer request may have it set for its
    // own prompt.
    if (!self || answer.outcome == Verification::Dropped)
        co_return;
    setVerifying(false);
    if (answer.outcome == Verification::Cancelled)
        co_return;
    if (answer.outcome == Verification::Failed) {
        failed(answer.error);
        co_return;
    }
    if (answer.outcome == Verification::NobodyToVerify)
        showMessage(m_texts.exportWithoutVerification());
    verified();
}

QString ExportControllerBase::localPath(const QUrl& file) {
    return file.isLocalFile() ? file.toLocalFile() : QString();
}

// Going through UTF-16 leaves the conversion to the platform's path encoding to std::filesystem,
// so names outside ASCII survive.
std::filesystem::path ExportControllerBase::fileSystemPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// Filling comes first, while the string still has its length; after clear() there would be no
// characters left to overwrite.
void ExportControllerBase::wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

void ExportControllerBase::wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

QCoro::Task<ExportControllerBase::Verification>
ExportControllerBase::verifyUser(QString reason, std::function<bool()> wanted) {
    // Starts out as Failed, so the failure branches below only fill in the error.
    Verification answer;
    if (!m_verification) {
        // As at the gate: without any verification service nothing opens.
        qCWarning(lcUi) << "No verification service; no secret leaves the app";
        answer.error = m_texts.verificationUnavailable();
        co_return answer;
    }
    QPointer<ExportControllerBase> self(this);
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
    // The prompt can stay open for long, so both the object and the caller's interest are checked
    // again before the reply is used.
    const auto reply = co_await service.verifyUser(request);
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

} // namespace kestrim

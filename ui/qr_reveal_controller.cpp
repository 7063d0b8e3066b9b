/*
 * Takes one entry from the request to a code on screen. An accepted request clears the previous
 * one through hideQr() and waits in Confirming; confirmQr() starts a coroutine that awaits the
 * verification and ends in Shown, or back in Confirming with or without an error. The QR
 * properties share the signal that setQrState() emits, so the other members are set before it is
 * called.
 */
#include "ui/qr_reveal_controller.h"

#include "l10n/app_localizations.h"
#include "transfer/otpauth.h"
#include "ui/entry_dialog.h"
#include "ui/ui_log.h"
#include "ui/vault_session.h"

#include <QGuiApplication>
#include <algorithm>

namespace kestrim {

namespace {

// The entry's name as the cards show it: the name, or the domain without one.
QString displayName(const TokenEntry& entry) {
    const auto name = QString::fromStdString(memberText(entry, member::name));
    return name.isEmpty() ? QString::fromStdString(memberText(entry, member::issuer)) : name;
}

} // namespace

QrRevealController::QrRevealController(const AppLocalizations& texts,
                                       UserVerification* verification, QObject* parent)
    : ExportControllerBase(texts, verification, parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &QrRevealController::onApplicationStateChanged);
}

QrRevealController::~QrRevealController() {
    wipe(m_qrLink);
}

void QrRevealController::setEntryDialog(EntryDialog* dialog) {
    if (m_entryDialog == dialog)
        return;
    m_entryDialog = dialog;
    emit entryDialogChanged();
}

void QrRevealController::requestQr(int index) {
    if (!vault() || index < 0 || std::size_t(index) >= vault()->vault().size())
        return;
    requestQrFor(vault()->vault().at(std::size_t(index)));
}

void QrRevealController::requestQrForEditedEntry() {
    if (!vault() || !m_entryDialog)
        return;
    const auto& original = m_entryDialog->original();
    if (!original)
        return;
    // The stored entry, wherever it is now; nothing when it is gone.
    const auto& entries = vault()->vault().entries();
    const auto found = std::find(entries.begin(), entries.end(), *original);
    if (found == entries.end())
        return;
    requestQrFor(*found);
}

void QrRevealController::requestQrFor(const TokenEntry& entry) {
    // `entry` must not refer to m_qrEntry, which hideQr() empties before `entry` is read.
    hideQr();
    m_qrError.clear();
    // Tried before asking, so that nobody is verified for an entry that gives no link. The result
    // is not kept: the link is built again after the verification.
    if (!transfer::buildOtpauthUri(entry)) {
        showMessage(m_texts.qrNotPossible());
        return;
    }
    // A copy, because the link is built after a suspension, when a reference into the vault might
    // no longer hold.
    m_qrEntry = entry;
    m_qrAccount = displayName(entry);
    ++m_qrRequest;
    setQrState(QrState::Confirming);
    emit qrDialogRequested();
}

void QrRevealController::confirmQr() {
    // A second press finds the state already at Verifying and starts no second verification.
    if (m_qrState != QrState::Confirming)
        return;
    // The returned task may be dropped: a QCoro task starts at once and runs on without it.
    verifyAndShowQr();
}

QCoro::Task<> QrRevealController::verifyAndShowQr() {
    // The controller can be destroyed while the coroutine is suspended; after the co_await no
    // member may be touched until `self` has been tested.
    QPointer<QrRevealController> self(this);
    // On a new controller the first request leaves the counter at 2 (hideQr() and the request each
    // add one) and confirming makes it 3. Closing the dialog during the verification makes it 4,
    // so `wanted` turns false for request 3.
    const quint64 request = ++m_qrRequest;
    m_qrError.clear();
    setQrState(QrState::Verifying);
    // Named, not temporaries: GCC 12 destroys temporaries of a co_await expression twice.
    const QString reason = m_texts.showQrReason();
    const std::function<bool()> wanted = [self, this, request] {
        return self && m_qrRequest == request && m_qrState == QrState::Verifying;
    };
    const Verification answer = co_await verifyUser(reason, wanted);
    if (!self || answer.outcome == Verification::Dropped)
        co_return;
    switch (answer.outcome) {
    case Verification::Verified:
    case Verification::NobodyToVerify: {
        const auto link = transfer::buildOtpauthUri(m_qrEntry);
        if (!link) {
            m_qrError = m_texts.qrNotPossible();
            setQrState(QrState::Confirming);
            break;
        }
        m_qrLink = QString::fromStdString(*link);
        // Where there is nobody to verify the code is shown all the same, and this flag lets QML
        // say so.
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
    case Verification::Dropped:
        break;
    }
}

void QrRevealController::hideQr() {
    ++m_qrRequest;
    wipe(m_qrLink);
    m_qrEntry = TokenEntry();
    m_qrUnverified = false;
    setQrState(QrState::Hidden);
}

// Any state but active counts, so a window that merely loses the focus hides the code too.
void QrRevealController::onApplicationStateChanged(Qt::ApplicationState state) {
    // While verifying, the service's own prompt takes the focus: only a shown code is hidden.
    if (state != Qt::ApplicationActive && m_qrState == QrState::Shown) {
        qCInfo(lcUi) << "The application went inactive; the QR code is hidden";
        hideQr();
    }
}

void QrRevealController::setQrState(QrState state) {
    // Emits even when the state stays the same, since the account, the link or the error may have
    // changed with it.
    m_qrState = state;
    emit qrChanged();
}

} // namespace kestrim

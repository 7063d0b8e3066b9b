#pragma once

#include "core/token_entry.h"
#include "ui/entry_dialog.h"
#include "ui/export_controller_base.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

namespace kestrim {

// One account shown as a QR code: requested for one entry, confirmed by the user, then the user
// is verified the way the unlock gate does it (no prompt where the device offers no
// verification). The link is held only while shown, and hidden again as soon as the application
// stops being active.
class QrRevealController : public kestrim::ExportControllerBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the ScreenFactory")
    // The entry dialog whose entry requestQrForEditedEntry() shows.
    Q_PROPERTY(kestrim::EntryDialog* entryDialog READ entryDialog WRITE setEntryDialog NOTIFY
                   entryDialogChanged)
    Q_PROPERTY(QrState qrState READ qrState NOTIFY qrChanged)
    Q_PROPERTY(QString qrAccount READ qrAccount NOTIFY qrChanged)
    Q_PROPERTY(QString qrLink READ qrLink NOTIFY qrChanged)
    Q_PROPERTY(QString qrError READ qrError NOTIFY qrChanged)
    Q_PROPERTY(bool qrShownUnverified READ qrShownUnverified NOTIFY qrChanged)

public:
    enum class QrState {
        Hidden,     // nothing asked, or the flow ended
        Confirming, // the user is asked whether to show the code
        Verifying,  // the verification service is asking the user
        Shown,      // the code is on screen
    };
    Q_ENUM(QrState)

    // `verification` may be null: a QR code is then never shown, as the gate never opens.
    QrRevealController(const AppLocalizations& texts, UserVerification* verification,
                       QObject* parent = nullptr);
    ~QrRevealController() override;

    EntryDialog* entryDialog() const { return m_entryDialog; }
    void setEntryDialog(EntryDialog* dialog);

    QrState qrState() const { return m_qrState; }
    QString qrAccount() const { return m_qrAccount; }
    QString qrLink() const { return m_qrState == QrState::Shown ? m_qrLink : QString(); }
    QString qrError() const { return m_qrError; }
    bool qrShownUnverified() const { return m_qrUnverified; }

    // Asks to show the entry at `index` of the vault as a QR code.
    Q_INVOKABLE void requestQr(int index);
    // Asks to show the entry the entry dialog is editing, as it is stored.
    Q_INVOKABLE void requestQrForEditedEntry();
    void requestQrFor(const TokenEntry& entry);
    // The user confirmed: verify, then show.
    Q_INVOKABLE void confirmQr();
    QCoro::Task<> verifyAndShowQr();
    // Any close of the QR dialog, and the application going inactive while it shows.
    Q_INVOKABLE void hideQr();

signals:
    void entryDialogChanged();
    void qrChanged();
    // The QR dialog should open (requestQr found an entry).
    void qrDialogRequested();

private:
    void setQrState(QrState state);
    void onApplicationStateChanged(Qt::ApplicationState state);

    QPointer<EntryDialog> m_entryDialog;
    QrState m_qrState = QrState::Hidden;
    TokenEntry m_qrEntry;
    QString m_qrAccount;
    QString m_qrLink;
    QString m_qrError;
    bool m_qrUnverified = false;
    // Each request counts up, so that a verification answering late for an earlier request
    // shows nothing.
    quint64 m_qrRequest = 0;
};

} // namespace kestrim

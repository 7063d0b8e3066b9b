#pragma once

#include "core/token_entry.h"
#include "core/vault.h"
#include "transfer/backup.h"
#include "ui/home_screen.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrim {

class AppLocalizations;
class UserVerification;

// Taking accounts out of the app: the encrypted backup file, the plain export of otpauth links
// and one account shown as a QR code. The vault comes from the home screen it is given; results
// the user should see afterwards go to that screen's messages.
//
// Every secret leaves the app only after the user is verified the way the unlock gate does it
// (no prompt where the device offers no verification: the user is told, and it goes on).
// - Backup: a password typed twice (not empty, at least kMinimumPasswordLength characters, both
//   the same), the verification (confirmBackup), then a file, written atomically; a failure
//   leaves any earlier file as it was and keeps the dialog open with the reason.
// - Plain export: refused unless the user has confirmed the warning for this very export and
//   been verified (confirmPlainExport); every write or cancel uses the confirmation up.
// - QR code: requested for one entry, confirmed by the user, then the user is verified the way
//   the unlock gate does it (no prompt where the device offers no verification). The link is
//   held only while shown, and hidden again as soon as the application stops being active.
class ExportController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrim::HomeScreen* home READ home WRITE setHome NOTIFY homeChanged)

    Q_PROPERTY(QString backupPassword READ backupPassword WRITE setBackupPassword NOTIFY
                   backupFieldsEdited)
    Q_PROPERTY(QString backupConfirmation READ backupConfirmation WRITE setBackupConfirmation NOTIFY
                   backupFieldsEdited)
    Q_PROPERTY(QString backupError READ backupError NOTIFY backupErrorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The verification asked before a backup or plain export is under way.
    Q_PROPERTY(bool verifying READ verifying NOTIFY verifyingChanged)
    Q_PROPERTY(QString backupFileName READ backupFileName NOTIFY dateChanged)

    Q_PROPERTY(bool plainExportConfirmed READ plainExportConfirmed NOTIFY plainExportChanged)
    Q_PROPERTY(QString plainExportError READ plainExportError NOTIFY plainExportChanged)
    Q_PROPERTY(QString linksFileName READ linksFileName NOTIFY dateChanged)
    Q_PROPERTY(QUrl defaultFolder READ defaultFolder CONSTANT)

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

    static constexpr int kMinimumPasswordLength = 8;

    // Created from QML: takes the catalogue and the verification service from Services.
    explicit ExportController(QObject* parent = nullptr);
    // `verification` may be null: a QR code is then never shown, as the gate never opens.
    ExportController(const AppLocalizations& texts, UserVerification* verification,
                     QObject* parent = nullptr);
    ~ExportController() override;

    HomeScreen* home() const { return m_home; }
    void setHome(HomeScreen* home);

    // Argon2id cost of new backups (tests make it cheap; the app keeps the default).
    void setBackupKdf(const transfer::BackupKdfParameters& kdf) { m_kdf = kdf; }
    // The day in the default file names; today unless set.
    void setDate(QDate date);

    QString backupPassword() const { return m_backupPassword; }
    void setBackupPassword(const QString& password);
    QString backupConfirmation() const { return m_backupConfirmation; }
    void setBackupConfirmation(const QString& confirmation);
    QString backupError() const { return m_backupError; }
    bool busy() const { return m_busy; }
    bool verifying() const { return m_verifying; }
    QString backupFileName() const;
    QString linksFileName() const;
    QUrl defaultFolder() const;

    bool plainExportConfirmed() const { return m_plainExportConfirmed; }
    QString plainExportError() const { return m_plainExportError; }

    QrState qrState() const { return m_qrState; }
    QString qrAccount() const { return m_qrAccount; }
    QString qrLink() const { return m_qrState == QrState::Shown ? m_qrLink : QString(); }
    QString qrError() const { return m_qrError; }
    bool qrShownUnverified() const { return m_qrUnverified; }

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

    // The warning dialog opens: nothing confirmed yet.
    Q_INVOKABLE void beginPlainExport();
    // The user has read the warning and wants the unprotected file: verifies the user, then
    // plainExportVerified() once the file may be chosen.
    Q_INVOKABLE void confirmPlainExport();
    Q_INVOKABLE void cancelPlainExport();
    // Writes one link per account to `file`, only when confirmed; uses the confirmation up.
    Q_INVOKABLE bool writePlainExport(const QUrl& file);
    bool savePlainExport(const QString& path);

    // Asks to show the entry at `index` of the vault as a QR code.
    Q_INVOKABLE void requestQr(int index);
    // Asks to show the entry the home screen's entry dialog is editing, as it is stored.
    Q_INVOKABLE void requestQrForEditedEntry();
    void requestQrFor(const TokenEntry& entry);
    // The user confirmed: verify, then show.
    Q_INVOKABLE void confirmQr();
    QCoro::Task<> verifyAndShowQr();
    // Any close of the QR dialog, and the application going inactive while it shows.
    Q_INVOKABLE void hideQr();

signals:
    void homeChanged();
    void backupFieldsEdited();
    void backupErrorChanged();
    void busyChanged();
    void verifyingChanged();
    void backupVerified();
    void plainExportVerified();
    void dateChanged();
    // Once per writeBackup: the file is complete (true), or nothing changed (false).
    void backupFinished(bool ok);
    void plainExportChanged();
    void plainExportFinished(bool ok);
    void qrChanged();
    // The QR dialog should open (requestQr found an entry).
    void qrDialogRequested();

private:
    // How asking the user went.
    struct Verification {
        enum Outcome {
            Verified,
            NobodyToVerify, // the device verifies nobody, or can show no prompt: go on
            Cancelled,
            Failed, // `error` says why
            Dropped // nobody waits for the answer any more
        } outcome = Failed;
        QString error;
    };
    QCoro::Task<Verification> verifyUser(QString reason, std::function<bool()> wanted);
    // Before the file dialog of a backup or a plain export: asks the user, then says
    // backupVerified or plainExportVerified, or why not.
    enum class FileExport { Backup, Links };
    QCoro::Task<> verifyBeforeFile(FileExport kind);
    void setVerifying(bool verifying);
    void setBackupError(const QString& text);
    void setBusy(bool busy);
    void setQrState(QrState state);
    void showMessage(const QString& text);
    void onApplicationStateChanged(Qt::ApplicationState state);

    const AppLocalizations& m_texts;
    UserVerification* m_verification;
    QPointer<HomeScreen> m_home;
    transfer::BackupKdfParameters m_kdf;
    std::optional<QDate> m_date;

    QString m_backupPassword;
    QString m_backupConfirmation;
    QString m_backupError;
    bool m_busy = false;
    bool m_verifying = false;
    bool m_backupVerified = false;
    // Each backup or plain export asked for counts up, so that a late answer for an earlier one
    // does nothing.
    quint64 m_exportRequest = 0;

    bool m_plainExportConfirmed = false;
    QString m_plainExportError;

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

#pragma once

#include "ui/message_queue.h"
#include "ui/vault_session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <qcoro/qcorotask.h>
#include <string>

namespace kestrim {

class AppLocalizations;
class UserVerification;

// What the three ways of taking accounts out of the app share (the backup file, the plain export
// of links, one account as a QR code): the vault they read, the messages they leave for the
// user afterwards, and the rule that every secret leaves only after the user is verified the way
// the unlock gate does it (no prompt where the device offers no verification: the user is told,
// and it goes on; without any verification service nothing leaves). Derived classes name it
// qualified (kestrim::ExportControllerBase): QML's type registration, and so qmllint, matches a
// base class by its full name.
class ExportControllerBase : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(kestrim::VaultSession* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(
        kestrim::MessageQueue* messages READ messages WRITE setMessages NOTIFY messagesChanged)
    Q_PROPERTY(QUrl defaultFolder READ defaultFolder CONSTANT)
    // The verification asked before a file is chosen (backup, plain export) is under way.
    Q_PROPERTY(bool verifying READ verifying NOTIFY verifyingChanged)

public:
    ~ExportControllerBase() override;

    VaultSession* vault() const { return m_vault; }
    void setVault(VaultSession* vault);
    MessageQueue* messages() const { return m_messages; }
    void setMessages(MessageQueue* messages);
    QUrl defaultFolder() const;
    bool verifying() const { return m_verifying; }

signals:
    void vaultChanged();
    void messagesChanged();
    void verifyingChanged();

protected:
    // `verification` may be null: nothing is then ever verified, as the gate never opens.
    ExportControllerBase(const AppLocalizations& texts, UserVerification* verification,
                         QObject* parent);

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
    // Asks the user, giving `reason`; Dropped as soon as `wanted` says the caller moved on.
    QCoro::Task<Verification> verifyUser(QString reason, std::function<bool()> wanted);
    void showMessage(const QString& text);
    // Before the file dialog of a backup or a plain export: asks the user, then `verified` (the
    // file may be chosen; the user is told when nobody could be verified) or `failed` with the
    // reason. Nothing when the user cancels, or when dropFileVerification() came first.
    QCoro::Task<> verifyBeforeFile(std::function<void()> verified,
                                   std::function<void(const QString&)> failed);
    void dropFileVerification();

    // A local file from the save dialog; empty for anything else.
    static QString localPath(const QUrl& file);
    static std::filesystem::path fileSystemPath(const QString& path);
    // Overwrites a secret's characters before the string lets go of them (best effort: copies
    // made by the toolkit on the way are out of reach).
    static void wipe(QString& text);
    static void wipe(std::string& text);

    const AppLocalizations& m_texts;

private:
    void setVerifying(bool verifying);

    UserVerification* m_verification;
    QPointer<VaultSession> m_vault;
    bool m_verifying = false;
    // Each verification before a file counts up, so that a late answer for an earlier one does
    // nothing.
    quint64 m_fileRequest = 0;
    QPointer<MessageQueue> m_messages;
};

} // namespace kestrim

#pragma once

#include "transfer/import.h"
#include "ui/import_preview_model.h"
#include "ui/user_folders.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <string>
#include <vector>

class QMimeData;

namespace kestrim {

class AppLocalizations;
class EntryDialog;
class MessageQueue;
class VaultSession;
class ScreenCapture;

// Brings accounts into the vault from a file (other apps' exports, the app's own backup, a text
// of links, a picture with QR codes), from the clipboard, from a drop, from the screen and from
// links handed to the app. A single account link opens the entry dialog filled in, for the user
// to check and save; everything else goes to the preview, where nothing is added until the user
// confirms the checked accounts. Reading, decrypting and decoding run off the user-interface
// thread; a result that arrives after the user cancelled is dropped.
class ImportController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the ScreenFactory")
    // Where accounts go, where a single account link opens, and where what went wrong (and how
    // many accounts were added) is said: the home screen's.
    Q_PROPERTY(kestrim::VaultSession* vault READ vault WRITE setVault NOTIFY partsChanged)
    Q_PROPERTY(
        kestrim::EntryDialog* entryDialog READ entryDialog WRITE setEntryDialog NOTIFY partsChanged)
    Q_PROPERTY(kestrim::MessageQueue* messages READ messages WRITE setMessages NOTIFY partsChanged)
    // Links from outside are opened only while the home screen is in use: not behind the lock.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    // Where the file dialog starts.
    Q_PROPERTY(QUrl defaultFolder READ defaultFolder CONSTANT)
    Q_PROPERTY(bool open READ isOpen NOTIFY stageChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY stageChanged)
    Q_PROPERTY(kestrim::ImportPreviewModel* accounts READ accounts CONSTANT)
    // One {label, reason} map per account that cannot be imported.
    Q_PROPERTY(QVariantList skipped READ skipped NOTIFY previewChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY previewChanged)
    // Where the accounts come from: the file's name, empty for other sources.
    Q_PROPERTY(QString sourceName READ sourceName NOTIFY previewChanged)
    // Said in the dialog itself (a wrong password); other problems go to the home screen's
    // messages.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    enum class Stage {
        Closed,
        Working,  // reading, decrypting, decoding, scanning or saving
        Password, // an encrypted file waits for its password
        Preview,  // the accounts found wait for the user's choice
    };
    Q_ENUM(Stage)

    // Nothing is imported until the vault, the entry dialog and the messages are set.
    explicit ImportController(const AppLocalizations& texts, QObject* parent = nullptr);
    ImportController(VaultSession& vault, EntryDialog& entryDialog, MessageQueue& messages,
                     const AppLocalizations& texts, QObject* parent = nullptr);
    ~ImportController() override;

    VaultSession* vault() const { return m_vault; }
    void setVault(VaultSession* vault);
    EntryDialog* entryDialog() const { return m_entryDialog; }
    void setEntryDialog(EntryDialog* dialog);
    MessageQueue* messages() const { return m_messages; }
    void setMessages(MessageQueue* messages);
    bool active() const { return m_active; }
    void setActive(bool active);

    Stage stage() const { return m_stage; }
    static QUrl defaultFolder() { return documentsFolder(); }
    bool isOpen() const { return m_stage != Stage::Closed; }
    bool scanning() const { return m_stage == Stage::Working && m_scanning; }
    ImportPreviewModel* accounts() { return &m_accounts; }
    QVariantList skipped() const { return m_skipped; }
    QString summary() const;
    QString sourceName() const { return m_sourceName; }
    QString problem() const { return m_problem; }
    ScreenCapture& screenCapture() { return *m_capture; }

    // A file chosen in the file dialog or dropped (a local file: URL or a path).
    Q_INVOKABLE void importFile(const QUrl& file);
    void importFilePath(const QString& path);
    // The password for the encrypted file that waits for it.
    Q_INVOKABLE void submitPassword(const QString& password);
    // Text given to the app (pasted, dropped, or links from outside): its account links.
    Q_INVOKABLE void importText(const QString& text);
    void importLinks(const QStringList& links);
    // A picture (from the clipboard, say): the account links of its QR codes.
    void importPicture(const QImage& picture);
    // The clipboard's account links, its picture, or a file copied in the file manager.
    Q_INVOKABLE void pasteFromClipboard();
    void importMimeData(const QMimeData& data);
    // A drop on the window: the first local file, else the dropped text.
    Q_INVOKABLE void importDropped(const QList<QUrl>& urls, const QString& text);
    // "Scan the screen": the account links of every QR code on the desktop.
    Q_INVOKABLE void scanScreen();
    // Adds the checked accounts to the vault, saves, and says how many were added.
    Q_INVOKABLE void confirm();
    // Closes the dialog; nothing is added.
    Q_INVOKABLE void cancel();

signals:
    void partsChanged();
    void activeChanged();
    void stageChanged();
    void previewChanged();
    void problemChanged();
    // After confirm(): the accounts are in the vault and saved (`added` of them), or not
    // (`added` 0, the vault unchanged or its save failed; the home screen said why).
    void confirmed(int added);

public:
    // Where an import's accounts come from, and what the work off the user-interface thread
    // hands back (defined with the controller's code).
    enum class Source { File, Links, Pictures };
    struct Outcome;

private:
    void takeIncomingLinks();
    void scheduleTakingLinks();
    void start(bool scanning = false);
    void decodePictures(const QList<QImage>& pictures);
    // Runs `work` off the user-interface thread and hands its outcome to finishWork().
    void runWork(std::function<Outcome()> work);
    void finishWork(Outcome outcome);
    void showPreview(const transfer::ImportResult& result);
    void fail(const QString& message);
    void showMessage(const QString& message);
    void setStage(Stage stage);
    void setProblem(const QString& problem);
    void close();
    QString statusText(transfer::ImportStatus status, Source source) const;
    QString skipText(transfer::SkipReason reason) const;
    bool routeSingleLink(const Outcome& outcome);

    QPointer<VaultSession> m_vault;
    QPointer<EntryDialog> m_entryDialog;
    QPointer<MessageQueue> m_messages;
    const AppLocalizations& m_texts;
    ScreenCapture* m_capture = nullptr;
    bool m_active = true;
    Stage m_stage = Stage::Closed;
    bool m_scanning = false;
    // Bumped whenever the user starts or ends an import: late results of older work are dropped.
    quint64 m_generation = 0;
    ImportPreviewModel m_accounts;
    QVariantList m_skipped;
    QString m_sourceName;
    QString m_problem;
    // An encrypted file's bytes, kept only while its password is asked for.
    std::string m_pendingBytes;
};

} // namespace kestrim

/*
 * Runs one account import at a time, from a file, text, links, a picture or a screen capture,
 * through the stages Working, Password, Preview and Closed. An entry point calls start(), which
 * opens a new generation, and the reading yields an Outcome stamped with it; slow reading goes
 * through runWork, links are parsed on the spot. finishWork drops an outcome whose stamp is stale
 * and otherwise asks for a password, shows the preview, hands a single link to the entry dialog or
 * fails. confirm() then adds the checked accounts to the vault. Both start() and close() raise the
 * generation, so starting or closing is enough to disown work still running.
 */
#include "ui/import_controller.h"

#include "cloud/off_thread.h"
#include "l10n/app_localizations.h"
#include "platform/screen_capture.h"
#include "transfer/migration.h"
#include "transfer/otpauth.h"
#include "transfer/qr.h"
#include "ui/entry_dialog.h"
#include "ui/incoming_links.h"
#include "ui/message_queue.h"
#include "ui/picture_codes.h"
#include "ui/ui_log.h"
#include "ui/vault_session.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <memory>

namespace kestrim {

namespace {

// Trimming also removes the carriage return of Windows line ends, so "a\r\n\r\n b" gives "a" and
// "b": the middle line is not empty after the split, only after trimming.
std::vector<std::string> linesOf(const QString& text) {
    std::vector<std::string> lines;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.push_back(trimmed.toStdString());
    }
    return lines;
}

// One link among other lines is enough; importText then passes every line to readLinks, not just
// the links.
bool holdsLink(const std::vector<std::string>& texts) {
    return std::any_of(texts.cbegin(), texts.cend(), [](const std::string& text) {
        return transfer::isOtpauthLink(text) || transfer::isMigrationLink(text);
    });
}

} // namespace

// What a piece of work hands back to finishWork. It is filled without touching the controller, so
// it carries its own generation and everything the next stage needs.
struct ImportController::Outcome {
    quint64 generation = 0;
    Source source = Source::File;
    transfer::ImportResult result;
    // An encrypted file's bytes, for the password that is asked for next.
    std::string bytes;
    // The texts the accounts came from (links, QR codes), for a single link's own way.
    std::vector<std::string> texts;
    // Pictures in which no QR code was found at all.
    bool noQrCode = false;
};

namespace {

// What a file, or text that may be a whole export, holds.
void readInto(ImportController::Outcome& outcome, const std::string& bytes,
              const std::string& password) {
    // The picture decoder is passed in as a function, so the transfer code can meet a picture
    // among the bytes and get its QR texts back.
    transfer::BytesRead read = transfer::readImportBytes(bytes, password, qrTextsInPictureFile);
    outcome.result = std::move(read.result);
    // A picture file counts as Pictures from here on, not as File. That lets a picked screenshot
    // with one account code open the entry dialog, which routeSingleLink refuses for File.
    if (read.picture) {
        outcome.source = ImportController::Source::Pictures;
        outcome.texts = std::move(read.qrTexts);
        outcome.noQrCode = read.noQrCode;
        return;
    }
    const auto status = outcome.result.status;
    // The bytes are kept only when a password will be asked for, so that the next try decrypts the
    // same content without reading the file again. A wrong password keeps them too, for another
    // attempt.
    if (status == transfer::ImportStatus::PasswordRequired ||
        status == transfer::ImportStatus::WrongPassword)
        outcome.bytes = bytes;
}

// Called only for a status other than Ok; whatever is neither missing nor too large is reported as
// a failed read.
transfer::ImportStatus statusOf(transfer::FileStatus status) {
    switch (status) {
    case transfer::FileStatus::NotFound:
        return transfer::ImportStatus::NotFound;
    case transfer::FileStatus::TooLarge:
        return transfer::ImportStatus::TooLarge;
    default:
        return transfer::ImportStatus::ReadFailed;
    }
}

} // namespace

ImportController::ImportController(VaultSession& vault, EntryDialog& entryDialog,
                                   MessageQueue& messages, const AppLocalizations& texts,
                                   QObject* parent)
    : ImportController(texts, parent) {
    // Each setter queues a look for waiting links. The queued calls run after construction has
    // finished, when the three parts are set.
    setVault(&vault);
    setEntryDialog(&entryDialog);
    setMessages(&messages);
}

ImportController::ImportController(const AppLocalizations& texts, QObject* parent)
    : QObject(parent)
    , m_texts(texts)
    , m_capture(new ScreenCapture(this)) {
    connect(m_capture, &ScreenCapture::finished, this,
            [this](const QList<QImage>& pictures, const QString&) {
                // The capture answers by signal and may do so after the user cancelled or began
                // another kind of import; both leave m_scanning false.
                if (m_stage != Stage::Working || !m_scanning)
                    return; // cancelled meanwhile
                if (pictures.isEmpty()) {
                    fail(m_texts.screenCaptureFailed());
                    return;
                }
                decodePictures(pictures);
            });
    connect(&IncomingLinks::instance(), &IncomingLinks::arrived, this,
            &ImportController::takeIncomingLinks);
}

ImportController::~ImportController() = default;

void ImportController::setVault(VaultSession* vault) {
    if (m_vault == vault)
        return;
    m_vault = vault;
    emit partsChanged();
    scheduleTakingLinks();
}

void ImportController::setEntryDialog(EntryDialog* dialog) {
    if (m_entryDialog == dialog)
        return;
    // Without this, the former dialog would go on sending its pasted links here.
    if (m_entryDialog)
        disconnect(m_entryDialog, nullptr, this, nullptr);
    m_entryDialog = dialog;
    if (m_entryDialog) {
        // A transfer link pasted into the entry dialog's secret field comes here instead.
        connect(m_entryDialog, &EntryDialog::transferLinkPasted, this,
                [this](const QString& link) { importLinks({link}); });
        // The dialog knows only the reason; the wording comes from skipText, so a refused link
        // reads the same here as in the preview's skipped list.
        connect(m_entryDialog, &EntryDialog::linkRefused, this,
                [this](transfer::SkipReason reason) {
                    m_entryDialog->setSecretProblem(skipText(reason));
                });
    }
    emit partsChanged();
    scheduleTakingLinks();
}

void ImportController::setMessages(MessageQueue* messages) {
    if (m_messages == messages)
        return;
    m_messages = messages;
    emit partsChanged();
}

void ImportController::setActive(bool active) {
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    scheduleTakingLinks();
}

void ImportController::scheduleTakingLinks() {
    // Not while the screen that set this up is still being made (the controller is made with
    // it, and made active as it is created): opening a link then would ask for dialogs that do not
    // exist yet.
    QMetaObject::invokeMethod(this, &ImportController::takeIncomingLinks, Qt::QueuedConnection);
}

void ImportController::takeIncomingLinks() {
    // Links wait while the home screen is not there or locked, or another import is open.
    if (!m_vault || !m_entryDialog || !m_active || isOpen() || IncomingLinks::instance().isEmpty())
        return;
    // Links that piled up are read together as one import, with one preview.
    importLinks(IncomingLinks::instance().take());
}

QString ImportController::summary() const {
    return m_accounts.rowCount() > 0 ? m_texts.accountsFound(m_accounts.rowCount()) : QString();
}

void ImportController::importFile(const QUrl& file) {
    importFilePath(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

void ImportController::importFilePath(const QString& path) {
    start();
    m_sourceName = QFileInfo(path).fileName();
    // Going through UTF-16 lets the standard library convert to the platform's own path encoding,
    // so names with non-ASCII letters survive.
    const std::filesystem::path file = path.toStdU16String();
    // The work captures copies and never the controller, which may be gone or busy with a newer
    // import before the work ends.
    runWork([file, generation = m_generation] {
        Outcome outcome;
        outcome.generation = generation;
        // The size is checked before anything is read.
        transfer::FileRead read = transfer::readFileLimited(file);
        if (read.status != transfer::FileStatus::Ok) {
            outcome.result.status = statusOf(read.status);
            return outcome;
        }
        // The first try has no password; if the content turns out to need one, finishWork moves to
        // the Password stage.
        readInto(outcome, read.bytes, {});
        return outcome;
    });
}

void ImportController::submitPassword(const QString& password) {
    if (m_stage != Stage::Password)
        return;
    // A new generation without start(), which would clear m_pendingBytes, the very bytes to be
    // decrypted now.
    ++m_generation;
    setStage(Stage::Working);
    runWork([bytes = m_pendingBytes, password = password.toStdString(), generation = m_generation] {
        Outcome outcome;
        outcome.generation = generation;
        readInto(outcome, bytes, password);
        return outcome;
    });
}

void ImportController::importText(const QString& text) {
    const std::vector<std::string> lines = linesOf(text);
    if (holdsLink(lines)) {
        QStringList links;
        for (const std::string& line : lines)
            links.append(QString::fromStdString(line));
        importLinks(links);
        return;
    }
    // Perhaps a whole export, copied as text.
    start();
    // The text goes in as it was, not as the trimmed lines, since a whole export has to be read as
    // one document.
    runWork([bytes = text.toStdString(), generation = m_generation] {
        Outcome outcome;
        outcome.generation = generation;
        // Text that is not recognized is then reported as nothing to import, not as an unknown
        // file.
        outcome.source = Source::Links;
        readInto(outcome, bytes, {});
        return outcome;
    });
}

// Runs to the end within the call. start() is still needed: finishWork accepts an outcome only in
// the Working stage and with the current generation.
void ImportController::importLinks(const QStringList& links) {
    start();
    Outcome outcome;
    outcome.generation = m_generation;
    outcome.source = Source::Links;
    for (const QString& link : links)
        outcome.texts.push_back(link.trimmed().toStdString());
    outcome.result = transfer::readLinks(outcome.texts);
    // (Links are parsed at once: they are short, and a transfer link is a few kilobytes.)
    finishWork(std::move(outcome));
}

void ImportController::importPicture(const QImage& picture) {
    start();
    decodePictures({picture});
}

void ImportController::pasteFromClipboard() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) {
        fail(m_texts.clipboardHasNothing());
        return;
    }
    importMimeData(*data);
}

// The order decides when several forms are offered at once: a local file, text holding a link, a
// picture, then other text. A copied picture with a plain caption is therefore scanned for codes,
// while the same picture with an account link as its text is imported from the link. Only the
// first local file is taken.
void ImportController::importMimeData(const QMimeData& data) {
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) {
            importFilePath(url.toLocalFile());
            return;
        }
    }
    if (data.hasText() && holdsLink(linesOf(data.text()))) {
        importText(data.text());
        return;
    }
    if (data.hasImage()) {
        importPicture(qvariant_cast<QImage>(data.imageData()));
        return;
    }
    if (data.hasText() && !data.text().trimmed().isEmpty()) {
        importText(data.text());
        return;
    }
    fail(m_texts.clipboardHasNothing());
}

void ImportController::importDropped(const QList<QUrl>& urls, const QString& text) {
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            importFilePath(url.toLocalFile());
            return;
        }
    }
    // Web addresses are not fetched: only what the drop carries is read.
    if (!text.trimmed().isEmpty())
        importText(text);
    else
        fail(m_texts.nothingToImport());
}

void ImportController::scanScreen() {
    // The stage and m_scanning are set before the capture begins, because the handler of its
    // finished signal ignores pictures that arrive without them.
    start(true);
    m_capture->capture();
}

// The codes of all pictures go into one list and are read together, so accounts spread over
// several screens end up in one preview.
void ImportController::decodePictures(const QList<QImage>& pictures) {
    runWork([pictures, generation = m_generation] {
        Outcome outcome;
        outcome.generation = generation;
        outcome.source = Source::Pictures;
        for (const QImage& picture : pictures) {
            for (std::string& text : qrTextsInPicture(picture))
                outcome.texts.push_back(std::move(text));
        }
        outcome.noQrCode = outcome.texts.empty();
        if (!outcome.texts.empty())
            outcome.result = transfer::readLinks(outcome.texts);
        return outcome;
    });
}

// The task returned by the lambda is dropped on purpose: a QCoro task starts at once and runs on
// without an owner. The controller may be destroyed during the wait, hence the QPointer that is
// checked before finishWork.
void ImportController::runWork(std::function<Outcome()> work) {
    // (A lambda coroutine must not capture: the task holds what it needs through its arguments.)
    [](QPointer<ImportController> self, std::function<Outcome()> work) -> QCoro::Task<> {
        // (Named, not a temporary: GCC 12 destroys temporaries of a co_await expression twice.)
        QCoro::Task<Outcome> running = offThread(std::move(work));
        Outcome outcome = co_await std::move(running);
        if (self)
            self->finishWork(std::move(outcome));
    }(this, std::move(work));
}

void ImportController::finishWork(Outcome outcome) {
    // For example, a file import starts as generation 5 and the user cancels, which makes it 6;
    // the outcome stamped 5 arrives later and is ignored.
    if (outcome.generation != m_generation || m_stage != Stage::Working)
        return; // cancelled, or another import started meanwhile
    using transfer::ImportStatus;
    switch (outcome.result.status) {
    case ImportStatus::Ok:
        if (!routeSingleLink(outcome))
            showPreview(outcome.result);
        return;
    case ImportStatus::PasswordRequired:
        m_pendingBytes = std::move(outcome.bytes);
        // The problem is set before the stage, so whoever reacts to stageChanged already finds the
        // right text, here none.
        setProblem({});
        setStage(Stage::Password);
        return;
    case ImportStatus::WrongPassword:
        m_pendingBytes = std::move(outcome.bytes);
        setProblem(m_texts.wrongImportPassword());
        setStage(Stage::Password);
        return;
    default:
        // A picture without any code gets its own message, whatever the status says.
        fail(outcome.noQrCode ? m_texts.noQrCodeFound()
                              : statusText(outcome.result.status, outcome.source));
        return;
    }
}

// Returns true when the outcome has been dealt with, which includes a refused link; finishWork
// then must not show a preview.
bool ImportController::routeSingleLink(const Outcome& outcome) {
    // One account link (not a transfer link) and nothing else to import: the entry dialog, filled
    // in, where the user checks the account and saves it.
    if (outcome.source == Source::File || !m_entryDialog)
        return false;
    int links = 0;
    for (const std::string& text : outcome.texts) {
        if (transfer::isMigrationLink(text))
            return false;
        if (transfer::isOtpauthLink(text))
            ++links;
    }
    const transfer::ImportPreview& preview = outcome.result.preview;
    // Skipped items count as well: one good account plus one skipped line makes 2, and the preview
    // is shown so that the user sees what was left out.
    if (links != 1 || preview.entries.size() + preview.skipped.size() != 1)
        return false;
    if (preview.entries.empty()) {
        // The only link was refused, so its reason is shown as a message instead of a preview with
        // nothing to choose.
        fail(skipText(preview.skipped.front().reason));
        return true;
    }
    const TokenEntry entry = preview.entries.front();
    // The import is closed before the dialog opens. The look for waiting links that close() queues
    // runs only after control is back in the event loop.
    close();
    m_entryDialog->showFilledFrom(entry);
    return true;
}

void ImportController::showPreview(const transfer::ImportResult& result) {
    m_pendingBytes.clear();
    // One flag per entry, in the same order, telling whether the vault already holds the account;
    // without a vault none is marked.
    const std::vector<bool> existing =
        m_vault ? transfer::findExistingAccounts(result.preview.entries, m_vault->vault())
                : std::vector<bool>(result.preview.entries.size(), false);
    m_accounts.reset(result.preview.entries, existing);
    m_skipped.clear();
    for (const transfer::SkippedItem& item : result.preview.skipped) {
        // An item without a name is shown by its position, so the third one reads "#3".
        const QString label = item.label.empty() ? QStringLiteral("#%1").arg(item.position)
                                                 : QString::fromStdString(item.label);
        m_skipped.append(QVariantMap{{QStringLiteral("label"), label},
                                     {QStringLiteral("reason"), skipText(item.reason)}});
    }
    setProblem({});
    emit previewChanged();
    // The stage changes last, when the lists and the summary are already filled.
    setStage(Stage::Preview);
}

void ImportController::confirm() {
    if (m_stage != Stage::Preview || !m_vault)
        return;
    std::vector<TokenEntry> entries = m_accounts.checkedEntries();
    if (entries.empty())
        return;
    // Leaving Preview at once makes a second confirm() return at the check above, so a double
    // click cannot add the accounts twice.
    setStage(Stage::Working);
    const int count = int(entries.size());
    // Static in effect: the lambda captures nothing and gets everything as arguments, which live
    // in the coroutine's frame across the wait.
    [](ImportController* self, QPointer<VaultSession> vault, std::vector<TokenEntry> entries,
       int count) -> QCoro::Task<> {
        QPointer<ImportController> guard(self);
        // The session adds nothing while the stored vault cannot be read; the user is told why.
        const bool saved = co_await vault->addEntries(std::move(entries));
        if (!guard)
            co_return;
        if (saved)
            self->showMessage(self->m_texts.accountsAdded(count));
        else if (vault && vault->storedVaultUnavailable())
            self->showMessage(self->m_texts.storedVaultUnavailable());
        // Closed before the signal, so a receiver of confirmed() finds the import finished. It
        // gets 0 when nothing was saved.
        self->close();
        emit self->confirmed(saved ? count : 0);
    }(this, m_vault, std::move(entries), count);
}

void ImportController::cancel() {
    close();
}

// Also replaces an import that is still open: its generation becomes stale and its lists are
// emptied, without passing through Closed.
void ImportController::start(bool scanning) {
    ++m_generation;
    m_pendingBytes.clear();
    m_sourceName.clear();
    m_scanning = scanning;
    m_accounts.clear();
    m_skipped.clear();
    setProblem({});
    emit previewChanged();
    setStage(Stage::Working);
}

void ImportController::fail(const QString& message) {
    // Closing first clears the half-done import; the message lives in the queue, not in this
    // state, and stays.
    close();
    showMessage(message);
}

void ImportController::showMessage(const QString& message) {
    if (m_messages)
        m_messages->show(message);
    else
        qCWarning(lcUi).noquote() << "Import:" << message;
}

void ImportController::close() {
    // Work under way is not stopped, only disowned: its outcome no longer matches.
    ++m_generation;
    m_pendingBytes.clear();
    m_scanning = false;
    m_accounts.clear();
    m_skipped.clear();
    m_sourceName.clear();
    setProblem({});
    emit previewChanged();
    setStage(Stage::Closed);
    // Links that arrived while this import was open.
    QMetaObject::invokeMethod(this, &ImportController::takeIncomingLinks, Qt::QueuedConnection);
}

// Signals only a real change, so start() during Working emits no stageChanged.
void ImportController::setStage(Stage stage) {
    if (m_stage == stage)
        return;
    m_stage = stage;
    emit stageChanged();
}

void ImportController::setProblem(const QString& problem) {
    if (m_problem == problem)
        return;
    m_problem = problem;
    emit problemChanged();
}

// finishWork handles Ok and both password statuses itself; they are listed here so that the switch
// needs no default and a compiler can warn about a status added later.
QString ImportController::statusText(transfer::ImportStatus status, Source source) const {
    using transfer::ImportStatus;
    switch (status) {
    case ImportStatus::Unrecognized:
        return source == Source::File ? m_texts.importUnrecognized() : m_texts.nothingToImport();
    case ImportStatus::Malformed:
        return m_texts.importMalformed();
    case ImportStatus::UnsupportedVersion:
        return m_texts.importUnsupportedVersion();
    case ImportStatus::UnsupportedEncryption:
        return m_texts.importUnsupportedEncryption();
    case ImportStatus::NotFound:
        return m_texts.importFileNotFound();
    case ImportStatus::TooLarge:
        return m_texts.importFileTooLarge();
    case ImportStatus::PasswordRequired:
    case ImportStatus::WrongPassword:
        return m_texts.wrongImportPassword();
    case ImportStatus::ReadFailed:
    case ImportStatus::Ok:
        break;
    }
    return m_texts.importReadFailed();
}

// Shared by the entry dialog's secret field, a refused single link and the preview's skipped list.
QString ImportController::skipText(transfer::SkipReason reason) const {
    using transfer::SkipReason;
    switch (reason) {
    case SkipReason::Hotp:
        return m_texts.skipHotp();
    case SkipReason::OtherKind:
        return m_texts.skipOtherKind();
    case SkipReason::UnknownAlgorithm:
        return m_texts.skipUnknownAlgorithm();
    case SkipReason::UnsupportedDigits:
        return m_texts.skipUnsupportedDigits();
    case SkipReason::InvalidPeriod:
        return m_texts.skipInvalidPeriod();
    case SkipReason::MissingSecret:
        return m_texts.skipMissingSecret();
    case SkipReason::InvalidSecret:
        return m_texts.skipInvalidSecret();
    case SkipReason::Broken:
        break;
    }
    return m_texts.skipBroken();
}

} // namespace kestrim

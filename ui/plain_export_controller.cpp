/*
 * Writes the vault's accounts as plain links, behind a flag that is good for one attempt.
 * beginPlainExport() clears the flag, confirmPlainExport() sets it once the verification succeeds,
 * and savePlainExport() takes it back before it does anything else, so a failed write needs a new
 * confirmation too. Errors are kept as text for QML to read.
 */
#include "ui/plain_export_controller.h"

#include "l10n/app_localizations.h"
#include "transfer/file_io.h"
#include "transfer/otpauth.h"
#include "ui/ui_log.h"
#include "ui/vault_session.h"

#include <utility>

namespace kestrim {

PlainExportController::PlainExportController(const AppLocalizations& texts,
                                             UserVerification* verification, QObject* parent)
    : ExportControllerBase(texts, verification, parent) {}

PlainExportController::~PlainExportController() = default;

void PlainExportController::setDate(QDate date) {
    m_date = date;
    emit dateChanged();
}

QString PlainExportController::linksFileName() const {
    // Without a set date the day is read at each call, so the name follows the calendar while the
    // screen stays open.
    const QDate day = m_date.value_or(QDate::currentDate());
    return QStringLiteral("kestrim-links-%1.txt").arg(day.toString(Qt::ISODate));
}

void PlainExportController::beginPlainExport() {
    dropFileVerification();
    m_confirmed = false;
    m_error.clear();
    emit plainExportChanged();
}

void PlainExportController::confirmPlainExport() {
    if (verifying())
        return;
    m_error.clear();
    emit plainExportChanged();
    verifyBeforeFile(
        [this] {
            m_confirmed = true;
            emit plainExportChanged();
            emit plainExportVerified();
        },
        [this](const QString& error) {
            m_error = error;
            emit plainExportChanged();
        }); // runs on by itself
}

void PlainExportController::cancelPlainExport() {
    // Cancelling needs the same reset as opening: no verification pending, no confirmation, no
    // error.
    beginPlainExport();
}

bool PlainExportController::writePlainExport(const QUrl& file) {
    return savePlainExport(localPath(file));
}

bool PlainExportController::savePlainExport(const QString& path) {
    // Read and cleared in one step, so each return below leaves the flag false and a second call
    // is refused.
    const bool confirmed = std::exchange(m_confirmed, false);
    // The common end of each path: plainExportChanged() goes out first, so that a handler of
    // plainExportFinished() finds the properties up to date.
    const auto finish = [this](bool ok) {
        emit plainExportChanged();
        emit plainExportFinished(ok);
        return ok;
    };
    if (!confirmed) {
        qCWarning(lcUi) << "Plain export refused: the warning was not confirmed";
        return finish(false);
    }
    if (!vault() || path.isEmpty()) {
        m_error = m_texts.exportFailed();
        return finish(false);
    }
    transfer::LinkListExport links = transfer::writeLinkList(vault()->vault());
    const auto status = transfer::writeFileAtomically(fileSystemPath(path), links.text);
    // The text holds the accounts' secrets, so it is wiped before the status is looked at, which
    // covers the failure path as well.
    wipe(links.text);
    if (status != transfer::FileStatus::Ok) {
        qCWarning(lcUi) << "The plain export could not be written; the previous file is unchanged";
        m_error = m_texts.exportFailed();
        return finish(false);
    }
    const int leftOut = int(links.leftOut.size());
    // With 12 entries in the vault and 2 left out, 10 were exported.
    const int exported = int(vault()->vault().size()) - leftOut;
    qCInfo(lcUi) << "Plain export written:" << exported << "links," << leftOut << "left out";
    m_error.clear();
    showMessage(m_texts.linksExported(exported, leftOut));
    return finish(true);
}

} // namespace kestrim

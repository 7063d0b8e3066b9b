#pragma once

#include "ui/export_controller_base.h"

#include <QDate>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrim {

// The plain export: one otpauth link per account in a text file, unprotected. Refused unless the
// user has confirmed the warning for this very export and been verified (confirmPlainExport);
// every write or cancel uses the confirmation up.
class PlainExportController : public kestrim::ExportControllerBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the ScreenFactory")
    Q_PROPERTY(bool plainExportConfirmed READ plainExportConfirmed NOTIFY plainExportChanged)
    Q_PROPERTY(QString plainExportError READ plainExportError NOTIFY plainExportChanged)
    Q_PROPERTY(QString linksFileName READ linksFileName NOTIFY dateChanged)

public:
    // `verification` may be null: nothing is then ever exported, as the gate never opens.
    PlainExportController(const AppLocalizations& texts, UserVerification* verification,
                          QObject* parent = nullptr);
    ~PlainExportController() override;

    // The day in the default file name; today unless set.
    void setDate(QDate date);

    bool plainExportConfirmed() const { return m_confirmed; }
    QString plainExportError() const { return m_error; }
    QString linksFileName() const;

    // The warning dialog opens: nothing confirmed yet.
    Q_INVOKABLE void beginPlainExport();
    // The user has read the warning and wants the unprotected file: verifies the user, then
    // plainExportVerified() once the file may be chosen.
    Q_INVOKABLE void confirmPlainExport();
    Q_INVOKABLE void cancelPlainExport();
    // Writes one link per account to `file`, only when confirmed; uses the confirmation up.
    Q_INVOKABLE bool writePlainExport(const QUrl& file);
    bool savePlainExport(const QString& path);

signals:
    void plainExportVerified();
    void dateChanged();
    void plainExportChanged();
    void plainExportFinished(bool ok);

private:
    std::optional<QDate> m_date;
    bool m_confirmed = false;
    QString m_error;
};

} // namespace kestrim

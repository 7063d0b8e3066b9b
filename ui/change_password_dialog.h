#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrim {

class AppLocalizations;

// State of the password-change dialog, filled afresh on every opening. Confirm checks the
// length first, then that both fields match; neither field is trimmed.
class ChangePasswordDialog : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ChangePasswordDialogController)
    QML_UNCREATABLE("Owned by the home screen")
    Q_PROPERTY(QString newPassword MEMBER m_newPassword NOTIFY fieldsEdited)
    Q_PROPERTY(QString confirmation MEMBER m_confirmation NOTIFY fieldsEdited)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    static constexpr int kMinimumLength = 8;

    explicit ChangePasswordDialog(const AppLocalizations& texts, QObject* parent = nullptr);

    // Empties the fields and the error and marks the dialog open.
    void open();
    bool isOpen() const { return m_open; }
    QString newPassword() const { return m_newPassword; }
    QString errorText() const { return m_errorText; }
    void setFields(const QString& newPassword, const QString& confirmation);

    // Checks the fields; on success closes with yes, otherwise shows why and stays open.
    Q_INVOKABLE bool confirm();
    // Cancel, Escape or a click outside: closes with no.
    Q_INVOKABLE void cancel();

signals:
    void fieldsEdited();
    void errorTextChanged();
    // Once per opening: yes (the fields passed) or no.
    void finished(bool accepted);
    void closeRequested();

private:
    void close(bool accepted);

    const AppLocalizations& m_texts;
    QString m_newPassword;
    QString m_confirmation;
    QString m_errorText;
    bool m_open = false;
};

} // namespace kestrim

#pragma once

#include "core/token_entry.h"
#include "transfer/account.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrim {

// State of the add/edit sheet. Lives as long as the home screen; `open` fills it anew each time.
class EntryDialog : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(EntryDialogController)
    QML_UNCREATABLE("Owned by the home screen")
    Q_PROPERTY(bool editing READ editing NOTIFY opened)
    Q_PROPERTY(QString serviceName MEMBER m_serviceName NOTIFY fieldsEdited)
    Q_PROPERTY(QString username MEMBER m_username NOTIFY fieldsEdited)
    Q_PROPERTY(QString domain MEMBER m_domain NOTIFY fieldsEdited)
    // An account link typed or pasted here fills the whole dialog (see setSecret).
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY fieldsEdited)
    Q_PROPERTY(QString algorithm READ algorithm WRITE setAlgorithm NOTIFY choicesChanged)
    Q_PROPERTY(QString digits READ digits WRITE setDigits NOTIFY choicesChanged)
    Q_PROPERTY(QString period READ period WRITE setPeriod NOTIFY choicesChanged)
    Q_PROPERTY(int algorithmIndex READ algorithmIndex NOTIFY choicesChanged)
    Q_PROPERTY(int digitsIndex READ digitsIndex NOTIFY choicesChanged)
    Q_PROPERTY(int periodIndex READ periodIndex NOTIFY choicesChanged)
    Q_PROPERTY(QStringList algorithmItems READ algorithmItems CONSTANT)
    Q_PROPERTY(QStringList digitsItems READ digitsItems CONSTANT)
    Q_PROPERTY(QStringList periodItems READ periodItems CONSTANT)
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY showAdvancedChanged)
    // Why the account link in the secret field cannot be imported; empty otherwise.
    Q_PROPERTY(QString secretProblem READ secretProblem NOTIFY secretProblemChanged)

public:
    struct Fields {
        QString serviceName;
        QString username;
        QString domain;
        QString secret;
        QString algorithm = QStringLiteral("SHA1");
        QString digits = QStringLiteral("6");
        QString period = QStringLiteral("30");
    };

    // The entry an edit started from: its place then, and what it held.
    struct EditTarget {
        std::size_t index = 0;
        TokenEntry entry;
    };

    explicit EntryDialog(QObject* parent = nullptr);

    // The entry Save would store, or nullopt when the name or the secret is empty.
    static std::optional<TokenEntry> buildEntry(const Fields& fields);
    // The dialog's fields for an existing entry (text forms; defaults for absent choices).
    static Fields fieldsOf(const TokenEntry& entry);
    // "HTTPS://WWW.Example.com/login" -> "www.example.com"
    static QString normalizeDomain(const QString& domain);
    // " ab cd  " -> "ABCD"
    static QString normalizeSecret(const QString& secret);

    // Fills the dialog for a new entry (no original) or for the entry `original` held at
    // `index` when the dialog opened.
    void open(std::optional<std::size_t> index, std::optional<TokenEntry> original,
              const Fields& fields);

    bool editing() const { return m_original.has_value(); }
    std::optional<std::size_t> editIndex() const { return m_editIndex; }
    // The entry as it was when an edit opened; nullopt for a new entry.
    const std::optional<TokenEntry>& original() const { return m_original; }
    Fields fields() const;
    void setFields(const Fields& fields);

    QString secret() const { return m_secret; }
    // The secret field's text. An otpauth:// link fills every field from the link instead (the
    // view takes them again through opened()), keeping what the dialog edits; a transfer link
    // (several accounts) goes to the import preview, and the sheet closes.
    void setSecret(const QString& value);
    // Every field from `entry`, the advanced choices shown when they differ from the defaults;
    // what the dialog edits stays.
    void fillFrom(const TokenEntry& entry);
    // Fills the dialog for a new entry from `entry` (an account link) and asks for the sheet to
    // be shown, for the user to check and save it.
    void showFilledFrom(const TokenEntry& entry);

    QString algorithm() const { return m_algorithm; }
    QString digits() const { return m_digits; }
    QString period() const { return m_period; }
    void setAlgorithm(const QString& value);
    void setDigits(const QString& value);
    void setPeriod(const QString& value);
    int algorithmIndex() const { return int(algorithmItems().indexOf(m_algorithm)); }
    int digitsIndex() const { return int(digitsItems().indexOf(m_digits)); }
    int periodIndex() const { return int(periodItems().indexOf(m_period)); }
    static QStringList algorithmItems();
    static QStringList digitsItems();
    static QStringList periodItems();
    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool show);
    QString secretProblem() const { return m_secretProblem; }
    // Set in answer to linkRefused; cleared when the secret field changes or the dialog opens.
    void setSecretProblem(const QString& text);

    // Hands the entry on (accepted()) and asks the sheet to close; returns false (and changes
    // nothing) when the name or the secret is empty.
    Q_INVOKABLE bool save();

signals:
    // The dialog was filled anew: the view takes the fields from here.
    void opened();
    // A field was changed from the view.
    void fieldsEdited();
    void choicesChanged();
    void showAdvancedChanged();
    void secretProblemChanged();
    void closeRequested();
    // The sheet is to be shown (showFilledFrom()).
    void showRequested();
    // Save: `entry` is to replace the entry the dialog was opened for (`original`), or to be
    // added when there is none.
    void accepted(const std::optional<kestrim::EntryDialog::EditTarget>& original,
                  const kestrim::TokenEntry& entry);
    // A transfer link was pasted into the secret field.
    void transferLinkPasted(const QString& link);
    // An account link was pasted that cannot be imported; the field keeps it as typed.
    void linkRefused(kestrim::transfer::SkipReason reason);

private:
    std::optional<std::size_t> m_editIndex;
    std::optional<TokenEntry> m_original;
    QString m_serviceName;
    QString m_username;
    QString m_domain;
    QString m_secret;
    QString m_algorithm;
    QString m_digits;
    QString m_period;
    bool m_showAdvanced = false;
    QString m_secretProblem;
};

} // namespace kestrim

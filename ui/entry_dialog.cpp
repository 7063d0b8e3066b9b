/*
 * Keeps the fields of the add/edit sheet as text, converts them to and from a stored entry and
 * hands the result on by signal; it stores nothing itself. open() or showFilledFrom() loads the
 * fields, the view then edits them, and save() builds the entry and emits accepted() followed by
 * closeRequested(). Text put into the secret field passes through setSecret(), where an account
 * link refills the sheet through fillFrom(). Whether a save replaces or adds hangs on m_original,
 * which open() sets and the other fillers leave alone.
 */
#include "ui/entry_dialog.h"

#include "transfer/migration.h"
#include "transfer/otpauth.h"

#include <QRegularExpression>

namespace kestrim {

EntryDialog::EntryDialog(QObject* parent)
    : QObject(parent) {
    // Takes the defaults from Fields ("SHA1", "6", "30"); with empty strings the three index
    // getters would return -1.
    setFields({});
}

QString EntryDialog::normalizeDomain(const QString& domain) {
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    static const QRegularExpression path(QStringLiteral("/.*$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QString result = domain.trimmed().toLower();
    result.remove(scheme);
    result.remove(path);
    return result;
}

QString EntryDialog::normalizeSecret(const QString& secret) {
    return secret.trimmed().remove(QLatin1Char(' ')).toUpper();
}

std::optional<TokenEntry> EntryDialog::buildEntry(const Fields& fields) {
    const QString name = fields.serviceName.trimmed();
    const QString secret = normalizeSecret(fields.secret);
    // Tested after trimming, so a name or secret of nothing but spaces counts as empty.
    if (name.isEmpty() || secret.isEmpty())
        return std::nullopt;
    return makeTokenEntry(name.toStdString(), fields.username.trimmed().toStdString(),
                          normalizeDomain(fields.domain).toStdString(), secret.toStdString(),
                          fields.algorithm.toStdString(), fields.digits.toStdString(),
                          fields.period.toStdString());
}

EntryDialog::Fields EntryDialog::fieldsOf(const TokenEntry& entry) {
    const auto text = [&](const char* member) {
        return QString::fromStdString(memberText(entry, member));
    };
    const auto choice = [&](const char* member, const char* fallback) {
        const auto* value = findMember(entry, member);
        const auto form = value ? textForm(*value) : std::nullopt;
        // An absent member, or one without a text form, gets the fallback; other values are kept
        // even when no list offers them.
        return form ? QString::fromStdString(*form) : QString::fromLatin1(fallback);
    };
    return {text(member::name),
            text(member::username),
            text(member::issuer),
            text(member::secret),
            choice(member::algorithm, "SHA1"),
            choice(member::digits, "6"),
            choice(member::period, "30")};
}

void EntryDialog::open(std::optional<std::size_t> index, std::optional<TokenEntry> original,
                       const Fields& fields) {
    // An index without an original is dropped, so a new entry never carries a position.
    m_editIndex = original ? index : std::nullopt;
    m_original = std::move(original);
    m_showAdvanced = false;
    setSecretProblem({});
    setFields(fields);
    emit showAdvancedChanged();
    emit opened();
}

void EntryDialog::showFilledFrom(const TokenEntry& entry) {
    // Opening with no original first ends an edit in progress; fillFrom() alone would keep it.
    open(std::nullopt, std::nullopt, {});
    fillFrom(entry);
    emit showRequested();
}

EntryDialog::Fields EntryDialog::fields() const {
    return {m_serviceName, m_username, m_domain, m_secret, m_algorithm, m_digits, m_period};
}

void EntryDialog::setFields(const Fields& fields) {
    m_serviceName = fields.serviceName;
    m_username = fields.username;
    m_domain = fields.domain;
    m_secret = fields.secret;
    m_algorithm = fields.algorithm;
    m_digits = fields.digits;
    m_period = fields.period;
    // Covers the three choices only. Name, username, domain and secret notify through
    // fieldsEdited(), so callers emit opened() to make the view take them.
    emit choicesChanged();
}

void EntryDialog::setSecret(const QString& value) {
    setSecretProblem({});
    const std::string text = value.trimmed().toStdString();
    if (transfer::isMigrationLink(text)) {
        emit closeRequested();
        emit transferLinkPasted(value.trimmed());
        return;
    }
    if (!transfer::isOtpauthLink(text)) {
        m_secret = value;
        emit fieldsEdited();
        return;
    }
    const transfer::Conversion link = transfer::parseOtpauthUri(text);
    if (!link.ok()) {
        m_secret = value;
        emit fieldsEdited();
        // Emitted last: the problem text was cleared on entry, so what a listener sets in answer
        // stays until the next change.
        emit linkRefused(link.reason);
        return;
    }
    fillFrom(link.entry);
}

void EntryDialog::fillFrom(const TokenEntry& entry) {
    const Fields filled = fieldsOf(entry);
    setFields(filled);
    const Fields defaults;
    // Only ever opens the section: "8" digits against the default "6" shows it, while all defaults
    // leave it as it was.
    if (filled.algorithm != defaults.algorithm || filled.digits != defaults.digits ||
        filled.period != defaults.period)
        setShowAdvanced(true); // settings that differ from the defaults are shown
    emit opened();
}

void EntryDialog::setSecretProblem(const QString& text) {
    if (m_secretProblem == text)
        return;
    m_secretProblem = text;
    emit secretProblemChanged();
}

void EntryDialog::setAlgorithm(const QString& value) {
    m_algorithm = value;
    emit choicesChanged();
}

void EntryDialog::setDigits(const QString& value) {
    m_digits = value;
    emit choicesChanged();
}

void EntryDialog::setPeriod(const QString& value) {
    m_period = value;
    emit choicesChanged();
}

// The index getters return positions in these lists, so "SHA256" is 1 and reordering changes what
// they report.
QStringList EntryDialog::algorithmItems() {
    return {QStringLiteral("SHA1"), QStringLiteral("SHA256"), QStringLiteral("SHA512")};
}

QStringList EntryDialog::digitsItems() {
    return {QStringLiteral("6"), QStringLiteral("8")};
}

QStringList EntryDialog::periodItems() {
    return {QStringLiteral("30"), QStringLiteral("60")};
}

void EntryDialog::setShowAdvanced(bool show) {
    if (m_showAdvanced == show)
        return;
    m_showAdvanced = show;
    emit showAdvancedChanged();
}

bool EntryDialog::save() {
    auto entry = buildEntry(fields());
    if (!entry)
        return false;
    std::optional<EditTarget> target;
    if (m_original)
        target = EditTarget{m_editIndex.value_or(0), *m_original};
    emit accepted(target, *entry);
    emit closeRequested();
    return true;
}

} // namespace kestrim

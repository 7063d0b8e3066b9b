/*
 * Declares the English texts of the localization interface: plain texts are getters without
 * arguments, while texts built around a count, a name or an error detail take those values as
 * parameters.
 */
#pragma once

#include "l10n/app_localizations.h"

namespace kestrim {

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override;

#define KESTRIM_L10N_OVERRIDE(name) QString name() const override;
    // Expands the shared list with the macro above, so a name added there also needs an English
    // definition.
    KESTRIM_L10N_TEXTS(KESTRIM_L10N_OVERRIDE)
#undef KESTRIM_L10N_OVERRIDE

    QString mergedEntries(int count) const override;
    QString removeEntriesContent(int count) const override;
    QString accountsAdded(int count) const override;
    QString accountsFound(int count) const override;
    QString cardSpoken(const QString& displayName, const QString& username, const QString& code,
                       int secondsLeft) const override;
    QString nextCodeSpoken(const QString& code) const override;
    QString cannotReachCloud(const QString& detail) const override;
    QString secureConnectionFailed(const QString& detail) const override;
    QString backupSaved(const QString& fileName) const override;
    QString linksExported(int exported, int leftOut) const override;
};

} // namespace kestrim

/*
 * Chooses between the English and German text catalogues and loads Qt's own translations to match.
 * Language codes tie the steps together: chooseLanguage() reduces preferred locales to a supported
 * code, and the lookup and installQtTranslations() compare against the same constants. Choosing
 * falls back to English while the lookup throws, so an arbitrary system locale has to go through
 * chooseLanguage() first. The state kept between calls is the installed translators, held as
 * marked children of the application object.
 */
#include "l10n/app_localizations.h"

#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
#include "l10n/l10n_log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <stdexcept>

namespace kestrim {

namespace {

const QString kEnglish = QStringLiteral("en");
const QString kGerman = QStringLiteral("de");

// Marks the translators installQtTranslations() owns, so a later call can take them out again.
constexpr char kQtTranslatorMark[] = "kestrim.qtTranslations";

} // namespace

QString AppLocalizations::deleteEntryContent(const QString& displayName) const {
    return u'"' + displayName + QStringLiteral("\"\n") + cannotBeUndone();
}

QList<std::pair<QString, QString>> AppLocalizations::allTexts() const {
    QList<std::pair<QString, QString>> texts;
// The macro turns each name into a string and calls the accessor of that name, which is virtual,
// so the texts come from the object's own catalogue.
#define KESTRIM_L10N_ENTRY(name) texts.append({QStringLiteral(#name), name()});
    KESTRIM_L10N_TEXTS(KESTRIM_L10N_ENTRY)
#undef KESTRIM_L10N_ENTRY
    return texts;
}

QStringList supportedLanguages() {
    return {kEnglish, kGerman};
}

QString languageCode(const QLocale& locale) {
    return QLocale::languageToCode(locale.language());
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    const QString language = languageCode(locale);
    if (language == kGerman)
        return std::make_unique<AppLocalizationsDe>();
    if (language == kEnglish)
        return std::make_unique<AppLocalizationsEn>();
    throw std::invalid_argument(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". "
                       "This is likely an issue with the text catalogue generator; please "
                       "report it to its maintainers.")
            .arg(locale.name())
            .toStdString());
}

QString chooseLanguage(const QStringList& preferredLanguages) {
    const QStringList supported = supportedLanguages();
    // With "fr-FR", "de-AT", "en" the first gives "fr" and is passed over, the second gives "de"
    // and is returned, and "en" is not reached.
    for (const QString& preferred : preferredLanguages) {
        const QString language = languageCode(QLocale(preferred));
        if (supported.contains(language))
            return language;
    }
    return supported.first();
}

QString chooseSystemLanguage() {
    return chooseLanguage(QLocale::system().uiLanguages());
}

PluralForm pluralForm(qint64 count) {
    return count == 1 ? PluralForm::Singular : PluralForm::Plural;
}

bool installQtTranslations(const QString& languageCode) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(lcL10n) << "Qt translations need an application object; none installed";
        return false;
    }
    const auto installed = app->findChildren<QTranslator*>(QString::fromLatin1(kQtTranslatorMark),
                                                           Qt::FindDirectChildrenOnly);
    for (QTranslator* translator : installed) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // Tested only after the removal above, so that switching from "de" to "en" still takes the
    // German translators out.
    if (languageCode != kGerman)
        return false;

    // qtbase holds the standard buttons and dialogs, qtdeclarative the Qt Quick ones.
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool loaded = false;
    for (const QString& catalogue : {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")}) {
        auto translator = std::make_unique<QTranslator>();
        const QString file = catalogue + u'_' + languageCode;
        if (!translator->load(file, directory)) {
            qCWarning(lcL10n) << "Qt translation" << file << "not found in" << directory;
            // A missing catalogue does not stop the other one, so a true result means at least one
            // was loaded.
            continue;
        }
        translator->setObjectName(QString::fromLatin1(kQtTranslatorMark));
        // installTranslator() does not take ownership; the parent does, and with the name it lets
        // the next call find this translator.
        translator->setParent(app);
        QCoreApplication::installTranslator(translator.release());
        loaded = true;
    }
    return loaded;
}

} // namespace kestrim

#include "ui/texts.h"

#include "l10n/app_localizations.h"
#include "l10n/app_localizations_en.h"
#include "ui/services.h"

namespace kestrim {

Texts::Texts(const AppLocalizations& catalogue, QObject* parent)
    : QQmlPropertyMap(this, parent)
    , m_catalogue(catalogue) {
    for (const auto& [key, text] : catalogue.allTexts())
        insert(key, text);
    freeze();
}

Texts* Texts::create(QQmlEngine*, QJSEngine*) {
    static const AppLocalizationsEn fallback;
    const AppLocalizations* catalogue = Services::instance().texts;
    return new Texts(catalogue ? *catalogue : fallback);
}

QString Texts::deleteEntryContent(const QString& displayName) const {
    return m_catalogue.deleteEntryContent(displayName);
}

QString Texts::mergedEntries(int count) const {
    return m_catalogue.mergedEntries(count);
}

QString Texts::localeName() const {
    return m_catalogue.localeName();
}

} // namespace kestrim

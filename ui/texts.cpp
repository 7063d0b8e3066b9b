#include "ui/texts.h"

#include "l10n/app_localizations.h"
#include "ui/screen_factory.h"

namespace kestrim {

Texts::Texts(const AppLocalizations& catalogue, QObject* parent)
    : QObject(parent)
    , m_catalogue(catalogue) {}

Texts* Texts::create(QQmlEngine* qmlEngine, QJSEngine*) {
    // The catalogue the app chose for this engine's screens; English where none was set up.
    return new Texts(ScreenFactory::textsIn(qmlEngine));
}

// One accessor per text of the list, written by the build beside texts.h.
#include "ui/texts_accessors.inc"

QString Texts::deleteEntryContent(const QString& displayName) const {
    return m_catalogue.deleteEntryContent(displayName);
}

QString Texts::removeEntriesContent(int count) const {
    return m_catalogue.removeEntriesContent(count);
}

QString Texts::mergedEntries(int count) const {
    return m_catalogue.mergedEntries(count);
}

QString Texts::cardSpoken(const QString& displayName, const QString& username, const QString& code,
                          int secondsLeft) const {
    return m_catalogue.cardSpoken(displayName, username, code, secondsLeft);
}

QString Texts::nextCodeSpoken(const QString& code) const {
    return m_catalogue.nextCodeSpoken(code);
}

QString Texts::localeName() const {
    return m_catalogue.localeName();
}

} // namespace kestrim

/*
 * Picks account links out of command-line arguments and holds them in one process-wide list, which
 * add() fills and take() empties in one step.
 */
#include "ui/incoming_links.h"

#include "transfer/migration.h"
#include "transfer/otpauth.h"

namespace kestrim {

IncomingLinks& IncomingLinks::instance() {
    static IncomingLinks links;
    return links;
}

QStringList IncomingLinks::linksIn(const QStringList& arguments) {
    QStringList links;
    for (const QString& argument : arguments) {
        const std::string text = argument.trimmed().toStdString();
        if (transfer::isOtpauthLink(text) || transfer::isMigrationLink(text))
            links.append(argument.trimmed());
    }
    return links;
}

void IncomingLinks::add(const QStringList& links) {
    bool added = false;
    for (const QString& link : links) {
        // Equal links are refused only while one waits; after take() the same link can be added
        // again.
        if (m_links.size() >= kMaxWaiting || m_links.contains(link))
            continue;
        m_links.append(link);
        added = true;
    }
    if (added)
        emit arrived();
}

QStringList IncomingLinks::take() {
    return std::exchange(m_links, {});
}

} // namespace kestrim

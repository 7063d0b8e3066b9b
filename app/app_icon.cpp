/*
 * Wraps the SVG embedded in Qt's resources as a QIcon.
 */
#include "app/app_icon.h"

#include <QString>

namespace kestrim {

QIcon applicationIcon() {
    return QIcon(QStringLiteral(":/io.kestrim.auth/io.kestrim.auth.svg"));
}

} // namespace kestrim

/*
 * Picks the documents folder, or home when none is reported or the reported one does not exist.
 */
#include "ui/user_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrim {

QUrl documentsFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

} // namespace kestrim

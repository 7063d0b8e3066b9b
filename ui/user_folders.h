#pragma once

#include <QUrl>

namespace kestrim {

// Where file dialogs start: the user's documents folder, or the home folder where there is none.
QUrl documentsFolder();

} // namespace kestrim

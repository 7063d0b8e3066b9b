#pragma once

#include <QIcon>

namespace kestrim {

// The app's icon, compiled into the program: the same drawing the desktop entry names
// (app/desktop/io.kestrim.auth.svg), so the window shows it also when run from the build folder.
QIcon applicationIcon();

} // namespace kestrim

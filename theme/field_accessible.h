#pragma once

namespace kestrim {

// Screen readers hear a text field by its label, masked (password) fields too: Qt 6.4 names a
// masked field with nothing, whatever its Accessible.name. The theme's text fields publish the
// name they should have as `spokenName`; this makes their accessible node use it. Everything else
// (the password role, the masked content) stays as Qt has it. Called once, before the first field.
void installFieldAccessibility();

} // namespace kestrim

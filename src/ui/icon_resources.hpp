#pragma once

#include <gio/gio.h>

// The compiled-in pictures, made by glib-compile-resources from icons/icons.gresource.xml.
// Look pictures up through this resource rather than the global registry: a reference to it is
// what keeps the pictures' object file in a statically linked program; without one the linker
// leaves it out and every lookup fails without a word.
extern "C" GResource* icons_get_resource(void);

/*
 * Checks that tamsk.h compiles in C after GTK and Xlib.
 */
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <tamsk/tamsk.h>

int after_gtk(void) { return TAMSK_API_VERSION > 0 && tamsk_int(1).i == 1 ? TRUE : FALSE; }

#include <tamsk/tamsk.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

/* The header defines none of the generic names the toolkits define. */
#ifdef BOOL
#error BOOL
#endif
int before_gtk(void) { return tamsk_str("x").type == TAMSK_TYPE_STRING ? TRUE : FALSE; }

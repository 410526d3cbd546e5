/*
 * Checks that tamsk.h compiles in C++ after Qt and Xlib.
 */
#include <QtWidgets/QtWidgets>
#include <X11/Xlib.h>
#include <tamsk/tamsk.h>

int after_qt() { return tamsk_int(1).i == 1 && QString("x").size() == 1 ? 1 : 0; }

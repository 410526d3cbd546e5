/*
 * Checks that tamsk.h compiles in C++ when included before Qt.
 */
#include <tamsk/tamsk.h>
#include <QtWidgets/QtWidgets>

int before_qt() { return tamsk_str("x").type == TAMSK_TYPE_STRING && QString("x").size() == 1 ? 1 : 0; }

/* The header alone, in C: nothing but itself is needed, and it defines no
 * TRUE, FALSE or BOOL. */
#include <tamsk/tamsk.h>
#if defined(TRUE) || defined(FALSE) || defined(BOOL)
#error a generic name is defined
#endif
int main(void) { return tamsk_int(0).i; }

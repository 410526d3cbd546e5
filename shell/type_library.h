// The type library TamskLib 1.0: the control's automation interface
// IVeltro, its event interface _IVeltroEvents and the class Veltro, written
// once as data (type_library.cpp). Dispatch by name and number and the type
// descriptions hosts read are both served from it.
#pragma once

#include "shell/shell_only.h"

#include "platform/com/dispatch_table.h"
#include "shell/interfaces.h"

namespace tamsk {

// The library's table; types[0] is IVeltro, [1] _IVeltroEvents, [2] Veltro.
const LibraryTable& TamskLibTable();
// The members of IVeltro in function-table order (47 rows, 41 DISPIDs),
// each with its kind, parameters and a thunk onto the IVeltro member.
const TypeTable& VeltroInterfaceTable();
const TypeTable& VeltroEventsTable();

// The module's type library object, with a new reference for the caller
// (the module keeps one of its own for as long as it is loaded).
HRESULT GetTamskTypeLib(ITypeLib** out);
// Drops the module's own reference (at module unload); type infos a host
// still holds keep the library alive.
void ReleaseTamskTypeLib();
// IVeltro's description (its dispatch view), with a new reference.
HRESULT GetVeltroTypeInfo(ITypeInfo** out);

}  // namespace tamsk

// Dispatch and type description served from one table of members.
//
// An object's automation members are written once, as data: for each its
// member id, kind, name, help string, parameter names and a signature made
// from the member function itself (so the declared types cannot disagree
// with the code). From that table this layer answers GetIDsOfNames and
// Invoke with the platform's rules, and builds the type library objects
// (ITypeLib, ITypeInfo) that hosts read.
//
//   constexpr MemberInfo kMembers[] = {
//       {1, INVOKE_PROPERTYGET, "Play", "property Play", {"Url"}, MemberOf<&IFoo::get_Play>},
//   };
//
// Supported parameter types: long (VT_I4) and BSTR in; long* and BSTR* as
// the last parameter, the [out, retval] result.
#pragma once

#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/typeinfo.h"

namespace tamsk {

constexpr int kMaxMemberParams = 8;

// Calls one member of an object. args: the in parameters converted to their
// declared types, in declared order (a put's value last); result: zeroed
// storage of the result type (LONG or BSTR), or null when there is none.
using MemberThunk = HRESULT (*)(void* object, const VARIANT* args, void* result);

struct MemberSignature {
    const VARTYPE* params;  // the in parameters' types, declared order
    uint8_t paramCount;
    VARTYPE retval;         // VT_EMPTY: no [out, retval] parameter
    MemberThunk call;       // null: declared only (an event, say)
};

struct MemberInfo {
    DISPID dispid;
    INVOKEKIND kind;
    const char* name;
    const char* help;
    // Names of the in parameters in declared order; a put's value is
    // unnamed and has no entry.
    const char* paramNames[kMaxMemberParams];
    MemberSignature sig;
};

enum class TypeForm { DualInterface, DispInterface, CoClass };

struct ImplTypeInfo {
    int typeIndex;  // into LibraryTable::types
    int32_t flags;  // IMPLTYPEFLAG_*
};

struct TypeTable {
    const char* name;
    GUID guid;
    const char* help;
    TypeForm form;
    WORD flags;               // TYPEFLAG_*
    const char* retvalName;   // the name of every [out, retval] parameter
    std::span<const MemberInfo> members;  // in function-table order
    std::span<const ImplTypeInfo> implTypes;  // a coclass's interfaces
};

struct LibraryTable {
    const char* name;
    GUID guid;
    WORD major, minor;
    LCID lcid;
    const char* help;
    std::span<const TypeTable> types;
};

// ---- Lookups over a table (for hosts that enumerate members).

// The member with this id and kind, or null.
const MemberInfo* FindMember(const TypeTable& type, DISPID dispid, INVOKEKIND kind);
// How many of a member's in parameters have names.
int NamedParamCount(const MemberInfo& m);
// Whether name (UTF-16, zero-terminated) is declared without regard to
// case; declared names are ASCII.
bool NameMatches(const char* declared, const OLECHAR* name);

// ---- Dispatch through the table.

// names[0] is a member, names[1..] its parameters; ids of parameters are
// their positions. Unknown names get DISPID_UNKNOWN and the result is
// DISP_E_UNKNOWNNAME.
HRESULT TableGetIDsOfNames(const TypeTable& type, const OLECHAR** names, UINT cNames, DISPID* ids);

// Invokes a member on object (the pointer the thunks expect):
// - DISPATCH_PROPERTYPUT reaches the put; DISPATCH_METHOD and
//   DISPATCH_PROPERTYGET reach the get (a get with parameters is called
//   like a method); anything else DISP_E_MEMBERNOTFOUND.
// - Positional arguments are in rgvarg last-to-first; named arguments
//   first, by parameter position or DISPID_PROPERTYPUT for a put's value.
//   A put without that value: DISP_E_PARAMNOTOPTIONAL; a name that fits no
//   parameter: DISP_E_PARAMNOTFOUND; a count other than declared:
//   DISP_E_BADPARAMCOUNT; an omitted argument (VT_ERROR
//   DISP_E_PARAMNOTFOUND): DISP_E_PARAMNOTOPTIONAL.
// - Arguments are converted by VariantChangeType; its failure is returned
//   with *argErr set to the argument's index in rgvarg.
// - The [out, retval] result goes to *result (VT_I4 or VT_BSTR, the caller
//   owns it). A long the member did not write reads as zero; a text it
//   did not write leaves the result VT_EMPTY.
// - A member's failure is returned as DISP_E_EXCEPTION with its code in
//   excep->scode; success codes (S_FALSE) are passed through.
HRESULT TableInvoke(const TypeTable& type, void* object, DISPID dispid, uint16_t flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excep, UINT* argErr);

// IDispatch::Invoke: TableInvoke after the interface check (IID_NULL only).
HRESULT TableDispatchInvoke(const TypeTable& type, void* object, DISPID dispid, REFIID riid, uint16_t flags,
                            DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);

// ---- Calling a dispatch interface the way a script engine does (for
// hosts that drive an object by name).

// Calls member id of target with args in declared order (a put's value
// last): DISPATCH_PROPERTYPUT sends the value as the named argument, any
// other kind is sent as DISPATCH_METHOD | DISPATCH_PROPERTYGET. The args
// stay the caller's. *argPos, when the call fails on an argument, is that
// argument's declared position (not its index in rgvarg).
HRESULT DispatchCall(IDispatch* target, DISPID id, uint16_t kind, const VARIANT* args, UINT count, VARIANT* result,
                     EXCEPINFO* excep, UINT* argPos);
// The same by name (looked up through GetIDsOfNames).
HRESULT DispatchCallByName(IDispatch* target, const OLECHAR* name, uint16_t kind, const VARIANT* args, UINT count,
                           VARIANT* result, EXCEPINFO* excep, UINT* argPos);

// A type library object describing the table, with one reference for the
// caller. Type infos keep their library alive. A dual interface's
// description is its dispatch view (the members as a script sees them);
// GetRefTypeOfImplType(-1) gives its function-table view.
HRESULT CreateTableTypeLib(const LibraryTable& table, ITypeLib** out);

// ---- Signatures made from member functions.
namespace dispatch_detail {

template <typename T>
constexpr VARTYPE TypeOf() {
    if constexpr (std::is_same_v<T, LONG>) return VT_I4;
    else if constexpr (std::is_same_v<T, BSTR>) return VT_BSTR;
    else if constexpr (std::is_same_v<T, LONG*>) return VT_I4;
    else if constexpr (std::is_same_v<T, BSTR*>) return VT_BSTR;
    else static_assert(sizeof(T) == 0, "parameter type without an automation type");
}

template <typename T>
constexpr bool IsResult = std::is_same_v<T, LONG*> || std::is_same_v<T, BSTR*>;

template <typename... A>
struct Shape {
    static constexpr size_t count = sizeof...(A);
    static constexpr bool pointers[count + 1] = {IsResult<A>..., false};
    static constexpr bool hasRetval = count > 0 && pointers[count - 1];
    static constexpr size_t in = hasRetval ? count - 1 : count;
    static constexpr VARTYPE types[count + 1] = {TypeOf<A>()..., VT_EMPTY};
    static constexpr VARTYPE retval = hasRetval ? types[count - 1] : VT_EMPTY;
    static constexpr bool Valid() {
        for (size_t k = 0; k < in; ++k)
            if (pointers[k]) return false;
        return in <= kMaxMemberParams;
    }
    static_assert(Valid(), "only the last parameter may be a result");
};

template <typename T, size_t I>
T Pick([[maybe_unused]] const VARIANT* args, [[maybe_unused]] void* result) {
    if constexpr (std::is_same_v<T, LONG>) return args[I].lVal;
    else if constexpr (std::is_same_v<T, BSTR>) return args[I].bstrVal;
    else {
        static_assert(IsResult<T>);
        return static_cast<T>(result);
    }
}

template <auto M>
struct Adapter;

template <typename C, typename... A, HRESULT (C::*M)(A...)>
struct Adapter<M> {
    using S = Shape<A...>;
    static HRESULT Call(void* object, const VARIANT* args, void* result) {
        return Apply(static_cast<C*>(object), args, result, std::index_sequence_for<A...>());
    }
    template <size_t... I>
    static HRESULT Apply(C* self, [[maybe_unused]] const VARIANT* args, [[maybe_unused]] void* result,
                         std::index_sequence<I...>) {
        return (self->*M)(Pick<A, I>(args, result)...);
    }
};

}  // namespace dispatch_detail

// The signature of member function M, with a thunk that calls it.
template <auto M>
inline constexpr MemberSignature MemberOf = {
    dispatch_detail::Adapter<M>::S::types, static_cast<uint8_t>(dispatch_detail::Adapter<M>::S::in),
    dispatch_detail::Adapter<M>::S::retval, &dispatch_detail::Adapter<M>::Call};

// A signature that is only declared (no code behind it in this module).
template <typename... A>
inline constexpr MemberSignature Declared = {dispatch_detail::Shape<A...>::types,
                                             static_cast<uint8_t>(dispatch_detail::Shape<A...>::in),
                                             dispatch_detail::Shape<A...>::retval, nullptr};

}  // namespace tamsk

// Type descriptions: what a host reads to learn an object's members (names,
// member ids, kinds, parameters, help strings) and the library they belong
// to. The interfaces keep their method order; the methods hosts do not use
// here answer E_NOTIMPL.
#pragma once

#include "platform/com/com.h"

namespace tamsk {

using MEMBERID = DISPID;
using HREFTYPE = DWORD;
constexpr MEMBERID MEMBERID_NIL = -1;

// The enums here are fixed to int32_t, so their size as struct fields and behind out pointers does
// not depend on the compiler.
enum TYPEKIND : int32_t {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
};

enum FUNCKIND : int32_t {
    FUNC_VIRTUAL = 0,
    FUNC_PUREVIRTUAL = 1,
    FUNC_NONVIRTUAL = 2,
    FUNC_STATIC = 3,
    FUNC_DISPATCH = 4,
};

// One bit each, so kinds can be joined in a mask: get and put together are 2 | 4 = 6.
enum INVOKEKIND : int32_t {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};

enum CALLCONV : int32_t {
    CC_CDECL = 1,
    CC_STDCALL = 4,
};

// The numbers do not follow word size, since SYS_MAC lies between the 32-bit and 64-bit Windows
// values. Compare for equality, not order.
enum SYSKIND : int32_t {
    SYS_WIN16 = 0,
    SYS_WIN32 = 1,
    SYS_MAC = 2,
    SYS_WIN64 = 3,
};

// TYPEATTR.wTypeFlags
constexpr WORD TYPEFLAG_FAPPOBJECT = 0x01;
// wTypeFlags joins these bits: a type marked FDUAL and FOLEAUTOMATION holds 0x40 | 0x100 = 0x140.
constexpr WORD TYPEFLAG_FCANCREATE = 0x02;
constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// PARAMDESC.wParamFlags
constexpr uint16_t PARAMFLAG_NONE = 0;
// A parameter that carries the return value is usually marked FOUT and FRETVAL, 0x02 | 0x08 =
// 0x0A, so test single bits and do not compare the whole word.
constexpr uint16_t PARAMFLAG_FIN = 0x01;
constexpr uint16_t PARAMFLAG_FOUT = 0x02;
constexpr uint16_t PARAMFLAG_FLCID = 0x04;
constexpr uint16_t PARAMFLAG_FRETVAL = 0x08;
constexpr uint16_t PARAMFLAG_FOPT = 0x10;

// GetImplTypeFlags
constexpr int32_t IMPLTYPEFLAG_FDEFAULT = 0x1;
// Also bits to be joined: a default source interface has 0x1 | 0x2 = 0x3.
constexpr int32_t IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr int32_t IMPLTYPEFLAG_FRESTRICTED = 0x4;

// Read vt first, as it tells which union member holds. Descriptions nest: a pointer to a user type
// is VT_PTR whose lptdesc leads to a TYPEDESC with VT_USERDEFINED.
struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;  // VT_PTR: the type pointed to
        HREFTYPE hreftype;  // VT_USERDEFINED
    };
    VARTYPE vt;
};

// Has the same shape as IDLDESC, a pointer-sized field and then 16 bits of flags, and the two
// share a union in ELEMDESC. Changing one shape alone would pull the flags apart.
struct PARAMDESC {
    void* pparamdescex;  // default values: none here
    uint16_t wParamFlags;
};

struct IDLDESC {
    uintptr_t dwReserved;
    uint16_t wIDLFlags;
};

// Describes one parameter or a return value. wIDLFlags and wParamFlags occupy the same place, so
// setting one sets the other.
struct ELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
};

// lprgelemdescParam points to cParams entries; the return type stands apart in elemdescFunc. memid
// is the id that GetNames and GetDocumentation take. The struct belongs to the ITypeInfo that gave
// it and goes back through ReleaseFuncDesc.
struct FUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    int16_t cParams;
    int16_t cParamsOpt;
    int16_t oVft;
    int16_t cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};

// cFuncs, cVars and cImplTypes bound the zero-based indexes for GetFuncDesc, GetVarDesc and
// GetRefTypeOfImplType. Obtained from GetTypeAttr and given back through ReleaseTypeAttr.
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    OLECHAR* lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

// ITypeComp and VARDESC are only declared in this header, which is enough to pass pointers to them
// through the signatures below.
struct ITypeLib;
struct ITypeComp;
struct VARDESC;

// Method order fixes the vtable slots, so adding or moving a method means rebuilding both
// implementers and callers.
struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
    // The member's name, then its parameters' names (unnamed ones are not
    // listed).
    virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, int32_t* pImplTypeFlags) = 0;
    virtual HRESULT GetIDsOfNames(const OLECHAR** rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    virtual HRESULT Invoke(void* pvInstance, MEMBERID memid, uint16_t wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    // MEMBERID_NIL describes the type itself. Any out pointer may be null.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                                WORD* pwOrdinal) = 0;
    // Resolves a handle from GetRefTypeOfImplType or from a TYPEDESC. A handle has meaning only
    // for the ITypeInfo that issued it.
    virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, void** ppv) = 0;
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) = 0;
    virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;

protected:
    // Protected and not virtual, so nobody can delete an object through the interface pointer; its
    // life ends through Release.
    ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
    // Returns the count itself, not an HRESULT. Indexes for GetTypeInfo run from 0 to one less.
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFIID guid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
    // index -1 describes the library itself.
    virtual HRESULT GetDocumentation(int32_t index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) = 0;
    // Whether a type or member has the name, without regard to case; the
    // name is rewritten in its declared case when it is found.
    virtual HRESULT IsName(OLECHAR* szNameBuf, ULONG lHashVal, int32_t* pfName) = 0;
    // *pcFound goes in as the room in the two arrays and comes back as the number of matches
    // stored.
    virtual HRESULT FindName(OLECHAR* szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                             uint16_t* pcFound) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;

protected:
    ~ITypeLib() = default;
};

inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace tamsk

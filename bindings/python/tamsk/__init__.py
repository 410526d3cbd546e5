"""The tamsk video viewer control from Python, over libtamsk-client.

    import tamsk
    with tamsk.Control() as c:
        c.UIMode = 12                 # a property put
        print(c.Version)              # a property get
        c.call("Play", "rtsp://cam/stream")
        for event in c.events(timeout=5):
            print(event)

Members are reached by name as a script reaches them (case does not
matter); members with parameters go through call(). Events are
tamsk.Event tuples. render() gives the picture as a writable buffer that
cairo (ImageSurface.create_for_data, FORMAT_RGB24) and numpy
(numpy.frombuffer) take without a copy.

The library is found as libtamsk-client.so.1 on the loader's path, or at
the path in $TAMSK_CLIENT_LIBRARY.
"""

import ctypes
import ctypes.util
import os
from collections import namedtuple

__all__ = ["Control", "Event", "Error", "library", "EVENT_MESSAGE", "EVENT_REGION_COMPLETED",
           "EVENT_PROPERTY", "EVENT_LOG", "EVENT_STATE", "EVENT_FRAME", "EVENT_WINDOW"]

TYPE_NONE, TYPE_INT, TYPE_STRING = 0, 1, 2
MEMBER_GET, MEMBER_PUT = 1, 2
(EVENT_NONE, EVENT_MESSAGE, EVENT_REGION_COMPLETED, EVENT_PROPERTY, EVENT_LOG, EVENT_STATE, EVENT_FRAME,
 EVENT_WINDOW) = range(8)
EVENT_NAMES = {EVENT_MESSAGE: "message", EVENT_REGION_COMPLETED: "region_completed", EVENT_PROPERTY: "property",
               EVENT_LOG: "log", EVENT_STATE: "state", EVENT_FRAME: "frame", EVENT_WINDOW: "window"}
LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERROR, LOG_OFF = range(5)
FORMAT_BGRA, FORMAT_RGBA = 0, 1
MOUSE_MOVE, MOUSE_PRESS, MOUSE_RELEASE = 0, 1, 2
BUTTON_LEFT, BUTTON_RIGHT, BUTTON_MIDDLE = 1, 2, 4
MOD_SHIFT, MOD_CONTROL = 1, 2
MAX_PARAMS = 8


class _Value(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int32), ("i", ctypes.c_int32), ("s", ctypes.c_void_p)]


class _Member(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("dispid", ctypes.c_int32), ("kind", ctypes.c_int32),
                ("type", ctypes.c_int32), ("param_count", ctypes.c_int32),
                ("param_types", ctypes.c_int32 * MAX_PARAMS), ("param_names", ctypes.c_char_p * MAX_PARAMS)]


class _Event(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("arg_count", ctypes.c_int32), ("id", ctypes.c_uint64),
                ("args", ctypes.c_char_p * 4), ("number", ctypes.c_int64), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("rate", ctypes.c_double)]


Event = namedtuple("Event", "kind id args number width height rate")
Event.__doc__ = """One event: kind (a name such as "state", "message", "property"),
the observation id, the texts, the number, and the picture's size and rate."""

_WAKEUP = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def _load():
    path = os.environ.get("TAMSK_CLIENT_LIBRARY") or "libtamsk-client.so.1"
    lib = ctypes.CDLL(path)
    h = ctypes.c_void_p
    sig = {
        "tamsk_api_version": (ctypes.c_uint32, []),
        "tamsk_error_string": (ctypes.c_char_p, [ctypes.c_int]),
        "tamsk_last_hresult": (ctypes.c_int32, []),
        "tamsk_create": (h, []),
        "tamsk_destroy": (ctypes.c_int, [h]),
        "tamsk_free": (None, [ctypes.c_void_p]),
        "tamsk_set_int": (ctypes.c_int, [h, ctypes.c_char_p, ctypes.c_int32]),
        "tamsk_set_string": (ctypes.c_int, [h, ctypes.c_char_p, ctypes.c_char_p]),
        "tamsk_get_int": (ctypes.c_int, [h, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]),
        "tamsk_get_string": (ctypes.c_int, [h, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]),
        "tamsk_call": (ctypes.c_int, [h, ctypes.c_char_p, ctypes.POINTER(_Value), ctypes.c_int,
                                      ctypes.POINTER(_Value)]),
        "tamsk_members": (ctypes.c_int, [ctypes.POINTER(ctypes.POINTER(_Member))]),
        "tamsk_wait_event": (ctypes.c_int, [h, ctypes.c_int, ctypes.POINTER(_Event)]),
        "tamsk_set_wakeup_callback": (ctypes.c_int, [h, _WAKEUP, ctypes.c_void_p]),
        "tamsk_get_wakeup_fd": (ctypes.c_int, [h]),
        "tamsk_set_log_level": (ctypes.c_int, [h, ctypes.c_int]),
        "tamsk_observe": (ctypes.c_int, [h, ctypes.c_uint64, ctypes.c_char_p]),
        "tamsk_unobserve": (ctypes.c_int, [h, ctypes.c_uint64]),
        "tamsk_render_sw": (ctypes.c_int, [h, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_void_p]),
        "tamsk_input_mouse": (ctypes.c_int, [h, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                             ctypes.c_int]),
        "tamsk_input_key": (ctypes.c_int, [h, ctypes.c_uint32, ctypes.c_int, ctypes.c_int]),
        "tamsk_attach_x11": (ctypes.c_int, [h, ctypes.c_ulong, ctypes.c_int]),
        "tamsk_detach": (ctypes.c_int, [h]),
    }
    for name, (res, args) in sig.items():
        f = getattr(lib, name)
        f.restype = res
        f.argtypes = args
    return lib


library = _load()


class Error(Exception):
    """A call that failed: code is the library's TAMSK_ERROR_* value,
    hresult the member's or the dispatch layer's code."""

    def __init__(self, code, what=""):
        self.code = code
        self.hresult = library.tamsk_last_hresult() & 0xFFFFFFFF
        text = library.tamsk_error_string(code).decode()
        super().__init__("%s: %s (0x%08X)" % (what, text, self.hresult) if what else text)


def _check(rc, what):
    if rc < 0:
        raise Error(rc, what)
    return rc


def members():
    """[(name, kind, type, parameter names)] of the control's interface."""
    p = ctypes.POINTER(_Member)()
    n = library.tamsk_members(ctypes.byref(p))
    out = []
    for k in range(n):
        m = p[k]
        out.append((m.name.decode(), "get" if m.kind == MEMBER_GET else "put",
                    {TYPE_INT: int, TYPE_STRING: str}.get(m.type),
                    [m.param_names[j].decode() for j in range(m.param_count)]))
    return out


_MEMBERS = {}
for _name, _kind, _type, _params in members():
    _MEMBERS.setdefault(_name.lower(), {})[(_kind, len(_params))] = (_name, _type)


class Control:
    """One control on a thread of the library's own. Use it as a context
    manager, or call close(); it is closed when collected as well."""

    def __init__(self, log_level=None):
        object.__setattr__(self, "_h", library.tamsk_create())
        if not self._h:
            raise Error(-11, "tamsk_create")
        object.__setattr__(self, "_wakeup", None)
        object.__setattr__(self, "_next_id", 1)
        object.__setattr__(self, "_observed", {})
        if log_level is not None:
            self.log_level = log_level

    # ---- life
    def close(self):
        h = self.__dict__.get("_h")
        if h:
            _check(library.tamsk_destroy(h), "destroy")
            object.__setattr__(self, "_h", None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _handle(self):
        h = self.__dict__.get("_h")
        if not h:
            raise ValueError("the control is closed")
        return h

    # ---- members
    def __getattr__(self, name):
        rows = _MEMBERS.get(name.lower())
        if rows is None or ("get", 0) not in rows:
            raise AttributeError(name)
        real, kind = rows[("get", 0)]
        h = self._handle()
        if kind is int:
            v = ctypes.c_int32()
            _check(library.tamsk_get_int(h, real.encode(), ctypes.byref(v)), real)
            return v.value
        p = ctypes.c_void_p()
        _check(library.tamsk_get_string(h, real.encode(), ctypes.byref(p)), real)
        try:
            return ctypes.string_at(p.value).decode("utf-8", "replace") if p.value else ""
        finally:
            library.tamsk_free(p)

    def __setattr__(self, name, value):
        if name == "log_level":
            _check(library.tamsk_set_log_level(self._handle(), int(value)), "log level")
            return
        rows = _MEMBERS.get(name.lower())
        if rows is None or ("put", 0) not in rows:
            raise AttributeError("%s is not a property put of the control" % name)
        real, kind = rows[("put", 0)]
        h = self._handle()
        if kind is int:
            if not isinstance(value, int):
                raise TypeError("%s takes an int" % real)
            _check(library.tamsk_set_int(h, real.encode(), value), real)
        else:
            if not isinstance(value, str):
                raise TypeError("%s takes a str" % real)
            _check(library.tamsk_set_string(h, real.encode(), value.encode()), real)

    def call(self, name, *args):
        """Any member with its parameters, a put's value last; returns the
        member's result (None for a put)."""
        arr = (_Value * max(1, len(args)))()
        keep = []
        for k, a in enumerate(args):
            if isinstance(a, bool) or not isinstance(a, (int, str)):
                raise TypeError("arguments are int or str")
            if isinstance(a, int):
                arr[k].type, arr[k].i = TYPE_INT, a
            else:
                b = ctypes.create_string_buffer(a.encode())
                keep.append(b)
                arr[k].type, arr[k].s = TYPE_STRING, ctypes.cast(b, ctypes.c_void_p)
        r = _Value()
        _check(library.tamsk_call(self._handle(), name.encode(), arr, len(args), ctypes.byref(r)), name)
        if r.type == TYPE_INT:
            return r.i
        if r.type == TYPE_STRING:
            try:
                return ctypes.string_at(r.s).decode("utf-8", "replace")
            finally:
                library.tamsk_free(r.s)
        return None

    # ---- events
    def observe(self, name):
        """Raise "property" events when the member's value changes; returns
        the observation id."""
        i = self._next_id
        object.__setattr__(self, "_next_id", i + 1)
        _check(library.tamsk_observe(self._handle(), i, name.encode()), name)
        self._observed[i] = name
        return i

    def unobserve(self, observation):
        _check(library.tamsk_unobserve(self._handle(), observation), "unobserve")
        self._observed.pop(observation, None)

    def next_event(self, timeout=None):
        """The next event, or None when none came within timeout seconds
        (None: wait for ever, 0: do not wait)."""
        ms = -1 if timeout is None else int(timeout * 1000)
        e = _Event()
        if _check(library.tamsk_wait_event(self._handle(), ms, ctypes.byref(e)), "event") != 1:
            return None
        args = tuple((e.args[k] or b"").decode("utf-8", "replace") for k in range(e.arg_count))
        return Event(EVENT_NAMES.get(e.kind, str(e.kind)), e.id, args, e.number, e.width, e.height, e.rate)

    def events(self, timeout=0):
        """Iterates over the events that come, until none has come for
        timeout seconds (0: only those waiting now)."""
        while True:
            e = self.next_event(timeout)
            if e is None:
                return
            yield e

    def __iter__(self):
        return self.events(0)

    @property
    def fd(self):
        """Readable while events wait (GLib.unix_fd_add_full, selectors)."""
        return library.tamsk_get_wakeup_fd(self._handle())

    def set_wakeup(self, fn):
        """fn() is called on the library's thread when events wait; it
        should only wake the program's loop. None removes it."""
        cb = _WAKEUP(lambda _data: fn()) if fn else _WAKEUP()
        object.__setattr__(self, "_wakeup", cb)
        _check(library.tamsk_set_wakeup_callback(self._handle(), cb, None), "wakeup")

    # ---- picture and input
    def render(self, width, height, format=FORMAT_BGRA, buffer=None):
        """The picture as the window would show it at width x height: a
        writable buffer (a bytearray, stride width * 4). BGRA is cairo's
        FORMAT_RGB24 / ARGB32 on little-endian machines. Passing the
        buffer of the last call draws into it again."""
        size = width * height * 4
        if buffer is None or len(buffer) < size:
            buffer = bytearray(size)
        c = (ctypes.c_char * len(buffer)).from_buffer(buffer)
        _check(library.tamsk_render_sw(self._handle(), width, height, width * 4, format, c), "render")
        return buffer

    def mouse(self, action, x, y, buttons=0, modifiers=0):
        _check(library.tamsk_input_mouse(self._handle(), action, int(x), int(y), buttons, modifiers), "mouse")

    def key(self, keysym, pressed, modifiers=0):
        _check(library.tamsk_input_key(self._handle(), keysym, 1 if pressed else 0, modifiers), "key")

    def attach_x11(self, xid):
        """Into the X window xid; a "window" event tells when it is there."""
        _check(library.tamsk_attach_x11(self._handle(), int(xid), 0), "attach")

    def detach(self):
        _check(library.tamsk_detach(self._handle()), "detach")

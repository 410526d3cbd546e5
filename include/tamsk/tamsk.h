/*
 * tamsk: the video viewer control for IP network cameras, as a C library
 * (libtamsk-client.so.1, pkg-config module tamsk-client).
 *
 * A handle is one control. The library runs it on a thread of its own and
 * hands every call over to that thread; the caller waits for the answer, at
 * most TAMSK_MAX_WAIT_MS, and gets TAMSK_ERROR_TIMEOUT after that. Every
 * function may be called from any thread. Calls made from inside the wakeup
 * callback (which runs on the library's thread) are carried out at once, so
 * they never deadlock.
 *
 * Every function that returns int returns a value >= 0 on success and a
 * negative TAMSK_ERROR_* on failure. A member that answers "false" (it did
 * nothing: SaveJPG or SaveAVI with an empty address, UpDataDisplay with a
 * type other than 1) makes the call return 1 instead of 0.
 *
 * Text is UTF-8 in both directions.
 *
 * C99 and C++; defines only names that begin with tamsk_ or TAMSK_.
 */
#ifndef TAMSK_TAMSK_H_INCLUDED
#define TAMSK_TAMSK_H_INCLUDED

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version: major in the high 16 bits, minor in the low. A
 * program built against major M runs with any library of major M whose
 * minor is at least its own. */
#define TAMSK_API_VERSION 0x00010000
/* The version of the library in use (compare with TAMSK_API_VERSION). */
uint32_t tamsk_api_version(void);

/* The longest a call waits for the control's thread, in milliseconds. */
#define TAMSK_MAX_WAIT_MS 10000

/* ---- Errors */
#define TAMSK_OK 0
#define TAMSK_ERROR_NO_MEMORY (-1)
#define TAMSK_ERROR_INVALID_ARGUMENT (-2)
#define TAMSK_ERROR_NO_SUCH_MEMBER (-3)    /* no member of that name takes that call */
#define TAMSK_ERROR_WRONG_TYPE (-4)        /* the member's value or a parameter has another type */
#define TAMSK_ERROR_NOT_ATTACHED (-5)      /* tamsk_detach without an X window */
#define TAMSK_ERROR_MEMBER_FAILED (-6)     /* the member's own failure: tamsk_last_hresult() tells it */
#define TAMSK_ERROR_TIMEOUT (-7)           /* the control's thread did not answer in TAMSK_MAX_WAIT_MS */
#define TAMSK_ERROR_ATTACHED (-8)          /* the render path or a second attach while in an X window */
#define TAMSK_ERROR_NO_DISPLAY (-9)        /* no X display to attach to */
#define TAMSK_ERROR_WRONG_THREAD (-10)     /* tamsk_destroy from the library's own thread */
#define TAMSK_ERROR_START_FAILED (-11)     /* the control or its thread could not be made */

/* "no such member", "wrong type", ...; never null, also for unknown codes. */
const char* tamsk_error_string(int error);
/* The HRESULT of the last member call made on the calling thread (0 when it
 * succeeded). With TAMSK_ERROR_MEMBER_FAILED it is the member's own code;
 * with TAMSK_ERROR_WRONG_TYPE or TAMSK_ERROR_INVALID_ARGUMENT, the code of
 * the dispatch layer that refused the arguments. */
int32_t tamsk_last_hresult(void);

/* ---- Life cycle */
typedef struct tamsk_handle tamsk_handle;

/* FFmpeg has one log callback per process. The first Play of any control
 * routes FFmpeg's messages into the control's log (LOG events) by
 * installing its own callback, unless the host keeps the callback it set:
 * call this before the first Play of any handle (or set TAMSK_FFMPEG_LOG=keep
 * in the environment). Returns TAMSK_OK, or TAMSK_ERROR_INVALID_ARGUMENT when
 * a control's callback is in place already (too late to keep the host's). */
int tamsk_keep_ffmpeg_log(void);

/* A new control on a thread of its own, with no stream and an offscreen
 * window of 640 x 480 (the render path's). Null when it cannot be made. */
tamsk_handle* tamsk_create(void);
/* Stops the control, joins every thread of it and frees everything; safe
 * while a stream opens, plays or a drag is under way. Events not yet taken
 * are dropped. No other call on the handle may be under way or come
 * after it. Returns TAMSK_ERROR_WRONG_THREAD (and does nothing) when
 * called from the wakeup callback. A null handle is ignored. */
int tamsk_destroy(tamsk_handle* handle);
/* Frees what the library allocated for the caller (tamsk_get_string,
 * string results of tamsk_call). Null is ignored. */
void tamsk_free(const void* memory);

/* ---- Members by name (names compare without regard to case) */
typedef enum tamsk_type {
    TAMSK_TYPE_NONE = 0,
    TAMSK_TYPE_INT = 1,    /* a 32-bit signed number */
    TAMSK_TYPE_STRING = 2  /* UTF-8 text */
} tamsk_type;

/* One argument or result. As an argument, s stays the caller's; as a
 * result of type TAMSK_TYPE_STRING, s is the caller's to tamsk_free. */
typedef struct tamsk_value {
    int32_t type; /* tamsk_type */
    int32_t i;
    const char* s;
} tamsk_value;

static inline tamsk_value tamsk_int(int32_t i) {
    tamsk_value v;
    v.type = TAMSK_TYPE_INT;
    v.i = i;
    v.s = 0;
    return v;
}
static inline tamsk_value tamsk_str(const char* s) {
    tamsk_value v;
    v.type = TAMSK_TYPE_STRING;
    v.i = 0;
    v.s = s;
    return v;
}

/* A property put without parameters ("UIMode", "AppMode", "MotionBlock"). */
int tamsk_set_int(tamsk_handle* handle, const char* name, int32_t value);
int tamsk_set_string(tamsk_handle* handle, const char* name, const char* utf8);
/* A property get without parameters. A member that writes no result (such
 * as DisplayStatus) reads as 0. tamsk_get_string stores a new text in *out
 * (free it with tamsk_free; an unwritten text is ""). */
int tamsk_get_int(tamsk_handle* handle, const char* name, int32_t* out);
int tamsk_get_string(tamsk_handle* handle, const char* name, char** out);
/* Any member with its parameters in declared order, a put's value last:
 *   tamsk_value url = tamsk_str("rtsp://cam/stream"); tamsk_value r;
 *   tamsk_call(h, "Play", &url, 1, &r);
 * The member is the one of that name that takes count arguments (a get when
 * there is one); a name that exists but takes another count gives
 * TAMSK_ERROR_INVALID_ARGUMENT. Argument types are checked against the
 * member's: a number for a text parameter is TAMSK_ERROR_WRONG_TYPE.
 * result (may be null) receives the member's result, or TAMSK_TYPE_NONE
 * for a put. */
int tamsk_call(tamsk_handle* handle, const char* name, const tamsk_value* args, int count, tamsk_value* result);

typedef enum tamsk_member_kind { TAMSK_MEMBER_GET = 1, TAMSK_MEMBER_PUT = 2 } tamsk_member_kind;
#define TAMSK_MAX_PARAMS 8
typedef struct tamsk_member {
    const char* name;
    int32_t dispid;
    int32_t kind;       /* tamsk_member_kind */
    int32_t type;       /* a get's result or a put's value: tamsk_type */
    int32_t param_count; /* parameters before the value (put) or the result (get) */
    int32_t param_types[TAMSK_MAX_PARAMS];
    const char* param_names[TAMSK_MAX_PARAMS];
} tamsk_member;
/* Every member of the control's interface, in the order of its type
 * description; a property with a get and a put is listed twice. The list
 * lives as long as the library. Returns the count. */
int tamsk_members(const tamsk_member** list);

/* ---- Events
 * Taken with tamsk_wait_event on any one thread at a time. The texts stay
 * valid until the next tamsk_wait_event or tamsk_destroy on the handle.
 *
 * kind                  args[0]         args[1]        args[2]      args[3]   number
 * MESSAGE               the text        -              -            -         0
 *   (SendMsgToClient: "stopped", "FileErr")
 * REGION_COMPLETED      the text        zone number    -            -         zone number
 * PROPERTY              member name     value as text  -            -         value (int members)
 * LOG                   the line        source         -            -         level
 * STATE                 state name      cause / codec  "WxH"        rate      tamsk_state
 * FRAME                 -               -              -            -         frames presented
 * WINDOW                -               -              -            -         1 attached, 0 detached,
 *                                                                             < 0 an attach that failed
 *
 * A WINDOW event with 1 carries the window's size in width and height; a
 * failed attach gives TAMSK_ERROR_INVALID_ARGUMENT (the window never came
 * to exist) or TAMSK_ERROR_NO_DISPLAY (the X connection broke). A host
 * window that goes away detaches the control (0), which then renders
 * through the render path again.
 */
typedef enum tamsk_event_kind {
    TAMSK_EVENT_NONE = 0,
    TAMSK_EVENT_MESSAGE = 1,
    TAMSK_EVENT_REGION_COMPLETED = 2,
    TAMSK_EVENT_PROPERTY = 3,
    TAMSK_EVENT_LOG = 4,
    TAMSK_EVENT_STATE = 5,
    TAMSK_EVENT_FRAME = 6,
    TAMSK_EVENT_WINDOW = 7
} tamsk_event_kind;

/* The playback state (TAMSK_EVENT_STATE). A missing local file retries: the
 * control keeps trying it; an HTTP address that cannot be opened fails. */
typedef enum tamsk_state {
    TAMSK_STATE_IDLE = 0,     /* "idle": nothing asked, or stopped */
    TAMSK_STATE_OPENING = 1,  /* "opening": Play was called */
    TAMSK_STATE_PLAYING = 2,  /* "playing": codec, width, height and rate known */
    TAMSK_STATE_RETRYING = 3, /* "retrying": the cause, such as "Connection refused" */
    TAMSK_STATE_FAILED = 4,   /* "failed": given up; only a new Play helps */
    TAMSK_STATE_ENDED = 5     /* "ended": a file reached its end (it plays again) */
} tamsk_state;

typedef enum tamsk_log_level {
    TAMSK_LOG_DEBUG = 0,
    TAMSK_LOG_INFO = 1,
    TAMSK_LOG_WARNING = 2,
    TAMSK_LOG_ERROR = 3,
    TAMSK_LOG_OFF = 4 /* the default: no log events */
} tamsk_log_level;

typedef struct tamsk_event {
    int32_t kind; /* tamsk_event_kind */
    int32_t arg_count;
    uint64_t id; /* the observation id of a PROPERTY event, else 0 */
    const char* args[4];
    int64_t number;
    int32_t width, height; /* STATE playing, FRAME: the picture's size */
    double rate;           /* STATE playing: pictures a second */
} tamsk_event;

/* Waits up to timeout_ms (0: do not wait, < 0: for ever) for an event and
 * stores it in *event. Returns 1 with an event, 0 when none came. */
int tamsk_wait_event(tamsk_handle* handle, int timeout_ms, tamsk_event* event);

/* Called on the library's thread whenever events are waiting that were not
 * there at the last call; it should only wake the host's loop (the loop
 * then drains tamsk_wait_event with timeout 0). Null removes it. */
typedef void (*tamsk_wakeup_fn)(void* data);
int tamsk_set_wakeup_callback(tamsk_handle* handle, tamsk_wakeup_fn fn, void* data);
/* A descriptor that is readable while events wait; the host polls it and
 * never reads or closes it.
 *   GLib: g_unix_fd_add(fd, G_IO_IN, on_events, handle);
 *   Qt:   new QSocketNotifier(fd, QSocketNotifier::Read, this);
 * In the handler, drain: while (tamsk_wait_event(h, 0, &ev) == 1) ... */
int tamsk_get_wakeup_fd(tamsk_handle* handle);

/* Lines of the control's debug channel at or above level become LOG
 * events (level TAMSK_LOG_OFF, the default, stops them). Nothing is
 * written to standard output or error for them. The channel is the
 * process's: with several handles, each sees the lines of all, and the
 * lines that name a stream name it by its address (with the password of
 * this handle's address replaced by "***"). */
int tamsk_set_log_level(tamsk_handle* handle, int level);

/* Property observation: a PROPERTY event with id whenever the value of the
 * named member changes, whoever changed it (a put, the mouse, the control
 * itself), and once at once with the present value. The value is read
 * after every call and every batch of window messages handled on the
 * control's thread, and at least every 100 ms while an observation is
 * active; an event comes only when it differs from the last value seen.
 * Only members with a get without parameters can be observed. */
int tamsk_observe(tamsk_handle* handle, uint64_t id, const char* name);
int tamsk_unobserve(tamsk_handle* handle, uint64_t id);

/* ---- The render path: no X server needed, and the one way on Wayland. */
typedef enum tamsk_format {
    TAMSK_FORMAT_BGRA = 0, /* bytes B, G, R, A: CAIRO_FORMAT_ARGB32/RGB24 on little-endian */
    TAMSK_FORMAT_RGBA = 1  /* bytes R, G, B, A */
} tamsk_format;
/* Draws the current picture with its overlays, as the window would show it
 * at width x height, into pixels (rows of stride bytes, stride >=
 * width * 4). Alpha is always 255, so the pixels are premultiplied and
 * straight alike. Every call writes the whole picture, changed or not, and
 * only the first width * 4 bytes of each row: a row's padding is left as
 * the host had it. A new size becomes the control's size: the picture takes
 * it with the next decoded frame (the library asks the control to rebuild
 * its frame buffer). A FRAME event tells that a new picture is ready.
 * TAMSK_ERROR_ATTACHED while the control is in an X window. */
int tamsk_render_sw(tamsk_handle* handle, int width, int height, int stride, int format, void* pixels);

typedef enum tamsk_mouse_action {
    TAMSK_MOUSE_MOVE = 0,
    TAMSK_MOUSE_PRESS = 1,
    TAMSK_MOUSE_RELEASE = 2
} tamsk_mouse_action;
#define TAMSK_BUTTON_LEFT 1
#define TAMSK_BUTTON_RIGHT 2
#define TAMSK_BUTTON_MIDDLE 4
#define TAMSK_MOD_SHIFT 1
#define TAMSK_MOD_CONTROL 2
/* Mouse input in render-path pixels, handled before the call returns, as
 * the window's own input: for PRESS and RELEASE, buttons names the one
 * button; for MOVE, the buttons held. A second left press within 500 ms and
 * 2 pixels is a double click. Positions outside the last rendered size are
 * not seen (the control does not capture the mouse). */
int tamsk_input_mouse(tamsk_handle* handle, int action, int x, int y, int buttons, int modifiers);
/* A key (an X keysym) pressed (1) or released (0); the control has no key
 * bindings of its own today. */
int tamsk_input_key(tamsk_handle* handle, uint32_t keysym, int pressed, int modifiers);

/* ---- An X11 window (the display named by DISPLAY)
 * Puts the control into the host's X window xid: it fills the window and
 * follows its size. Returns at once; the library waits (up to
 * TAMSK_MAX_WAIT_MS) for the window to exist on its own X connection, so a
 * toolkit need not sync its own, and raises a WINDOW event (1, or a
 * negative error when the window never came). flags: 0. */
int tamsk_attach_x11(tamsk_handle* handle, unsigned long xid, int flags);
/* Takes the control out of its X window; the render path works again. */
int tamsk_detach(tamsk_handle* handle);

#ifdef __cplusplus
}
#endif

#endif

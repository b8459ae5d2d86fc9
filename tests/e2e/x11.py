#!/usr/bin/env python3
"""Looks at and closes top-level windows on $DISPLAY, as a window manager would.

  x11.py windows        JSON list of {"id", "name", "viewable"} of the root's children
  x11.py close ID       sends the window a WM_DELETE_WINDOW request (the close button)
  x11.py key ID KEYSYM  focuses the window and types one key (e.g. Return, or Alt_L+r with the
                        keys before "+" held down) through XTest
  x11.py type ID TEXT   focuses the window and types printable ASCII text through XTest

Plain libX11 through ctypes, so the tests need no window manager or extra tool.
"""
import ctypes
import ctypes.util
import json
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                   ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_void_p)]
x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

IS_VIEWABLE = 2
CLIENT_MESSAGE = 33


def open_display():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open display")
    return display


def name_of(display, window):
    utf8 = x11.XInternAtom(display, b"UTF8_STRING", 0)
    prop = x11.XInternAtom(display, b"_NET_WM_NAME", 0)
    kind, fmt, count, rest, data = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x11.XGetWindowProperty(display, window, prop, 0, 4096, 0, utf8, ctypes.byref(kind), ctypes.byref(fmt),
                              ctypes.byref(count), ctypes.byref(rest), ctypes.byref(data)) != 0 or not data.value:
        return None
    text = ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
    x11.XFree(data)
    return text


def windows(display):
    root, parent = Window(), Window()
    children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                   ctypes.byref(children), ctypes.byref(count))
    found = []
    for i in range(count.value):
        w = children[i]
        attrs = XWindowAttributes()
        x11.XGetWindowAttributes(display, w, ctypes.byref(attrs))
        name = name_of(display, w)
        if name is not None:
            found.append({"id": w, "name": name, "viewable": attrs.map_state == IS_VIEWABLE,
                          "width": attrs.width, "height": attrs.height})
    if count.value:
        x11.XFree(children)
    return found


def close(display, window):
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)


xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeycodeToKeysym.restype = ctypes.c_ulong
x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
REVERT_TO_PARENT = 2


def press(display, keysym):
    """Types the key that produces `keysym`, with Shift when the keysym is the key's second level."""
    code = x11.XKeysymToKeycode(display, keysym)
    if not code:
        sys.exit(f"no key for keysym {keysym:#x}")
    shift = x11.XKeycodeToKeysym(display, code, 0) != keysym
    shift_code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"Shift_L"))
    if shift:
        xtst.XTestFakeKeyEvent(display, shift_code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    if shift:
        xtst.XTestFakeKeyEvent(display, shift_code, 0, 0)
    x11.XSync(display, 0)


def key(display, window, keysym_names):
    x11.XSetInputFocus(display, window, REVERT_TO_PARENT, 0)
    *held, last = keysym_names.split("+")
    codes = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode())) for name in held]
    for code in codes:
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
    press(display, x11.XStringToKeysym(last.encode()))
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XSync(display, 0)


def type_text(display, window, text):
    x11.XSetInputFocus(display, window, REVERT_TO_PARENT, 0)
    for char in text:
        if not " " <= char <= "~":
            sys.exit(f"cannot type {char!r}")
        press(display, ord(char))  # printable ASCII keysyms equal their code points


def main():
    display = open_display()
    if sys.argv[1:] == ["windows"]:
        print(json.dumps(windows(display), ensure_ascii=False))
    elif len(sys.argv) == 3 and sys.argv[1] == "close":
        close(display, int(sys.argv[2]))
    elif len(sys.argv) == 4 and sys.argv[1] == "key":
        key(display, int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "type":
        type_text(display, int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

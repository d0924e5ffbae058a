"""Paints the root window of the default display grey with a coloured square in each corner
(top-left red, top-right green, bottom-left blue, bottom-right yellow), sized to the screen as it
is now, so a screendump tells which corner of the screen the panel shows where."""
import ctypes
import sys

SIZE = 64
GREY = 0x404040
CORNERS = {"top-left": 0xFF0000, "top-right": 0x00FF00,
           "bottom-left": 0x0000FF, "bottom-right": 0xFFFF00}


def load_x11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    for name in ("XDisplayWidth", "XDisplayHeight", "XDefaultDepth"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XRootWindow.restype = ctypes.c_ulong
    x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCreatePixmap.restype = ctypes.c_ulong
    x11.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint,
                                  ctypes.c_uint]
    x11.XCreateGC.restype = ctypes.c_void_p
    x11.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
    x11.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    x11.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                   ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    x11.XSetWindowBackgroundPixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFreePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFreeGC.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def main():
    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    screen = x11.XDefaultScreen(display)
    root = x11.XRootWindow(display, screen)
    width, height = x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen)
    pixmap = x11.XCreatePixmap(display, root, width, height, x11.XDefaultDepth(display, screen))
    gc = x11.XCreateGC(display, pixmap, 0, None)
    places = {"top-left": (0, 0), "top-right": (width - SIZE, 0),
              "bottom-left": (0, height - SIZE), "bottom-right": (width - SIZE, height - SIZE)}
    x11.XSetForeground(display, gc, GREY)
    x11.XFillRectangle(display, pixmap, gc, 0, 0, width, height)
    for corner, colour in CORNERS.items():
        x11.XSetForeground(display, gc, colour)
        x11.XFillRectangle(display, pixmap, gc, *places[corner], SIZE, SIZE)
    # the window keeps its own reference to the pixmap, so it outlives this client
    x11.XSetWindowBackgroundPixmap(display, root, pixmap)
    x11.XClearWindow(display, root)
    x11.XFreePixmap(display, pixmap)
    x11.XFreeGC(display, gc)
    x11.XCloseDisplay(display)
    print(f"{width}x{height}")


if __name__ == "__main__":
    main()

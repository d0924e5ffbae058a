"""What `tiltvane list` prints: the monitor block as xrandr gave it under its header, a blank
line, then every X input device under another header, its name shown as it is or quoted."""
from xserver import x_input_devices

DISPLAYS_HEAD = b"DISPLAYS:\nID\tState\tResolution\tName\n"
INPUTS_HEAD = b"INPUTS:\nID\tName\n"

SHORT_ESCAPES = {"\a": "\\a", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\v": "\\v"}


def shown(name):
    """A device name as the listing prints it: as it is, or, when it holds a control character or
    bytes that are not UTF-8 or begins with a double quote, as Go's %q prints it (the whole name
    quoted)."""
    text = name.decode("utf-8", "surrogateescape")  # a byte that is not UTF-8 becomes U+DC80..U+DCFF
    if not text.startswith('"') and \
            not any(ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f or 0xdc80 <= ord(c) <= 0xdcff for c in text):
        return name
    out = ""
    for c in text:
        if 0xdc80 <= ord(c) <= 0xdcff:
            out += f"\\x{ord(c) - 0xdc00:02x}"
        elif c in "\"\\":
            out += "\\" + c
        elif c.isprintable():
            out += c
        elif c in SHORT_ESCAPES:
            out += SHORT_ESCAPES[c]
        elif ord(c) < 0x20 or ord(c) == 0x7f:
            out += f"\\x{ord(c):02x}"
        else:
            out += f"\\u{ord(c):04x}" if ord(c) <= 0xffff else f"\\U{ord(c):08x}"
    return b'"' + out.encode() + b'"'


def device_rows(display):
    """The listing's row of each input device of the display, in the server's order."""
    return [b"%d\t%s\n" % (device, shown(name)) for device, name, _ in x_input_devices(display)]


def listing_head(monitors):
    """All that the listing prints before its device rows, with xrandr's monitor block."""
    return DISPLAYS_HEAD + monitors + b"\n" + INPUTS_HEAD


def listing(display, monitors):
    """The whole listing of the display, with xrandr's monitor block."""
    return listing_head(monitors) + b"".join(device_rows(display))

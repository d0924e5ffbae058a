"""A 3-D accelerometer on a HID sensor hub, made through /dev/uhid: the kernel's hid-sensor-hub
and hid-sensor-accel-3d drivers then offer it as an IIO device, as on a real convertible.

Usage: accel.py READING_FILE. The file holds "x y z" in units of 0.01 g; it is read afresh each
time the kernel asks for a sample, so a test turns the sensor by replacing the file. While a file
READING_FILE.after-sleep exists ("x y z n"), its reading is served instead once the guest has
slept n times since that file was first seen (the sensor turned while the machine sleeps). Each
sample served adds a line to READING_FILE.served (the time, s since the epoch), so a test sees
every read.
Runs until killed; the device goes away with it."""
import os
import struct
import sys
import time

from sleeps import Sleeps

# one HID item: tag and type in the high bits, the data's size (0, 1, 2, 4 bytes) in the low two
def item(prefix, value=None, size=None):
    if value is None:
        return bytes([prefix])
    size = size or (1 if -128 <= value <= 255 else 2 if -32768 <= value <= 65535 else 4)
    code = {1: 1, 2: 2, 4: 3}[size]
    return bytes([prefix | code]) + value.to_bytes(size, "little", signed=value < 0)

usage_page = lambda page: item(0x04, page)
usage = lambda u: item(0x08, u, 2)
collection = lambda kind: item(0xA0, kind, 1)
end_collection = lambda: item(0xC0)
logical_min = lambda v: item(0x14, v)
logical_max = lambda v: item(0x24, v)
report_size = lambda bits: item(0x74, bits)
report_count = lambda n: item(0x94, n)
report_id = lambda n: item(0x84, n)
unit_exponent = lambda e: item(0x54, e & 0xF, 1)
feature = lambda flags: item(0xB0, flags, 1)
input_ = lambda flags: item(0x80, flags, 1)
ARRAY, VARIABLE = 0x00, 0x02

# from the HID Usage Tables, Sensors page
SENSOR_PAGE = 0x20
ACCELEROMETER_3D = 0x73
PHYSICAL, LOGICAL = 0x00, 0x02
REPORT_INTERVAL, REPORTING_STATE, POWER_STATE = 0x030E, 0x0316, 0x0319
REPORTING_STATES = range(0x0840, 0x0846)   # no events, all events, threshold events, ... wake
POWER_STATES = range(0x0850, 0x0856)       # undefined, D0 full power ... D4 power off
ACCEL_X, ACCEL_Y, ACCEL_Z = 0x0453, 0x0454, 0x0455
REPORT = 1


def selection(property_usage, choices):
    """A named array (one byte) whose value picks one of the choices, as the hub's states are."""
    out = usage(property_usage) + logical_min(0) + logical_max(len(choices) - 1)
    out += report_size(8) + report_count(1) + collection(LOGICAL)
    for choice in choices:
        out += usage(choice)
    return out + feature(ARRAY) + end_collection()


def descriptor():
    # the kernel takes a physical collection on the sensor page for a sensor hub's sensor
    out = usage_page(SENSOR_PAGE) + item(0x08, ACCELEROMETER_3D, 1) + collection(PHYSICAL)
    out += report_id(REPORT)
    out += selection(REPORTING_STATE, REPORTING_STATES)
    out += selection(POWER_STATE, POWER_STATES)
    out += usage(REPORT_INTERVAL) + logical_min(0) + logical_max(0x7FFF)
    out += report_size(16) + report_count(1) + unit_exponent(0) + feature(VARIABLE)
    # each axis a field of its own: signed 16 bits in 0.01 g
    out += logical_min(-32767) + logical_max(32767) + report_size(16) + report_count(1)
    out += unit_exponent(-2)
    for axis in (ACCEL_X, ACCEL_Y, ACCEL_Z):
        out += usage(axis) + input_(VARIABLE)
    return out + end_collection()


# struct uhid_event: a 32-bit type, then the largest member of its union (uhid_create2_req)
EVENT_SIZE = 4 + 128 + 64 + 64 + 2 + 2 + 4 * 4 + 4096
DESTROY, GET_REPORT, GET_REPORT_REPLY, CREATE2, SET_REPORT, SET_REPORT_REPLY = 1, 9, 10, 11, 13, 14
FEATURE, INPUT = 0, 2
BUS_VIRTUAL = 6


def event(kind, body):
    return struct.pack("<I", kind) + body.ljust(EVENT_SIZE - 4, b"\0")


def create(rd):
    body = struct.pack("<128s64s64sHHIIII", b"tiltvane test accelerometer", b"", b"",
                       len(rd), BUS_VIRTUAL, 0x1209, 0x0001, 1, 0) + rd
    return event(CREATE2, body)


def values(path):
    with open(path) as text:
        x, y, z = (int(word) for word in text.read().split())
    return x, y, z


class Reading:
    def __init__(self, path):
        self.path = path
        self.sleeps = Sleeps()
        self.slept_before = None  # the guest's sleeps when the after-sleep reading appeared

    def report(self):
        try:
            x, y, z = self.current()
        except (OSError, ValueError):
            x = y = z = 0
        with open(self.path + ".served", "a") as served:
            served.write(f"{time.time():.6f}\n")
        return struct.pack("<Bhhh", REPORT, x, y, z)

    def current(self):
        try:
            with open(self.path + ".after-sleep") as text:
                *after, count = (int(word) for word in text.read().split())
        except FileNotFoundError:
            self.slept_before = None
            return values(self.path)
        if self.slept_before is None:
            self.slept_before = self.sleeps.count()
        if self.sleeps.count() - self.slept_before >= count:
            return tuple(after)
        return values(self.path)


def main():
    sensor = Reading(sys.argv[1])
    features = bytearray(struct.pack("<BBBH", REPORT, 0, 0, 100))
    uhid = os.open("/dev/uhid", os.O_RDWR)
    os.write(uhid, create(descriptor()))
    while True:
        raw = os.read(uhid, EVENT_SIZE)
        kind = struct.unpack_from("<I", raw)[0]
        if kind == GET_REPORT:
            request, number, rtype = struct.unpack_from("<IBB", raw, 4)
            data = sensor.report() if rtype == INPUT else bytes(features)
            os.write(uhid, event(GET_REPORT_REPLY, struct.pack("<IHH", request, 0, len(data)) + data))
        elif kind == SET_REPORT:
            request, number, rtype, size = struct.unpack_from("<IBBH", raw, 4)
            if rtype == FEATURE:
                data = raw[12:12 + size]
                features[:len(data)] = data[:len(features)]
            os.write(uhid, event(SET_REPORT_REPLY, struct.pack("<IH", request, 0)))


if __name__ == "__main__":
    main()

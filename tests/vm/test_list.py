"""`tiltvane list` on a real X server: its monitors as xrandr sees them, its devices as the
server lists them."""
from desktop import OUTPUT, TABLET


def test_list_prints_the_real_monitors_then_the_real_devices(desktop):
    result = desktop.tiltvane("list")
    assert (result.code, result.err) == (0, ""), f"list failed: {result}"

    monitors = desktop.sh("xrandr --listactivemonitors")
    displays = f"DISPLAYS:\nID\tState\tResolution\tName\n{monitors}\n"
    assert result.out.startswith(displays), (
        f"the monitor part is not xrandr's own listing:\n{result.out}")
    assert OUTPUT in monitors, f"xrandr lists no {OUTPUT}:\n{monitors}"

    inputs = result.out[len(displays):]
    assert inputs.startswith("INPUTS:\nID\tName\n"), f"no device part after the monitors:\n{inputs}"
    rows = inputs.split("\n")[2:-1]
    listed = {}
    for row in rows:
        device, _, name = row.partition("\t")
        listed[int(device)] = name
    assert len(listed) == len(rows), f"a device is listed twice:\n{inputs}"
    assert listed == desktop.devices(), (
        f"the devices listed differ from the X server's:\n{inputs}")
    assert TABLET in listed.values(), f"the tablet is not listed:\n{inputs}"

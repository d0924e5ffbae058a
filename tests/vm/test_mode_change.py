"""A mode change under the daemon, as when a user picks another resolution: the picture stays
turned as the sensor says, and touches land right at the new size."""
from daemon import Daemon, within_passes
from desktop import OUTPUT, poll
from checks import MATRICES, check_matrices, check_picture, check_screen, check_touches

MODE = (1024, 768)


def test_mode_change_while_the_daemon_holds_left(accelerometer, fresh):
    start = fresh.mode()
    assert start != MODE, f"the panel starts at {start}, the mode this test changes to"
    fresh.set_reading(100, 0, 0)
    two_passes = within_passes(fresh, 2)
    try:
        with Daemon(fresh) as daemon:
            assert fresh.all_matrices(MATRICES["left"], two_passes), "the daemon did not turn left"
            fresh.sh(f"xrandr --output {OUTPUT} --mode {MODE[0]}x{MODE[1]}")
            # the next pass has ended once the one after it has begun
            passes = len(daemon.passes())
            found = poll(daemon.passes, lambda now: len(now) >= passes + 2, two_passes)
            assert len(found) >= passes + 2, f"no two passes after the mode change: {found}"
            assert fresh.mode() == MODE, f"the mode is {fresh.mode()}, not {MODE}"
            check_screen(fresh, "left", MODE)
            check_matrices(fresh, "left")
            check_picture(fresh, "left", "left-after-mode-change")
            check_touches(fresh, "left")
            daemon.check_no_error()
    finally:
        fresh.sh(f"xrandr --output {OUTPUT} --mode {start[0]}x{start[1]}")

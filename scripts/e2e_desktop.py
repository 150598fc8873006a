#!/usr/bin/python3
"""Desktop helpers for the end-to-end scripts (Debian's python3 with python3-xlib).

  e2e_desktop.py client PNG ZOOM CROP
      finds the main window's client area in a screenshot of a whole screen (a compositor's
      output, say) by its chart, whose newest column sits at the right-hand edge; prints
      "X Y WIDTH HEIGHT" as measured on the screen and writes the client area to CROP
  e2e_desktop.py red PNG Y
      "COUNT RIGHTMOST": how many pixels of row Y are pure red, and the rightmost one's x (-1)
  e2e_desktop.py images SECONDS
      counts the image uploads (PutImage, ShmPutImage) that clients send to the X server of
      $DISPLAY during SECONDS: a window that is painted uploads its pixels
"""
import subprocess
import sys
import threading
import time

from e2e_x11 import read_png

GRID = (0, 128, 0)
CLIENT_COLOURS = {(0, 0, 0), GRID, (255, 0, 0), (0, 0, 255), (255, 255, 255)}


def locate_client(image, zoom):
    """(x, y, width, height) of the client area, or None when no chart is on the screen."""
    grid = [(x, y) for y in range(image.height) for x in range(image.width)
            if image.at(x, y) == GRID]
    if not grid:
        return None
    right = max(x for x, _ in grid)
    # The top grid row is chart row 10, below the 100-pixel panel.
    top = min(y for _, y in grid) - 100 - 10 * zoom
    if top < 0:
        return None
    # The panel's top row is black from edge to edge; the chart's newest column runs to the
    # bottom in client colours. Whatever surrounds the client (frame, title, desktop) is not.
    left = right
    while left > 0 and image.at(left - 1, top) == (0, 0, 0):
        left -= 1
    bottom = top
    while bottom + 1 < image.height and image.at(right, bottom + 1) in CLIENT_COLOURS:
        bottom += 1
    return left, top, right - left + 1, bottom - top + 1


def count_images(seconds):
    from Xlib import display
    from Xlib.ext import record

    control = display.Display()
    shm = control.query_extension("MIT-SHM")
    ranges = [{
        "core_requests": (72, 72),  # PutImage
        "core_replies": (0, 0),
        "ext_requests": (shm.major_opcode if shm.present else 0,
                         shm.major_opcode if shm.present else 0, 3, 3),  # ShmPutImage
        "ext_replies": (0, 0, 0, 0),
        "delivered_events": (0, 0),
        "device_events": (0, 0),
        "errors": (0, 0),
        "client_started": False,
        "client_died": False,
    }]
    context = control.record_create_context(0, [record.AllClients], ranges)
    # The context must exist on the server before another connection enables it.
    control.sync()
    count = 0

    def seen(reply):
        nonlocal count
        if reply.category == record.FromClient:
            count += 1

    watcher = display.Display()
    thread = threading.Thread(target=lambda: watcher.record_enable_context(context, seen))
    thread.start()
    time.sleep(seconds)
    control.record_disable_context(context)
    control.flush()
    thread.join()
    control.record_free_context(context)
    control.close()
    return count


def main(argv):
    if len(argv) == 4 and argv[0] == "client":
        found = locate_client(read_png(argv[1]), int(argv[2]))
        if found is None:
            print("no chart on the screen")
            return 1
        x, y, width, height = found
        subprocess.run(["convert", argv[1], "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                        argv[3]], check=True)
        print(x, y, width, height)
    elif len(argv) == 3 and argv[0] == "red":
        image, y = read_png(argv[1]), int(argv[2])
        reds = [x for x in range(image.width) if image.at(x, y) == (255, 0, 0)]
        print(len(reds), max(reds, default=-1))
    elif len(argv) == 2 and argv[0] == "images":
        print(count_images(float(argv[1])))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

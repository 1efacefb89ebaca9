#!/usr/bin/env python3
"""Whether an X window's icon (_NET_WM_ICON, which Wine sets from the
Windows window's icon) is Brenvik's: each image in it whose size the tree's
icons have (assets/icons/hicolor/NxN) matches that PNG within a small
difference per channel.

usage: window_icon.py WINDOW-ID ICON-FOLDER
Prints the sizes compared and the largest mean difference; status 0 when at
least one size was compared and all matched, 1 otherwise.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "installer"))
from wizard_bitmap import read_png  # noqa: E402

LIMIT = 8  # mean difference per channel, of 255


def main():
    window, folder = sys.argv[1], sys.argv[2]
    text = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"], capture_output=True, text=True).stdout
    if "=" not in text:
        print("no _NET_WM_ICON")
        return 1
    numbers = [int(n) for n in text.split("=", 1)[1].replace(",", " ").split()]
    compared, worst, pos = [], 0.0, 0
    while pos + 2 <= len(numbers):
        width, height = numbers[pos], numbers[pos + 1]
        pixels = numbers[pos + 2:pos + 2 + width * height]
        pos += 2 + width * height
        png = os.path.join(folder, f"{width}x{height}", "apps", "app.brenvik.Brenvik.png")
        if width != height or not os.path.exists(png):
            continue
        _, _, channels, rows = read_png(png)
        total = 0
        for i, argb in enumerate(pixels):
            y, x = divmod(i, width)
            want = rows[y][x * channels:x * channels + 3]
            got = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
            total += sum(abs(a - b) for a, b in zip(got, want))
        mean = total / (3 * width * height)
        worst = max(worst, mean)
        compared.append(f"{width}x{height}")
    print(f"sizes {' '.join(compared) or 'none'}, largest mean difference {worst:.1f}")
    return 0 if compared and worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())

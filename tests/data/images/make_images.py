#!/usr/bin/env python3
"""Makes the small images of this folder. Run from here; needs ImageMagick's convert.

sample.*          7 x 5: three red columns, then four blue ones, in each of the five formats.
transparent.png   6 x 4 RGBA: three opaque red columns, then three fully transparent columns
                  whose hidden colour is green.
two-frames.gif    two frames on an 8 x 8 canvas: 4 x 4 red at (2, 1), then 6 x 2 blue.
two-pages.tif     two pages: 4 x 4 red, then 6 x 2 blue.
wide.png, tall.png, many-pixels.png
                  1-bit grey PNGs of 8193 x 1, 1 x 8193 and 4097 x 4097 pixels, each one step past
                  a size the program refuses; widest.png, 8192 x 1, is the widest it takes.
bomb.*            a few hundred bytes that claim 100000 x 100000 pixels (65000 x 65000 where the
                  format cannot say more).
"""
import os
import struct
import subprocess
import zlib

RED, BLUE, GREEN = (255, 0, 0), (0, 0, 255), (0, 255, 0)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, rows, colour_type, rows_data=None, bit_depth=8):
    raw = rows_data if rows_data is not None else b"".join(b"\0" + bytes(r) for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def solid_rows(width, height, colour):
    return [[c for _ in range(width) for c in colour] for _ in range(height)]


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


def convert(*args):
    subprocess.run(["convert", *args], check=True)


sample_rows = [[c for x in range(7) for c in (RED if x < 3 else BLUE)] for _ in range(5)]
write("sample.png", png(7, 5, sample_rows, 2))
for ext in ("bmp", "jpg", "gif", "tif"):
    options = ["-compress", "None"] if ext == "tif" else []
    convert("sample.png", *options, f"{ext}:sample.{ext}" if ext != "jpg" else "sample.jpg")

transparent_rows = [[c for x in range(6) for c in (RED + (255,) if x < 3 else GREEN + (0,))]
                    for _ in range(4)]
write("transparent.png", png(6, 4, transparent_rows, 6))

write("red.png", png(4, 4, solid_rows(4, 4, RED), 2))
write("blue.png", png(6, 2, solid_rows(6, 2, BLUE), 2))
convert("-page", "8x8+2+1", "red.png", "-page", "8x8+0+0", "blue.png", "two-frames.gif")
convert("red.png", "blue.png", "-compress", "None", "two-pages.tif")
os.remove("red.png")
os.remove("blue.png")



def black_bits(width, height):
    return png(width, height, None, 0, rows_data=b"\0" * ((width + 7) // 8 + 1) * height,
               bit_depth=1)


write("widest.png", black_bits(8192, 1))
write("wide.png", black_bits(8193, 1))
write("tall.png", black_bits(1, 8193))
write("many-pixels.png", black_bits(4097, 4097))

# A PNG whose one row of zeros is all its data: the header alone asks for 30 GB of pixels.
write("bomb.png", png(100000, 100000, None, 2, rows_data=b"\0" * 301))


def patched(name, offset, fmt, *values):
    data = bytearray(open(name, "rb").read())
    struct.pack_into(fmt, data, offset, *values)
    return bytes(data)


# JPEG: the frame header (SOF0 or SOF2) holds height and width, big-endian, after its length
# and precision.
jpeg = open("sample.jpg", "rb").read()
sof = next(i for i in range(len(jpeg) - 1) if jpeg[i] == 0xFF and jpeg[i + 1] in (0xC0, 0xC2))
write("bomb.jpg", patched("sample.jpg", sof + 5, ">HH", 65000, 65000))
# GIF: the logical screen and the first image descriptor, little-endian.
gif = open("sample.gif", "rb").read()
descriptor = gif.index(b"\x2c")
while struct.unpack_from("<HH", gif, descriptor + 1) != (0, 0):
    descriptor = gif.index(b"\x2c", descriptor + 1)
data = bytearray(gif)
struct.pack_into("<HH", data, 6, 65000, 65000)
struct.pack_into("<HH", data, descriptor + 5, 65000, 65000)
write("bomb.gif", bytes(data))
# BMP: width and height in the info header.
write("bomb.bmp", patched("sample.bmp", 18, "<ii", 100000, 100000))
# TIFF: the ImageWidth (256) and ImageLength (257) entries of the first directory.
tif = bytearray(open("sample.tif", "rb").read())
endian = "<" if tif[:2] == b"II" else ">"
(ifd,) = struct.unpack_from(endian + "I", tif, 4)
(count,) = struct.unpack_from(endian + "H", tif, ifd)
for i in range(count):
    entry = ifd + 2 + 12 * i
    tag, kind = struct.unpack_from(endian + "HH", tif, entry)
    if tag in (256, 257):
        if kind == 3:
            struct.pack_into(endian + "H", tif, entry + 8, 65000)
        else:
            struct.pack_into(endian + "I", tif, entry + 8, 100000)
write("bomb.tif", bytes(tif))

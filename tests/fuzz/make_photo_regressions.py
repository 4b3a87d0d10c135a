#!/usr/bin/env python3
"""Writes the small hostile photos of regressions/photo/: each once broke the
photo path (a wrong picture, a corrupt file taken, stray memory in an
output). The photo replay test runs them; the tools' tests check each one's
status. Run from anywhere: python3 tests/fuzz/make_photo_regressions.py"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regressions", "photo")


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, bits, colour, rows, extra=b"", palette=None):
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bits,
                                                                  colour, 0, 0, 0))
    out += extra
    if palette is not None:
        out += png_chunk(b"PLTE", palette)
    raw = b"".join(b"\0" + r for r in rows)
    return out + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


def ramp_rows(width, height, channels):
    return [bytes((x * 16 + y * 8 + c * 40) & 0xFF for x in range(width) for c in range(channels))
            for y in range(height)]


def tiff(width, height, bits, samples, photometric, strips, planar=1, compression=1,
         extra=None, rows_per_strip=None, tiles=None):
    """A little-endian TIFF of one directory; `strips` are the strips' (or
    with `tiles` = (width, height), the tiles') bytes."""
    tags = {256: (3, [width]), 257: (3, [height]), 258: (3, [bits] * samples),
            259: (3, [compression]), 262: (3, [photometric]), 277: (3, [samples]),
            278: (3, [rows_per_strip or height]), 284: (3, [planar])}
    tags.update(extra or {})
    data = b"".join(strips)
    data_at = 8
    ifd_at = data_at + len(data) + (len(data) & 1)
    offsets, at = [], data_at
    for s in strips:
        offsets.append(at)
        at += len(s)
    if tiles is None:
        tags[273] = (4, offsets)
        tags[279] = (4, [len(s) for s in strips])
    else:
        del tags[278]
        tags[322] = (3, [tiles[0]])
        tags[323] = (3, [tiles[1]])
        tags[324] = (4, offsets)
        tags[325] = (4, [len(s) for s in strips])
    entries = sorted(tags.items())
    heap_at = ifd_at + 2 + 12 * len(entries) + 4
    ifd, heap = b"", b""
    for tag, (kind, values) in entries:
        unit = 2 if kind == 3 else 4
        packed = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
        if len(packed) <= 4:
            field = packed.ljust(4, b"\0")
        else:
            field = struct.pack("<I", heap_at + len(heap))
            heap += packed
        ifd += struct.pack("<HHI", tag, kind, len(packed) // unit) + field
    head = b"II*\0" + struct.pack("<I", ifd_at)
    pad = b"\0" * (ifd_at - data_at - len(data))
    return head + data + pad + struct.pack("<H", len(entries)) + ifd + b"\0\0\0\0" + heap


def samples16(values):
    return b"".join(struct.pack("<H", v) for v in values)


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {}
    w, h = 8, 6
    # An iCCP chunk whose data is no zlib stream: the profile must be left out.
    files["png-iccp-not-zlib.png"] = png(w, h, 8, 2, ramp_rows(w, h, 3),
                                         extra=png_chunk(b"iCCP", b"ICC profile\0\0" +
                                                         b"not a zlib stream" * 4))
    # XMP whose one description holds no property: the TIFF writer drops such
    # a packet without a word, so the loss must be named.
    packet = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
              b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
              b'<rdf:Description rdf:about=""/></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')
    files["png-xmp-without-properties.png"] = png(w, h, 8, 2, ramp_rows(w, h, 3),
                                                  extra=png_chunk(b"iTXt", b"XML:com.adobe.xmp" +
                                                                  b"\0\0\0\0\0" + packet))
    # Palette of 2 entries, pixels up to index 15.
    files["png-short-palette.png"] = png(w, h, 8, 3, [bytes((x + y) % 16 for x in range(w))
                                                      for y in range(h)],
                                         palette=b"\x10\x20\x30\x40\x50\x60")
    # A header claiming 32768 x 32768 over a few bytes of data.
    files["png-claims-a-gigapixel.png"] = png(32768, 32768, 8, 0, [b"\0" * 4])
    # 16-bit RGB stored plane after plane.
    planes = [samples16([(x * 4000 + y * 500 + c * 20000) & 0xFFFF for y in range(h)
                         for x in range(w)]) for c in range(3)]
    files["tiff-planar-16bit.tif"] = tiff(w, h, 16, 3, 2, planes, planar=2)
    files["tiff-planar-8bit.tif"] = tiff(w, h, 8, 3, 2,
                                         [bytes((x * 30 + y * 5 + c * 70) & 0xFF for y in range(h)
                                                for x in range(w)) for c in range(3)], planar=2)
    # RGBA, unassociated alpha (ExtraSamples 2) and associated (1).
    rgba = bytes(v for y in range(h) for x in range(w) for v in (200, 100, 50, 128))
    files["tiff-unassociated-alpha.tif"] = tiff(w, h, 8, 4, 2, [rgba], extra={338: (3, [2])})
    files["tiff-associated-alpha.tif"] = tiff(w, h, 8, 4, 2, [rgba], extra={338: (3, [1])})
    # 4-bit grey, 2-bit grey and 4-bit palette (16 entries, 16-bit colour map).
    files["tiff-grey-4bit.tif"] = tiff(w, h, 4, 1, 1, [bytes(((2 * x) << 4 | (2 * x + 1)) & 0xFF
                                                             for y in range(h)
                                                             for x in range(w // 2))])
    files["tiff-grey-2bit.tif"] = tiff(w, h, 2, 1, 1, [bytes(0b00011011 for _ in range(h * 2))])
    colour_map = [i * 4369 for i in range(16)] + [65535 - i * 4369 for i in range(16)] + \
        [32768] * 16
    files["tiff-palette-4bit.tif"] = tiff(w, h, 4, 1, 3, [bytes(0x0F for _ in range(h * 4))],
                                          extra={320: (3, colour_map)})
    # 16-bit CMYK.
    files["tiff-cmyk-16bit.tif"] = tiff(w, h, 16, 4, 5, [samples16([0, 30000, 65535, 10000] *
                                                                   (w * h))])
    # RGB in 16 x 16 tiles over 20 x 12 pixels: R = x, G = y, B = 7.
    tile_list = []
    for ty in range(0, 12, 16):
        for tx in range(0, 20, 16):
            tile_list.append(bytes(v for y in range(16) for x in range(16)
                                   for v in (tx + x, ty + y, 7)))
    files["tiff-tiles.tif"] = tiff(20, 12, 8, 3, 2, tile_list, tiles=(16, 16))
    # YCbCr subsampled 2 x 2, uncompressed: blocks of four Y, then Cb and Cr.
    # Y is 60 + 20 * the block's column, chroma neutral: grey.
    blocks = b"".join(bytes([60 + 20 * bx] * 4 + [128, 128]) for by in range(h // 2)
                      for bx in range(w // 2))
    files["tiff-ycbcr-subsampled.tif"] = tiff(w, h, 8, 3, 6, [blocks],
                                              extra={530: (3, [2, 2])})
    # A compression no decoder knows, and a strip shorter than its rows.
    grey = bytes((x * 20 + y * 10) & 0xFF for y in range(h) for x in range(w))
    files["tiff-unknown-compression.tif"] = tiff(w, h, 8, 1, 1, [grey], compression=60000)
    files["tiff-short-strip.tif"] = tiff(w, h, 8, 1, 1, [grey[:20]])
    # A deflate strip of bytes that are no deflate stream.
    files["tiff-garbage-strip.tif"] = tiff(w, h, 8, 1, 1, [bytes(range(7, 55))], compression=8)
    # A TIFF header whose first directory starts two bytes before the end:
    # the camera RAW signature test once read past the file for its entries.
    files["tiff-directory-past-a-short-file.tif"] = b"II*\0" + struct.pack("<I", 8) + b"\x13\0"
    # The HEIF seed with its picture 8,847,380 pixels wide (its ispe box):
    # past the decoder's own limits, which the decoder reports as memory
    # running short.
    seed = os.path.join(os.path.dirname(OUT), "..", "corpus", "photo", "heif_colour_metadata.heic")
    with open(seed, "rb") as f:
        heif = bytearray(f.read())
    ispe = heif.find(b"ispe")
    heif[ispe + 8:ispe + 12] = struct.pack(">I", 8847380)
    files["heif-size-past-the-decoders-limits.heic"] = bytes(heif)
    for name, data in sorted(files.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

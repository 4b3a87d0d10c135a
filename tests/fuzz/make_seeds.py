#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into corpus/<target>/.

Each seed is a meaningful starting point in the target's input layout (see
the comment at the top of each fuzz_<target>.cpp). The model seeds come from
lorvan_make_model, whose path is the first argument.
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def process_record(w, h, stride, left, top, mw, mh, fusion=0, src_size=None, dst_size=None,
                   dst=(None, None, None), src_sel=2, dst_sel=2, scanline=None):
    rec = bytearray(596)
    span = stride * (3 * h // 2)
    struct.pack_into("<I", rec, 0, 1)
    rec[24] = src_sel
    struct.pack_into("<IiiiI", rec, 32, span if src_size is None else src_size, w, h, stride,
                     h if scanline is None else scanline)
    struct.pack_into("<iiii", rec, 76, left, top, mw, mh)
    rec[92] = fusion
    rec[93] = dst_sel
    dw, dh, ds = (w if dst[0] is None else dst[0], h if dst[1] is None else dst[1],
                  stride if dst[2] is None else dst[2])
    dspan = ds * (3 * dh // 2)
    struct.pack_into("<qqqQ", rec, 101, dw, dh, ds, dspan if dst_size is None else dst_size)
    return bytes(rec), span, dspan


def process_seed(name, buffers=None, content=bytes(range(0, 256, 3)), **kw):
    rec, span, dspan = process_record(**kw)
    sb, db = buffers if buffers else (span, dspan)
    write("process", name, rec + struct.pack("<II", sb, db) + content)


def process_seeds():
    process_seed("frame_64x48", w=64, h=48, stride=64, left=8, top=8, mw=32, mh=32)
    process_seed("frame_96x64_padded_fusion", w=96, h=64, stride=100, left=13, top=21, mw=60,
                 mh=40, fusion=1)
    process_seed("one_buffer", w=64, h=64, stride=64, left=16, top=16, mw=40, mh=40, dst_sel=1)
    process_seed("destination_stride", w=64, h=48, stride=64, left=8, top=8, mw=24, mh=24,
                 dst=(64, 48, 80))
    process_seed("sizes_disagree", w=64, h=48, stride=64, left=0, top=0, mw=64, mh=48,
                 src_size=5000, dst_size=4000, buffers=(4608, 4608))
    process_seed("rectangle_clamped", w=80, h=80, stride=80, left=70, top=5, mw=-1, mh=200)
    process_seed("null_destination", w=32, h=32, stride=32, left=0, top=0, mw=16, mh=16,
                 dst_sel=0)


def init_seeds():
    rec = bytearray(540)
    rec[0] = 1
    rec[8] = 1
    struct.pack_into("<I", rec, 16, 7)
    rec[20] = 4
    write("init", "valid", bytes(rec) + struct.pack("<Q", 0) + b"/vendor/etc/lorvan.xml\0aux")
    rec[20] = 2
    write("init", "no_free", bytes(rec) + struct.pack("<Q", 0) + b"cfg\0")
    rec[20] = 4
    write("init", "size_539", bytes(rec) + struct.pack("<Q", 539) + b"cfg")


def raw_format(fmt, capacity=1024):
    sel = 3
    head = bytes([0, sel]) + struct.pack("<H", capacity - 1)
    args = bytes((i * 5) % 256 for i in range(64))
    doubles = b"".join(struct.pack("<d", v) for v in (1.5, -2.25, 1e300, 0.0, 3.14159, -0.0,
                                                         1e-310, 42.0))
    return head + args + doubles + fmt


def format_seeds():
    write("format", "time_string", raw_format(b"%d%02d%02d_%02d%02d%02d", 16))
    write("format", "dump_name", raw_format(b"%s%s_lorvan_srcYuv_w%d_h%d_s%d.yuv"))
    write("format", "mixed", raw_format(b"%-8.3x|%#o|%+5d|%c|%ls|%S|%p|%5.2f|%Lg|%%|%I64d|%hhu"))
    write("format", "stars", raw_format(b"[%*d] [%-*.*s] [%.*f] %C %lc", 64))
    write("format", "invalid", raw_format(b"%n %a %"))
    # One conversion: text, flags, width mode, precision mode, size, type.
    one = bytes([1, 3]) + struct.pack("<H", 200) + bytes([2]) + b"ab" + bytes([0b01001])
    write("format", "one_width_star", one + bytes([3, 4, 0, 8, 0]) + bytes(12) + b"text")
    write("format", "one_float", one + bytes([1]) + struct.pack("<H", 12) + bytes([2]) +
          struct.pack("<H", 5) + bytes([0, 1, 0]) + bytes(9) + struct.pack("<d", 2.5))


def u16(value, lo):
    return struct.pack("<H", value - lo)


def imaging_seeds():
    content = bytes((i * 37 + 11) % 256 for i in range(509))
    size = lambda v: u16(v, -2)      # Case::Size
    stride = lambda extra: u16(extra, -2)  # Case::Stride, the part beyond the width
    seeds = {
        0: size(64) + size(48) + stride(0) + u16(8, -4) + u16(8, -4) + size(40) + size(32) +
           b"\x01\x01" + stride(0),
        1: size(96) + size(64) + stride(4) + size(48) + size(40) + stride(0),
        2: size(40) + size(32) + size(64) + size(64),
        3: size(33) + size(17) + size(64) + size(48) + stride(3),
        4: size(64) + size(40) + stride(8) + u16(3, -2) + b"\x00",
        5: size(48) + size(48) + stride(0) + u16(7, -3) + u16(7, -3) + b"\xff",
        6: size(48) + size(40) + u16(11, -2) + struct.pack("<f", 11.0),
        7: size(48) + size(40) + stride(4) + stride(2) + b"\x00",
        8: u16(11, -2) + struct.pack("<f", 11.0),
        9: size(64) + size(60) + stride(0) + b"\x01" + u16(8, -4) + b"\x01" + u16(16, -4) +
           b"\x01" + u16(40, -4) + b"\x01" + u16(40, -4) + b"\x01" + stride(0),
        10: size(48) + size(40) + stride(0),
        11: size(64) + size(32) + stride(0) + stride(0),
        12: size(16) + size(12) + stride(0),
        13: size(16) + size(12) + stride(0) + stride(0),
        14: size(48) + size(48),
        15: size(777),
    }
    for selector, body in seeds.items():
        write("imaging", "primitive_%02d" % selector, bytes([selector]) + body + content)


def model_seeds(make_model):
    with tempfile.TemporaryDirectory() as tmp:
        for side_index, side, kind, extra in ((0, 16, "identity", []), (1, 64, "identity", []),
                                              (2, 512, "identity", []),
                                              (0, 16, "conv3x3", ["0", "0", "0", "0", "1", "0",
                                                                  "0", "0", "0"])):
            path = os.path.join(tmp, "m.onnx")
            subprocess.run([make_model, kind, path, str(side), str(side)] + extra, check=True)
            with open(path, "rb") as f:
                write("model", "%s_%d" % (kind, side), bytes([side_index]) + f.read())


if __name__ == "__main__":
    process_seeds()
    init_seeds()
    format_seeds()
    imaging_seeds()
    if len(sys.argv) > 1:
        model_seeds(sys.argv[1])

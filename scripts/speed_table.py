#!/usr/bin/env python3
"""Prints the speed table: every primitive beside OpenCV, and the whole frame
per ROI beside its floor.

Runs the benchmark program (single-threaded, repeated, medians kept) and reads
the figures from before the speed work from docs/bench-baseline.txt.

  scripts/speed_table.py [--bench build/bench/lorvan_bench]
                         [--baseline docs/bench-baseline.txt] [--repetitions 3]

Exit status: 0 table printed, 1 the benchmark program failed or is missing,
2 bad arguments.
"""
import argparse
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Operation, our benchmark, OpenCV's benchmark (same argument).
PAIRS = [
    ("DilMax 7x7", "BM_DilMax_Lorvan", "BM_DilMax_OpenCV"),
    ("DilMax 7x7 in place", "BM_DilMax_LorvanInPlace", "BM_DilMax_OpenCVInPlace"),
    ("DilMax 7x7 in place, pooled host", "BM_DilMax_LorvanInPlacePooled",
     "BM_DilMax_OpenCVInPlace"),
    ("Erosion 15x15", "BM_Erode15_Lorvan", "BM_Erode15_OpenCV"),
    ("Erosion 15x15, pooled host", "BM_Erode15_LorvanPooled", "BM_Erode15_OpenCV"),
    ("Dilation 15x15", "BM_Dilate15_Lorvan", "BM_Dilate15_OpenCV"),
    ("Dilation 15x15, pooled host", "BM_Dilate15_LorvanPooled", "BM_Dilate15_OpenCV"),
    ("Gaussian 11x11", "BM_Gaussian11_Lorvan", "BM_Gaussian11_OpenCV"),
    ("Median 3x3", "BM_Median3_Lorvan", "BM_Median3_OpenCV"),
    ("Downscale x2", "BM_Downscale2_Lorvan", "BM_Downscale2_OpenCV"),
    ("Upscale x2", "BM_Upscale2_Lorvan", "BM_Upscale2_OpenCV"),
    ("Merge", "BM_Merge_Lorvan", "BM_Merge_OpenCV"),
    ("Plane scaler", "BM_ResizePlane_Lorvan", "BM_ResizePlane_OpenCV"),
    ("NV12 resize", "BM_ResizeNv12_ResizeToDstYUV", "BM_ResizeNv12_OpenCV"),
]
FRAME = "BM_LorvanAlgoProcess"
FRAME_POOLED = "BM_LorvanAlgoProcessPooled"
UNITS_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def read_baseline(path):
    """name/arg -> (microseconds, counters) from a console benchmark listing."""
    runs = {}
    line_re = re.compile(r"^(BM_\S+)\s+([\d.]+) (ns|us|ms|s)\s+[\d.]+ (?:ns|us|ms|s)\s+\d+\s*(.*)$")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = line_re.match(line.strip())
            if not m:
                continue
            counters = dict(kv.split("=", 1) for kv in m.group(4).split() if "=" in kv)
            runs[m.group(1)] = (float(m.group(2)) * UNITS_US[m.group(3)], counters)
    return runs


def run_bench(bench, repetitions):
    names = [p[1] for p in PAIRS] + [p[2] for p in PAIRS] + [FRAME, FRAME_POOLED]
    cmd = [bench, "--benchmark_filter=^(" + "|".join(names) + ")/",
           "--benchmark_format=json", "--benchmark_repetitions=%d" % repetitions,
           "--benchmark_report_aggregates_only=true"]
    print("running: " + " ".join(cmd), file=sys.stderr)
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        # One repetition has no aggregates: its single run stands.
        wanted = b.get("aggregate_name") == "median" or (
            repetitions == 1 and b.get("run_type") == "iteration")
        if not wanted:
            continue
        name = b["run_name"]
        runs[name] = (b["real_time"] * UNITS_US[b["time_unit"]], b)
    return runs


def fmt_us(v):
    return "-" if v is None else ("%.1f" % v if v < 100 else "%.0f" % v)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "lorvan_bench"))
    ap.add_argument("--baseline", default=os.path.join(ROOT, "docs", "bench-baseline.txt"))
    ap.add_argument("--repetitions", type=int, default=3)
    args = ap.parse_args()
    if args.repetitions < 1:
        ap.error("--repetitions must be at least 1")
    for path in (args.bench, args.baseline):
        if not os.path.isfile(path):
            print("speed_table: no such file: %s" % path, file=sys.stderr)
            return 1
    before = read_baseline(args.baseline)
    try:
        after = run_bench(args.bench, args.repetitions)
    except (subprocess.CalledProcessError, OSError, ValueError) as e:
        print("speed_table: %s failed: %s" % (args.bench, e), file=sys.stderr)
        return 1

    print("| Operation | Size | Ours before (us) | Ours after (us) | OpenCV (us) | After / OpenCV |")
    print("|---|---|---|---|---|---|")
    for op, ours, cv in PAIRS:
        for name in sorted((n for n in after if n.startswith(ours + "/")),
                           key=lambda n: [int(x) for x in n.split("/")[1:]]):
            arg = name[len(ours):]
            mine = after[name][0]
            theirs = after.get(cv + arg, (None,))[0]
            was = before.get(name, (None,))[0]
            ratio = "-" if theirs is None else "%.2fx" % (mine / theirs)
            print("| %s | %s | %s | %s | %s | %s |" % (op, arg[1:].replace("/", " to "),
                                                      fmt_us(was), fmt_us(mine), fmt_us(theirs),
                                                      ratio))

    for frame, host in ((FRAME, "fresh host buffers every call"),
                        (FRAME_POOLED, "a host pool that hands freed buffers back")):
        print()
        print("Whole frame, 4000 x 3000, identity network, %s; stages outside the model." % host)
        print()
        print("| ROI | Before (ms) | After (ms) | x memcpy | ms / MP | Peak host MiB "
              "| Page faults | Floor (ms) | After / floor |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name in sorted((n for n in after if n.startswith(frame + "/")),
                           key=lambda n: int(n.split("/")[1])):
            c = after[name][1]
            was = before.get(name, (None, {}))[1]
            outside_before = "-"
            if "LorvanAlgoProcess_ms" in was and "AiLorvanFloat_ms" in was:
                outside_before = "%.2f" % (float(was["LorvanAlgoProcess_ms"]) -
                                           float(was["AiLorvanFloat_ms"]))
            print("| %s | %s | %.2f | %.2f | %.2f | %.1f | %.0f | %.2f | %.2fx |" % (
                name.split("/")[1], outside_before, c["outside_model_ms"], c["x_memcpy"],
                c["ms_per_MP"], c["peak_host_MiB"], c["faults"], c["floor_ms"], c["x_floor"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Counted benchmark: the instructions stirwatch, the bare loop and the Python peer execute per
frame, under callgrind, on a virtual X display (xvfb-run).

    bench/count.py [--build build] [--size 640x480] [--frames 10,110] [--jobs 3] [--json FILE]

Each loop plays a long clip and its first frames, so that what it does once cancels:
per frame = (I_long - I_short) / (N_long - N_short), and start-up = I_short - N_short * per
frame. callgrind counts every thread of the process it starts and no other process (the X
server, a child it starts); a forked child writes a file of its own, which is left out. The
counts hardly depend on the machine's load, so the runs go side by side. Peak memory is each
loop's resident peak on the long clip, run natively.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402  (the timed benchmark: its clips, loops and environment)


def counted_run(cmd, env, out_dir, tag):
    """The instructions callgrind counts in the process `cmd` starts, all its threads."""
    out = os.path.join(out_dir, f"{tag}.%p")
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--trace-children=no",
                             f"--callgrind-out-file={out}"] + cmd,
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    _, err = proc.communicate()
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} under callgrind failed (status {proc.returncode}):\n{err}")
    with open(out.replace("%p", str(proc.pid))) as f:
        for line in f:
            if line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in callgrind's file for {tag}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--frames", default="10,110", help="the short and the long clip's frames")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--json")
    parser.add_argument("--on-display", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.on_display:
        run.on_own_display(__file__)
    build = os.path.abspath(args.build)
    w, h = (int(x) for x in args.size.split("x"))
    short, long = (int(x) for x in args.frames.split(","))
    if not 0 < short < long:
        parser.error("--frames: the short clip must have fewer frames than the long one")
    clips = os.path.join(build, "bench-clips")
    os.makedirs(clips, exist_ok=True)
    clip = {}
    for n in (short, long):
        clip[n] = os.path.join(clips, f"clip-{w}x{h}-{n}of{long}.avi")
        run.make_clip(build, clip[n], (w, h), n, scene=long)

    loops = run.loops(build)
    scratch = tempfile.mkdtemp(prefix="stirwatch-count-")
    os.chmod(scratch, 0o700)
    env = run.bench_env(scratch)
    counts, memory = {}, {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            jobs = {(name, n): pool.submit(counted_run, make_cmd(clip[n]), env, scratch,
                                           f"{name}-{n}")
                    for name, (make_cmd, _, _) in loops.items() for n in (short, long)}
            counts = {key: job.result() for key, job in jobs.items()}
        for name, (make_cmd, start, end) in loops.items():
            _, memory[name] = run.timed_run(make_cmd(clip[long]), env, start, end)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    per_frame = {name: (counts[name, long] - counts[name, short]) / (long - short)
                 for name in loops}
    startup = {name: counts[name, short] - short * per_frame[name] for name in loops}
    print(f"# stirwatch counted benchmark\n")
    print(f"- callgrind's instructions at {w}x{h}: a {long}-frame run minus a run of its"
          f" first {short} frames\n")
    print("| loop | instructions per frame | start-up instructions | peak memory |")
    print("|---|---|---|---|")
    for name in loops:
        print(f"| {name} | {per_frame[name]:,.0f} | {startup[name]:,.0f} |"
              f" {memory[name] / 1024:.1f} MiB |")
    print(f"\nstirwatch/bare instructions per frame: {per_frame['stirwatch'] / per_frame['bare']:.4f};"
          f" stirwatch's start-up: {(startup['stirwatch'] - startup['bare']) / 1e6:+.1f} M"
          f" instructions beside the bare loop's")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"size": args.size, "frames": [short, long],
                       "instructions": {f"{k[0]}-{k[1]}": v for k, v in counts.items()},
                       "per_frame": per_frame, "startup": startup, "peak_kib": memory}, f,
                      indent=1)


if __name__ == "__main__":
    sys.exit(main())

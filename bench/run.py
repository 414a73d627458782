#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Whole-program benchmark: stirwatch against the bare library loop, the Python peer and
decode alone, on a virtual X display (xvfb-run), alternating the contestants round by round.

    bench/run.py [--build build] [--rounds 5] [--frames 400] [--taskset 0,1] [--env K=V ...]

Each run is timed from the line its program prints just before the first read to the line it
prints after the last, so stirwatch's 2-second start-up pause is left out. stirwatch's start-up
is timed apart, on a clip of one frame: from its start to its start message, less the pause.
Prints a Markdown report; --json writes the raw figures too.
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = [(640, 480), (1280, 720), (1920, 1080)]
MIN_AREA = "500"
HERE = os.path.dirname(os.path.abspath(__file__))


def on_own_display(script):
    """Runs `script` again with this command line and --on-display, on a virtual X display of
    its own, so that every contestant shows its windows on the same display. The server does not
    reset when its last client leaves, as a desktop's does not while the session's own clients
    stay: a bare Xvfb would reset as each contestant's windows close, and hold up the next
    contestant's start meanwhile."""
    os.execvp("xvfb-run", ["xvfb-run", "--auto-servernum",
                           "--server-args=-screen 0 2560x1440x24 -nolisten tcp -noreset",
                           sys.executable, os.path.abspath(script), "--on-display"]
              + sys.argv[1:])


def startup(cmd, env, start_prefix):
    """Seconds from the start of `cmd` to its first line, less stirwatch's 2-second pause."""
    began = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                            text=True)
    line = proc.stdout.readline()
    took = time.monotonic() - began - 2.0
    proc.stdout.read()
    if proc.wait() != 0 or not line.startswith(start_prefix):
        raise RuntimeError(f"{cmd} did not start: {line!r}")
    return took


def make_clip(build, path, size, frames, scene=None):
    """The benchmark's clip of `frames` frames: the first frames of the `scene`-frame one."""
    if os.path.exists(path):
        return
    w, h = size
    last = scene or frames
    objects = [
        f"{w // 8},{h // 6},0,{h // 3},{w // 100 + 2},0,20,{last}",
        f"{w // 14},{w // 14},{w // 2},0,0,{h // 120 + 2},60,{last},200,160,30",
    ]
    cmd = [os.path.join(build, "stirwatch-clip"), "--size", f"{w}x{h}", "--frames", str(frames),
           "--quality", "80"]
    for o in objects:
        cmd += ["--object", o]
    subprocess.run(cmd + [path], check=True)


def loops(build):
    """The three loops of the same calls: each one's command for a clip, and the lines it prints
    just before its first read and after its last."""
    bare = os.path.join(build, "bench", "bare_loop")
    return {
        "stirwatch": (lambda c: [os.path.join(build, "stirwatch"), c, MIN_AREA],
                      "Start reading device:", "Device closed:"),
        "bare": (lambda c: [bare, c, MIN_AREA], "start", "end"),
        "python": (lambda c: ["/usr/bin/python3", os.path.join(HERE, "peer.py"), c, MIN_AREA],
                   "start", "end"),
    }


def bench_env(runtime, assignments=()):
    """The environment every contestant runs in: the benchmark's X display, and no other, as
    the tests' X display has it, a runtime folder of its own, and the caller's K=V assignments."""
    other_displays = ("XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "GDK_BACKEND", "WAYLAND_DISPLAY",
                      "WAYLAND_SOCKET")
    env = {k: v for k, v in os.environ.items() if k not in other_displays}
    env.update(XDG_RUNTIME_DIR=runtime)
    for kv in assignments:
        k, v = kv.split("=", 1)
        env[k] = v
    return env


def timed_run(cmd, env, start_prefix, end_prefix):
    """Seconds from the start line to the end line, and the peak resident memory in KiB."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, text=True)
    started = ended = None
    for line in proc.stdout:
        now = time.monotonic()
        if started is None and line.startswith(start_prefix):
            started = now
        elif line.startswith(end_prefix):
            ended = now
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if started is None or ended is None or proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed (status {proc.returncode})")
    return ended - started, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--frames", type=int, default=400)
    parser.add_argument("--taskset", help="CPU list to pin every contestant to, e.g. 0,1")
    parser.add_argument("--env", action="append", default=[], help="K=V for every contestant")
    parser.add_argument("--only", help="comma-separated contestants to run")
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME:K=V[,K=V]: one more stirwatch contestant with extra env")
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--json")
    parser.add_argument("--on-display", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.on_display:
        on_own_display(__file__)
    build = os.path.abspath(args.build)
    clips = os.path.join(build, "bench-clips")
    os.makedirs(clips, exist_ok=True)

    bare = os.path.join(build, "bench", "bare_loop")
    contestants = loops(build)
    watch = contestants["stirwatch"]
    contestants["decode"] = (lambda c: [bare, c, "--decode-only"], "start", "end")
    if args.only:
        contestants = {k: v for k, v in contestants.items() if k in args.only.split(",")}
    variant_env = {}
    for variant in args.variant:
        name, assignments = variant.split(":", 1)
        variant_env[name] = dict(kv.split("=", 1) for kv in assignments.split(","))
        contestants[name] = watch
    prefix = ["taskset", "-c", args.taskset] if args.taskset else []

    runtime = tempfile.mkdtemp(prefix="stirwatch-bench-")
    os.chmod(runtime, 0o700)
    env = bench_env(runtime, args.env)

    results = {"fps": {}, "stages": {}, "memory": {}, "startup": []}
    try:
        if "stirwatch" in contestants:
            clip = os.path.join(clips, "clip-640x480-1.avi")
            make_clip(build, clip, (640, 480), 1)
            make_cmd = watch[0]
            results["startup"] = [startup(prefix + make_cmd(clip), env, watch[1])
                                  for _ in range(4 * args.rounds)]
        for w, h in SIZES:
            key = f"{w}x{h}"
            clip = os.path.join(clips, f"clip-{key}-{args.frames}.avi")
            make_clip(build, clip, (w, h), args.frames)
            runs = {name: [] for name in contestants}
            names = list(contestants)
            for r in range(args.rounds):
                order = names[r % len(names):] + names[:r % len(names)]
                for name in order:
                    make_cmd, start, end = contestants[name]
                    run_env = dict(env, **variant_env.get(name, {}))
                    seconds, _ = timed_run(prefix + make_cmd(clip), run_env, start, end)
                    runs[name].append(args.frames / seconds)
            results["fps"][key] = runs
            if "bare" in contestants:
                out = subprocess.run(prefix + [bare, clip, MIN_AREA, "--stages"], env=env,
                                     capture_output=True, text=True, check=True).stdout
                results["stages"][key] = {
                    parts[1]: float(parts[3].rstrip("%"))
                    for parts in (line.split() for line in out.splitlines())
                    if parts and parts[0] == "stage"}
        if not args.no_memory and "stirwatch" in contestants:
            for frames in (300, 3000):
                clip = os.path.join(clips, f"clip-640x480-{frames}.avi")
                make_clip(build, clip, (640, 480), frames)
                make_cmd, start, end = watch
                _, rss = timed_run(prefix + make_cmd(clip), env, start, end)
                results["memory"][frames] = rss
    finally:
        shutil.rmtree(runtime, ignore_errors=True)

    print(f"# stirwatch benchmark\n")
    print(f"- machine: {os.cpu_count()} cores ({platform.processor() or platform.machine()}),"
          f" pinned to CPUs {args.taskset}" if args.taskset else
          f"- machine: {os.cpu_count()} cores ({platform.processor() or platform.machine()})")
    print(f"- frames per clip: {args.frames}, rounds: {args.rounds}, extra env: {args.env or 'none'}\n")
    names = list(contestants)
    pairs = [("stirwatch", "bare"), ("stirwatch", "python")] + [(v, "stirwatch") for v in variant_env]
    ratios = [(a, b) for a, b in pairs if a in names and b in names]
    header = [f"{n} fps" for n in names] + [f"{a}/{b}" for a, b in ratios]
    print("| size | " + " | ".join(header) + " |")
    print("|---" * (len(header) + 1) + "|")
    for key, runs in results["fps"].items():
        med = {n: statistics.median(v) for n, v in runs.items()}
        # Ratios are paired: the two contestants' rates in the same round, then the median.
        paired = [statistics.median(x / y for x, y in zip(runs[a], runs[b])) for a, b in ratios]
        cells = [f"{med[n]:.1f}" for n in names] + [f"{r:.3f}" for r in paired]
        print(f"| {key} | " + " | ".join(cells) + " |")
    print("\nMedians over the rounds; every contestant ran once per round, in rotating order;")
    print("a ratio is the median of the two contestants' ratios within each round.")
    if results["stages"]:
        stages = list(next(iter(results["stages"].values())))
        print("\nShare of a frame by stage, from the bare loop:\n")
        print("| size | " + " | ".join(stages) + " |")
        print("|---" * (len(stages) + 1) + "|")
        for key, shares in results["stages"].items():
            print(f"| {key} | " + " | ".join(f"{shares[s]:.1f}%" for s in stages) + " |")
    if results["startup"]:
        t = results["startup"]
        print(f"\nStart-up of stirwatch at 640x480, to its start message less the 2 s pause: "
              f"median {statistics.median(t):.3f} s (from {min(t):.3f} to {max(t):.3f} s, "
              f"{len(t)} runs)")
    if results["memory"]:
        m300, m3000 = results["memory"][300], results["memory"][3000]
        print(f"\nPeak memory of stirwatch at 640x480: {m300 / 1024:.1f} MiB on 300 frames, "
              f"{m3000 / 1024:.1f} MiB on 3000 frames ({100.0 * (m3000 - m300) / m300:+.1f}%)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())

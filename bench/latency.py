#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Latency benchmark: how old each frame of a live source is when it is shown, for stirwatch,
the bare library loop and the Python peer, on a virtual X display (xvfb-run).

    bench/latency.py [--build build] [--frames 900] [--sizes 640x480,1920x1080]
                     [--kinds rtsp-tcp,rtsp-udp,mjpeg,tcp-h264] [--only stirwatch,bare,python]
                     [--env K=V ...] [--variant NAME:K=V[,K=V]] [--json FILE]

bench/stamp_sender.py sends frames stamped with their number at 30 fps and logs when each one
left; a shim on cv::imshow (bench/show_log.cpp, through LD_PRELOAD) logs when each stamped number
is shown. A frame's age is the time from the one to the other. Every contestant plays the whole
stream, which starts as it connects; since every run begins with a backlog (stirwatch's 2-second
pause, the library's probing), the age is taken over the frames of the stream's last third, by
when every contestant that keeps up has caught up. Lost frames are those never shown, out of
order those shown after a later one: both must be 0. The first picture is the time from the
contestant's start to its first shown frame, less stirwatch's 2-second pause.
"""
import argparse
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402  (the timed benchmark: its display, loops and environment)

KINDS = {
    "rtsp-tcp": "RTSP H.264, RTP over TCP",
    "rtsp-udp": "RTSP H.264, RTP over UDP",
    "tcp-h264": "raw H.264 over tcp://",
    "mjpeg": "HTTP MJPEG",
}
FPS = 30
PAUSE = {"stirwatch": 2.0}  # the start-up pause before the first read


def read_log(path):
    """{frame number: seconds} from a sender's or the shim's log, the first line of a number."""
    times, order = {}, []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    n = int(parts[0])
                    order.append(n)
                    times.setdefault(n, float(parts[1]))
    return times, order


def one_run(kind, size, frames, cache, cmd, env, scratch, tag):
    """Plays the stream to `cmd` once: the sent and shown logs, and when `cmd` started."""
    sent_log = os.path.join(scratch, f"{tag}.sent")
    shown_log = os.path.join(scratch, f"{tag}.shown")
    for path in (sent_log, shown_log):
        if os.path.exists(path):
            os.remove(path)
    sender = subprocess.Popen([sys.executable, os.path.join(HERE, "stamp_sender.py"), kind,
                               f"{size[0]}x{size[1]}", str(frames), cache, sent_log],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    try:
        line = sender.stdout.readline()
        if not line.startswith("url "):
            raise RuntimeError(f"the {kind} sender did not start: {line!r}")
        url = line.split()[1]
        began = time.monotonic()
        contestant = subprocess.Popen(cmd(url), env=dict(env, SHOW_LOG=shown_log),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        # The stream lasts frames / FPS from the connection; then a few seconds for the frames
        # still on their way, or until the contestant ends by itself.
        deadline = time.monotonic() + 60 + frames / FPS
        while time.monotonic() < deadline and contestant.poll() is None:
            shown, _ = read_log(shown_log)
            if frames - 1 in shown:
                break
            sent, _ = read_log(sent_log)
            if frames - 1 in sent and time.monotonic() > sent[frames - 1] + 5:
                break
            time.sleep(0.2)
        if contestant.poll() is None:
            contestant.send_signal(signal.SIGTERM)
            try:
                contestant.wait(5)
            except subprocess.TimeoutExpired:
                contestant.kill()
                contestant.wait()
    finally:
        sender.kill()
        sender.wait()
    sent, _ = read_log(sent_log)
    shown, order = read_log(shown_log)
    return sent, shown, order, began


def figures(sent, shown, order, began, frames, pause):
    ages = [shown[n] - sent[n] for n in range(2 * frames // 3, frames) if n in shown and n in sent]
    ages.sort()
    late = [b for a, b in zip(order, order[1:]) if b <= a]
    missing = [n for n in range(frames) if n not in shown]
    return {
        "median_ms": 1000 * statistics.median(ages) if ages else None,
        "p95_ms": 1000 * ages[min(len(ages) - 1, int(0.95 * len(ages)))] if ages else None,
        "lost": len(missing),
        "out_of_order": len(late),
        "lost_frames": missing[:30],
        "late_frames": late[:30],
        "stream_s": [min(sent.values()) - began, max(sent.values()) - began] if sent else None,
        "first_s": min(shown.values()) - began - pause if shown else None,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--frames", type=int, default=900)
    parser.add_argument("--sizes", default="640x480,1920x1080")
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--only", help="comma-separated contestants to run")
    parser.add_argument("--env", action="append", default=[], help="K=V for every contestant")
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME:K=V[,K=V]: one more stirwatch contestant with extra env")
    parser.add_argument("--json")
    parser.add_argument("--on-display", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.on_display:
        run.on_own_display(__file__)
    if args.frames >= 1 << 12:
        parser.error("--frames: the stamp holds numbers below 4096")
    build = os.path.abspath(args.build)
    shim = os.path.join(build, "bench", "libshow_log.so")
    cache = os.path.join(build, "bench-clips")
    os.makedirs(cache, exist_ok=True)
    contestants = {name: (make_cmd, {}, PAUSE.get(name, 0.0))
                   for name, (make_cmd, _, _) in run.loops(build).items()}
    if args.only:
        contestants = {k: v for k, v in contestants.items() if k in args.only.split(",")}
    for variant in args.variant:
        name, assignments = variant.split(":", 1)
        contestants[name] = (run.loops(build)["stirwatch"][0],
                             dict(kv.split("=", 1) for kv in assignments.split(",")),
                             PAUSE["stirwatch"])
    sizes = [tuple(int(x) for x in s.split("x")) for s in args.sizes.split(",")]
    kinds = args.kinds.split(",")

    scratch = tempfile.mkdtemp(prefix="stirwatch-latency-")
    os.chmod(scratch, 0o700)
    env = dict(run.bench_env(scratch, args.env), LD_PRELOAD=shim)
    results = {}
    try:
        for kind in kinds:
            for size in sizes:
                key = f"{kind} {size[0]}x{size[1]}"
                results[key] = {}
                for name, (make_cmd, extra, pause) in contestants.items():
                    got = one_run(kind, size, args.frames, cache, make_cmd, dict(env, **extra),
                                  scratch, name)
                    results[key][name] = figures(*got, args.frames, pause)
                    print(f"{key} {name}: {results[key][name]}", file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("# stirwatch latency benchmark\n")
    print(f"- machine: {os.cpu_count()} cores ({platform.processor() or platform.machine()})")
    print(f"- {args.frames} frames at {FPS} fps per run; age over the last third; extra env: "
          f"{args.env or 'none'}\n")
    print("| source | loop | median age | 95th percentile | lost | out of order | first picture |")
    print("|---|---|---|---|---|---|---|")

    def ms(value):
        return "-" if value is None else f"{value:.1f} ms"

    for key, by_name in results.items():
        kind, size = key.split(" ")
        for name, f in by_name.items():
            first = "-" if f["first_s"] is None else f"{f['first_s']:.2f} s"
            print(f"| {KINDS[kind]}, {size} | {name} | {ms(f['median_ms'])} | {ms(f['p95_ms'])} |"
                  f" {f['lost']} | {f['out_of_order']} | {first} |")
    print("\nAge: from the frame's last byte leaving the sender to imshow; the first picture is"
          " counted from the start of the loop, less stirwatch's 2 s pause.")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())

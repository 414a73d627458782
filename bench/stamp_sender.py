#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The latency benchmark's live sender: frames stamped with their number, sent at 30 fps to one
client over loopback, with the moment each frame left logged.

    stamp_sender.py KIND WIDTHxHEIGHT FRAMES CACHE LOG

KIND is rtsp-tcp or rtsp-udp (H.264 over RTSP, RTP inside the RTSP connection or over UDP, by
GStreamer's RTSP server), tcp-h264 (a raw H.264 stream on a TCP connection) or mjpeg (HTTP
multipart JPEG). Prints "url URL" once it listens, and "done" after the last frame. LOG gets a
line "N SECONDS" per frame: the monotonic clock's time once the frame's last byte was handed to
the kernel (for RTSP: to the server's pipeline). The H.264 stream is encoded once with ffmpeg
(libx264, no B-frames, a key frame every second, one slice a frame, as cameras send) and kept
in CACHE.

The stamp is 12 bits of the frame number and their complements in squares of a fortieth of the
width, bright for 1, along a row three squares above the bottom from the eighth square on
(bench/show_log.cpp reads it back). Around it: a still texture and a square crossing it, so that
the encoder has motion to code as from a camera.
"""
import os
import socket
import subprocess
import sys
import threading
import time

import cv2
import numpy as np

FPS = 30
BITS = 12


def frames(width, height, count):
    """The stamped frames, one at a time."""
    rng = np.random.default_rng(7)
    texture = cv2.GaussianBlur(rng.integers(40, 200, (height, width, 3), dtype=np.uint8),
                               (0, 0), 3)
    square = width // 40
    mover = 4 * square
    for n in range(count):
        img = texture.copy()
        x = (n * square // 4) % (width - mover)
        y = height // 3
        img[y:y + mover, x:x + mover] = (60, 60, 220)
        top = height - 3 * square
        for i in range(2 * BITS):
            bit = (n >> (i % BITS)) & 1
            if i >= BITS:
                bit ^= 1
            left = (8 + i) * square
            img[top:top + square, left:left + square] = 235 if bit else 20
        yield img


def h264_units(path):
    """The access units of an Annex B H.264 stream: each one's parameter sets and SEI, then its
    one slice."""
    data = open(path, "rb").read()
    starts = []
    at = data.find(b"\x00\x00\x01")
    while at >= 0:
        starts.append(at + 3)
        at = data.find(b"\x00\x00\x01", at + 3)
    units, unit = [], b""
    for i, start in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        nal = data[start:end].rstrip(b"\x00")
        unit += b"\x00\x00\x00\x01" + nal
        if nal and nal[0] & 0x1F in (1, 5):
            units.append(unit)
            unit = b""
    return units


def encoded_h264(width, height, count, cache):
    path = os.path.join(cache, f"stamped-{width}x{height}-{count}.h264")
    if not os.path.exists(path):
        encoder = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
             f"{width}x{height}", "-r", str(FPS), "-i", "-", "-c:v", "libx264", "-preset",
             "veryfast", "-bf", "0", "-g", str(FPS), "-pix_fmt", "yuv420p", "-f", "h264",
             path + ".part"], stdin=subprocess.PIPE)
        for img in frames(width, height, count):
            encoder.stdin.write(img.tobytes())
        encoder.stdin.close()
        if encoder.wait() != 0:
            sys.exit("stamp_sender: ffmpeg failed")
        os.rename(path + ".part", path)
    units = h264_units(path)
    if len(units) != count:
        sys.exit(f"stamp_sender: {len(units)} access units in {path}, not {count}")
    return units


def say(text):
    print(text, flush=True)


def paced(units, send, log):
    """Sends each unit at its frame's time from now and logs when it left."""
    start = time.monotonic()
    with open(log, "w") as out:
        for n, unit in enumerate(units):
            delay = start + n / FPS - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            send(unit)
            out.write(f"{n} {time.monotonic():.6f}\n")


def listener():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    return server, server.getsockname()[1]


def serve_tcp(units, log):
    server, port = listener()
    say(f"url tcp://127.0.0.1:{port}")
    client, _ = server.accept()
    paced(units, client.sendall, log)
    client.close()


def serve_mjpeg(images, log):
    parts = [b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(j) + j
             + b"\r\n" for j in images]
    server, port = listener()
    say(f"url http://127.0.0.1:{port}/video.mjpg")
    client, _ = server.accept()
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = client.recv(4096)
        if not chunk:
            return
        request += chunk
    client.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame"
                   b"\r\nCache-Control: no-cache\r\n\r\n")
    paced(parts, client.sendall, log)
    client.close()


def serve_rtsp(units, log, udp):
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtsp", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    # A live source stamped as it is pushed: the server sends each frame as it comes.
    factory.set_launch(
        "( appsrc name=src is-live=true format=time do-timestamp=true "
        "caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
        "rtph264pay name=pay0 pt=96 config-interval=-1 )")
    factory.set_shared(False)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP if udp else GstRtsp.RTSPLowerTrans.TCP)
    loop = GLib.MainLoop()
    started = []

    def feed(src):
        paced(units, lambda unit: src.emit("push-buffer", Gst.Buffer.new_wrapped(unit)), log)
        src.emit("end-of-stream")
        say("done")

    def need_data(src, _length):
        if not started:
            started.append(threading.Thread(target=feed, args=(src,), daemon=True))
            started[0].start()

    def configure(_factory, media):
        media.get_element().get_by_name_recurse_up("src").connect("need-data", need_data)

    factory.connect("media-configure", configure)
    server.get_mount_points().add_factory("/stream", factory)
    if server.attach(None) == 0:
        sys.exit("stamp_sender: cannot listen")
    say(f"url rtsp://127.0.0.1:{server.get_bound_port()}/stream")
    loop.run()


def main():
    kind, size, count, cache, log = sys.argv[1:6]
    width, height = (int(x) for x in size.split("x"))
    count = int(count)
    if kind == "mjpeg":
        images = [cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, 80])[1].tobytes()
                  for img in frames(width, height, count)]
        serve_mjpeg(images, log)
    elif kind == "tcp-h264":
        serve_tcp(encoded_h264(width, height, count, cache), log)
    elif kind in ("rtsp-tcp", "rtsp-udp"):
        serve_rtsp(encoded_h264(width, height, count, cache), log, kind == "rtsp-udp")
        return
    else:
        sys.exit("stamp_sender: unknown kind " + kind)
    say("done")


if __name__ == "__main__":
    main()

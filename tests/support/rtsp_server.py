#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""rtsp_server.py CLIP [--delay S] [--rate R] [--auth METHOD:USER:PASSWORD]: CLIP as RTSP.

GStreamer's RTSP server at rtsp://127.0.0.1:PORT/stream, without re-encoding: an AVI clip
(MJPG) as RTP/JPEG, an MP4 clip (H.264, as cameras send) as RTP/H.264, one whose name ends in
.h265.mp4 as RTP/H.265; each client from the clip's first frame. Prints "port N" once it listens, and "transport T" (TCP: RTP inside the
RTSP connection; UDP; UDP_MCAST) for each stream a client sets up. --delay holds the server for
S seconds when a client connects, before it answers; --rate R below 1 sends the frames slower
than real time. --auth lets only USER with PASSWORD (which may hold colons) play, by the RTSP
authentication METHOD "basic" or "digest".
"""

import argparse
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def report_transport(_client, context):
    lower = context.trans.get_transport().lower_transport
    for name in ("TCP", "UDP", "UDP_MCAST"):
        if lower == getattr(GstRtsp.RTSPLowerTrans, name):
            print("transport %s" % name, flush=True)
            return
    print("transport %s" % lower, flush=True)


def require_password(server, factory, login):
    method, user, password = login.split(":", 2)
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "viewer")
    if method == "basic":
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
    elif method == "digest":
        auth.add_digest(user, password, token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    else:
        sys.exit("rtsp_server: unknown authentication method " + method)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    for permission in ("media.factory.access", "media.factory.construct"):
        permissions.add_permission_for_role("viewer", permission, True)
    factory.set_permissions(permissions)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("clip")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--rate", type=float, default=1.0)
    parser.add_argument("--auth")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    throttle = ""
    if args.rate < 1.0:
        # Frames of 40 ms at 25 fps: each held back long enough to arrive at R times real time.
        throttle = "identity sleep-time=%d ! " % int(40000 / args.rate)
    if args.clip.endswith(".h265.mp4"):
        payload = "qtdemux ! %srtph265pay name=pay0 pt=96" % throttle
    elif args.clip.endswith(".mp4"):
        payload = "qtdemux ! %srtph264pay name=pay0 pt=96" % throttle
    else:
        payload = "avidemux ! %srtpjpegpay name=pay0 pt=26" % throttle
    factory.set_launch("( filesrc location=%s ! %s )" % (args.clip, payload))
    factory.set_shared(False)
    if args.auth:
        require_password(server, factory, args.auth)
    server.get_mount_points().add_factory("/stream", factory)

    def connected(_server, client):
        client.connect("setup-request", report_transport)
        if args.delay > 0:
            time.sleep(args.delay)

    server.connect("client-connected", connected)
    if server.attach(None) == 0:
        sys.exit("rtsp_server: cannot listen")
    print("port %d" % server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()

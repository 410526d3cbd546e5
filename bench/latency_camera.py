#!/usr/bin/python3
"""An RTSP camera whose 1280x720 pictures carry the time they were made:
the low 32 bits of CLOCK_MONOTONIC in milliseconds, one bit a 40x40 block
(white for 1) along the top of the picture, most significant bit first.
Serves rtsp://127.0.0.1:PORT/x to one client at a time."""
import argparse
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

WIDTH, HEIGHT, BLOCK, BITS = 1280, 720, 40, 32


def picture(ms):
    y = bytearray(b"\x10" * (WIDTH * HEIGHT))
    white = b"\xeb" * BLOCK
    for bit in range(BITS):
        if (ms >> (BITS - 1 - bit)) & 1:
            x = bit * BLOCK
            for row in range(BLOCK):
                at = row * WIDTH + x
                y[at:at + BLOCK] = white
    return bytes(y) + b"\x80" * (WIDTH * HEIGHT // 2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        "( appsrc name=src is-live=true format=time do-timestamp=true "
        "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=25/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=3000 "
        "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1 )" % (WIDTH, HEIGHT)
    )
    factory.set_shared(False)
    sources = []

    def configure(_factory, media):
        src = media.get_element().get_by_name("src")
        sources.append(src)

    factory.connect("media-configure", configure)
    server.get_mount_points().add_factory("/x", factory)
    server.attach(None)

    def push():
        ms = int(time.monotonic() * 1000) & 0xFFFFFFFF
        data = picture(ms)
        for src in list(sources):
            buf = Gst.Buffer.new_wrapped(data)
            if src.emit("push-buffer", buf) != Gst.FlowReturn.OK:
                sources.remove(src)
        return True

    GLib.timeout_add(40, push)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()

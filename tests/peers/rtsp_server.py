#!/usr/bin/python3
"""RTSP peer of the playback tests, built on GStreamer's RTSP server.

Serves one stream on 127.0.0.1:PORT at /x: a live test pattern in H.264
(optionally with an AAC tone), or an MP4 file with H.264 and AAC. Prints
"ready" once it listens. Run with the system interpreter (/usr/bin/python3),
which has the GObject bindings.

  rtsp_server.py --port 8554 [--file clip.mp4 [--sdp-only-params]] [--audio]
                 [--pattern ball] [--size 320x240 --bitrate 400]
                 [--udp-ports 40000:40019] [--session-timeout 60]
                 [--metadata-port 45000]

With --metadata-port the session also carries a metadata stream
(application, encoding VND.ONVIF.METADATA): every UDP datagram that reaches
127.0.0.1:PORT is taken as one RTP packet of it and sent on as it is.
"""
import argparse
import socket
import struct
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def launch_line(args):
    if args.file and args.sdp_only_params:
        # The MP4's avcC record is the only copy of SPS and PPS: the parser
        # keeps the length-prefixed form (so it adds none) and the payloader
        # repeats none, so they reach the client through the SDP's
        # sprop-parameter-sets alone.
        return (
            "( filesrc location=%s ! qtdemux name=d "
            "d. ! queue ! h264parse config-interval=0 ! video/x-h264,stream-format=avc,alignment=au "
            "! rtph264pay name=pay0 pt=96 config-interval=0 "
            "d. ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % args.file
        )
    if args.file:
        # Each demuxed branch needs its own queue, or the pipeline stalls.
        return (
            "( filesrc location=%s ! qtdemux name=d "
            "d. ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 "
            "d. ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % args.file
        )
    width, height = (int(v) for v in args.size.split("x"))
    video = (
        "videotestsrc is-live=true pattern=%s ! video/x-raw,width=%d,height=%d,framerate=25/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=%d "
        "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1"
        % (args.pattern, width, height, args.bitrate)
    )
    audio = ""
    if args.audio:
        audio = (
            " audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=44100,channels=1 "
            "! audioconvert ! voaacenc ! aacparse ! rtpmp4gpay name=pay1 pt=97"
        )
    metadata = ""
    if args.metadata_port:
        metadata = (
            ' appsrc name=pay%d is-live=true format=time do-timestamp=true '
            'caps="application/x-rtp,media=application,payload=107,clock-rate=90000,'
            'encoding-name=VND.ONVIF.METADATA"' % (2 if args.audio else 1)
        )
    return "( " + video + audio + metadata + " )"


def serve_metadata(factory, args):
    """Pushes the datagrams of the metadata port into the appsrc of each
    prepared media."""
    sources = []
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.metadata_port))
    sock.setblocking(False)

    # The server starts a session once every stream has sent something: a
    # document without frames (it shows nothing) opens the metadata stream.
    empty = (
        b'<?xml version="1.0" encoding="UTF-8"?>'
        b'<tt:MetadataStream xmlns:tt="http://www.onvif.org/ver10/schema"/>'
    )
    first = struct.pack("!BBHII", 0x80, 0x80 | 107, 0, 0, 0x0E7A11) + empty

    def on_configure(_factory, media):
        src = media.get_element().get_by_name("pay%d" % (2 if args.audio else 1))
        if src is not None:
            sources.append(src)
            src.emit("push-buffer", Gst.Buffer.new_wrapped(first))

    def on_datagram(_channel, _condition):
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return True
        for src in sources:
            src.emit("push-buffer", Gst.Buffer.new_wrapped(data))
        return True

    factory.connect("media-configure", on_configure)
    channel = GLib.IOChannel.unix_new(sock.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN, on_datagram)
    return sock


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--path", default="/x")
    parser.add_argument("--file")
    parser.add_argument(
        "--sdp-only-params",
        action="store_true",
        help="with --file: send SPS/PPS only in the SDP, never in the RTP stream",
    )
    parser.add_argument("--audio", action="store_true")
    parser.add_argument("--pattern", default="ball")
    parser.add_argument("--size", default="320x240", help="WxH of the live pattern")
    parser.add_argument("--bitrate", type=int, default=400, help="kbit/s of the live pattern")
    parser.add_argument("--udp-ports", help="MIN:MAX, the ports the server sends RTP and RTCP from")
    parser.add_argument("--session-timeout", type=int, default=60)
    parser.add_argument("--metadata-port", type=int, help="UDP port whose datagrams become the metadata stream")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(args))
    factory.set_shared(True)
    if args.udp_ports:
        low, high = (int(p) for p in args.udp_ports.split(":"))
        pool = GstRtspServer.RTSPAddressPool()
        pool.add_range(
            GstRtspServer.RTSP_ADDRESS_POOL_ANY_IPV4, GstRtspServer.RTSP_ADDRESS_POOL_ANY_IPV4, low, high, 0
        )
        factory.set_address_pool(pool)
    server.get_mount_points().add_factory(args.path, factory)
    metadata_socket = serve_metadata(factory, args) if args.metadata_port else None  # noqa: F841

    # Sessions expire like a camera's: a client that stops talking for the
    # session time-out loses its session.
    def on_client(_server, client):
        client.connect("new-session", lambda _c, session: session.set_timeout(args.session_timeout))

    server.connect("client-connected", on_client)
    pool = server.get_session_pool()
    GLib.timeout_add_seconds(1, lambda: pool.cleanup() >= 0)

    if server.attach(None) == 0:
        print("could not listen on port %d" % args.port, file=sys.stderr)
        return 1
    print("ready", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# An RTSP server on 127.0.0.1 that streams the AAC track of an MP4 file at
# its own pace:  audio_rtsp_peer.py PORT FILE  ->  rtsp://127.0.0.1:PORT/tone
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

Gst.init(None)
port, path = sys.argv[1], sys.argv[2]
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(
    "( filesrc location=%s ! qtdemux name=d d. ! queue ! aacparse ! rtpmp4gpay name=pay0 pt=97 )" % path
)
factory.set_shared(True)
server.get_mount_points().add_factory("/tone", factory)
server.attach(None)
GLib.MainLoop().run()

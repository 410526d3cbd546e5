#!/usr/bin/env python3
"""Hostile peers on 127.0.0.1 for the input tests.

HTTP (--http PORT): every request gets the answer its path names.
  /clip.ts             the file given with --clip, as an ordinary file
  /good.m3u8           a playlist naming /clip.ts on this server
  /local.m3u8          a playlist naming the --clip file by its local path
  /redirect-file       302 to the --clip file by its local path
  /redirect-playlist   302 to /local.m3u8
  /endless-line        a 200 status, then one header line that never ends
  /header-flood        a 200 status, then header lines without end
  /endless-part        an MJPEG camera (multipart/x-mixed-replace): a second
                       of the --jpeg picture, then a part that never ends
  /huge-part           the same, but the last part claims Content-Length:
                       1073741824 and its bytes never stop
  /self.m3u8           a playlist whose only variant is itself
  /master?to=URL       a master playlist whose one variant is URL
  /moved?to=URL        302 to URL
With --log FILE every request's path is added to FILE as a line.

RTSP (--rtsp PORT --mode MODE):
  endless-line, header-flood  every request gets a 200 status line
                       followed by the same two kinds of endless headers
  endless-fragment     an H.264 camera (RTP over the RTSP connection): a
                       second of the --h264 stream, then an FU-A fragment
                       that never ends
  huge-describe        DESCRIBE is answered with Content-Length: 1073741824
                       and bytes that never stop
  redirect             every request gets a 302 to --location URL
  udp-elsewhere        an H.264 camera that takes RTP over UDP, but whose
                       SETUP answer names --location HOST as the source and
                       --udp-port PORT as its server port: the stream would
                       come from another host

UDP (--udp PORT --udp-host HOST --log FILE): a service on HOST that writes
one line per datagram to FILE ("udp N bytes"); it is bound before any
other peer of the same run listens.

TCP (--tcp PORT --log FILE): a service that writes the first line of each
connection that sends anything to FILE, and closes it. With --connects
FILE it also writes "connect" to that file for every connection, whether
it sends anything or not.

Each connection is served on a thread of its own until the client leaves.
"""
import argparse
import os
import re
import socket
import socketserver
import struct
import threading
import time
import urllib.parse

# What the endless answers send: as fast as the client takes it.
FILLER = b"\x00" * 65536


def endless(conn, mode):
    chunk = b"a" * 1024 if mode == "endless-line" else b"X-Filler: 1\r\n" * 64
    if mode == "endless-line":
        conn.sendall(b"X-Long: ")
    while True:
        conn.sendall(chunk)
        time.sleep(0.002)


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        more = conn.recv(4096)
        if not more:
            return None
        data += more
    return data.decode("latin-1")


def playlist(uri):
    return ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXTINF:4.0,\n%s\n#EXT-X-ENDLIST\n" % uri).encode()


def answer(conn, status, headers, body=b""):
    head = "HTTP/1.1 %s\r\n" % status
    for k, v in headers:
        head += "%s: %s\r\n" % (k, v)
    head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    conn.sendall(head.encode() + body)


def note(log, line):
    if log:
        with open(log, "a") as f:
            f.write(line + "\n")


def mjpeg_camera(conn, jpeg, last_part_head):
    """A multipart camera: 25 pictures at 25 fps, then one part with the
    given head whose bytes never end."""
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n"
                 b"Connection: close\r\n\r\n")
    for _ in range(25):
        conn.sendall(b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg)
                     + jpeg + b"\r\n")
        time.sleep(0.04)
    conn.sendall(b"--frame\r\nContent-Type: image/jpeg\r\n" + last_part_head + b"\r\n\xff\xd8")
    while True:
        conn.sendall(FILLER)


def make_http_handler(clip, jpeg, log):
    local = "file://" + os.path.abspath(clip) if clip else ""

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            head = read_head(self.request)
            if not head:
                return
            path = head.split(" ", 2)[1]
            note(log, path)
            route, _, query = path.partition("?")
            target = urllib.parse.parse_qs(query).get("to", [""])[0]
            if route == "/master":
                answer(self.request, "200 OK", [("Content-Type", "application/vnd.apple.mpegurl")],
                       ("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000\n%s\n" % target).encode())
            elif route == "/moved":
                answer(self.request, "302 Found", [("Location", target)])
            elif path == "/clip.ts":
                with open(clip, "rb") as f:
                    answer(self.request, "200 OK", [("Content-Type", "video/mp2t")], f.read())
            elif path == "/good.m3u8":
                answer(self.request, "200 OK", [("Content-Type", "application/vnd.apple.mpegurl")],
                       playlist("/clip.ts"))
            elif path == "/local.m3u8":
                answer(self.request, "200 OK", [("Content-Type", "application/vnd.apple.mpegurl")],
                       playlist(local))
            elif path == "/redirect-file":
                answer(self.request, "302 Found", [("Location", local)])
            elif path == "/redirect-playlist":
                answer(self.request, "302 Found", [("Location", "/local.m3u8")])
            elif path in ("/endless-line", "/header-flood"):
                self.request.sendall(b"HTTP/1.1 200 OK\r\n")
                endless(self.request, path[1:])
            elif path == "/endless-part":
                mjpeg_camera(self.request, jpeg, b"")
            elif path == "/huge-part":
                mjpeg_camera(self.request, jpeg, b"Content-Length: 1073741824\r\n")
            elif path == "/self.m3u8":
                answer(self.request, "200 OK", [("Content-Type", "application/vnd.apple.mpegurl")],
                       b"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n/self.m3u8\n")
            else:
                answer(self.request, "404 Not Found", [])

    return Handler


def nal_units(path):
    """The NAL units of an H.264 stream in start-code form."""
    with open(path, "rb") as f:
        data = f.read()
    units = [u[:-1] if u.endswith(b"\x00") else u for u in data.split(b"\x00\x00\x01")]
    return [u for u in units if u]


class RtpOverRtsp:
    """RTP packets of payload 96 on interleaved channel 0."""

    def __init__(self, conn, lock):
        self.conn, self.lock, self.seq = conn, lock, 0

    def send(self, payload, ts, marker=False):
        rtp = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | 96, self.seq & 0xFFFF, ts & 0xFFFFFFFF,
                          0x1234) + payload
        self.seq += 1
        with self.lock:
            self.conn.sendall(b"$\x00" + struct.pack("!H", len(rtp)) + rtp)

    def send_nal(self, nal, ts, last):
        if len(nal) <= 1400:
            return self.send(nal, ts, last)
        indicator = (nal[0] & 0x60) | 28
        body = nal[1:]
        for at in range(0, len(body), 1400):
            start, end = at == 0, at + 1400 >= len(body)
            header = (0x80 if start else 0) | (0x40 if end else 0) | (nal[0] & 0x1F)
            self.send(bytes([indicator, header]) + body[at:at + 1400], ts, last and end)


def h264_camera(rtp, units):
    """A second of the clip's pictures, then a key picture's FU-A fragment
    that is never ended."""
    ts = 0
    for nal in units:
        picture = (nal[0] & 0x1F) in (1, 5)
        rtp.send_nal(nal, ts, picture)
        if picture:
            ts += 3600
            time.sleep(0.04)
    rtp.send(bytes([0x65 & 0x60 | 28, 0x80 | 5]) + FILLER[:1400], ts)
    middle = bytes([0x65 & 0x60 | 28, 5]) + FILLER[:1400]
    while True:
        rtp.send(middle, ts)


SDP = (b"v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=camera\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
       b"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
       b"a=control:trackID=0\r\n")


def rtsp_session(conn, first_head, mode, h264, source="", udp_port=0):
    """Answers each request of one RTSP connection as the mode says."""
    lock = threading.Lock()
    head = first_head
    interleaved = False
    while head:
        lines = head.split("\r\n")
        method, uri = (lines[0].split(" ") + ["", ""])[:2]
        cseq = "1"
        transport = ""
        for line in lines:
            if line.lower().startswith("cseq:"):
                cseq = line.split(":", 1)[1].strip()
            if line.lower().startswith("transport:"):
                transport = line.split(":", 1)[1].strip()
        reply = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n" % cseq
        body = b""
        if method == "DESCRIBE" and mode == "huge-describe":
            conn.sendall((reply + "Content-Type: application/sdp\r\nContent-Length: 1073741824\r\n\r\n").encode())
            while True:
                conn.sendall(FILLER)
        if method == "OPTIONS":
            reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n"
        elif method == "DESCRIBE":
            reply += "Content-Base: %s/\r\nContent-Type: application/sdp\r\n" % uri
            body = SDP
        elif method == "SETUP" and mode == "udp-elsewhere" and "TCP" not in transport:
            ports = re.search(r"client_port=(\d+)-(\d+)", transport)
            reply += ("Session: 1234\r\nTransport: RTP/AVP;unicast;client_port=%s-%s;server_port=%d-%d;source=%s\r\n"
                      % (ports.group(1) if ports else "0", ports.group(2) if ports else "0",
                         udp_port, udp_port + 1, source))
        elif method == "SETUP" and "TCP" not in transport:
            reply = "RTSP/1.0 461 Unsupported Transport\r\nCSeq: %s\r\n" % cseq
        elif method == "SETUP":
            reply += "Session: 1234\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
            interleaved = True
        elif method == "PLAY":
            reply += "Session: 1234\r\n"
        reply += "Content-Length: %d\r\n\r\n" % len(body)
        with lock:
            conn.sendall(reply.encode() + body)
        if method == "PLAY" and interleaved:
            threading.Thread(target=h264_camera, args=(RtpOverRtsp(conn, lock), h264), daemon=True).start()
        head = read_rtsp_request(conn)


def read_rtsp_request(conn):
    """The next request's head; interleaved data from the client (RTCP) is
    skipped."""
    data = b""
    while b"\r\n\r\n" not in data:
        more = conn.recv(4096)
        if not more:
            return None
        data += more
        while data.startswith(b"$") and len(data) >= 4:
            size = struct.unpack("!H", data[2:4])[0]
            if len(data) < 4 + size:
                break
            data = data[4 + size:]
    return data.decode("latin-1")


def make_rtsp_handler(mode, h264, location, udp_port):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            if mode in ("endless-fragment", "huge-describe", "udp-elsewhere"):
                return rtsp_session(self.request, read_rtsp_request(self.request), mode, h264, location, udp_port)
            head = read_head(self.request)
            if not head:
                return
            cseq = "1"
            for line in head.split("\r\n"):
                if line.lower().startswith("cseq:"):
                    cseq = line.split(":", 1)[1].strip()
            if mode == "redirect":
                self.request.sendall(("RTSP/1.0 302 Found\r\nCSeq: %s\r\nLocation: %s\r\n\r\n"
                                      % (cseq, location)).encode())
                return
            self.request.sendall(("RTSP/1.0 200 OK\r\nCSeq: %s\r\n" % cseq).encode())
            endless(self.request, mode)

    return Handler


def make_tcp_handler(log, connects):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            note(connects, "connect")
            self.request.settimeout(5)
            try:
                data = self.request.recv(4096)
            except OSError:
                return
            if data:
                note(log, data.split(b"\n", 1)[0].decode("latin-1").rstrip("\r"))

    return Handler


def udp_service(host, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, port))
    return sock


def serve_udp(sock, log):
    while True:
        data = sock.recv(65536)
        note(log, "udp %d bytes" % len(data))


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that leaves mid-answer is what these peers expect


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--http", type=int)
    ap.add_argument("--rtsp", type=int)
    ap.add_argument("--tcp", type=int)
    ap.add_argument("--udp", type=int)
    ap.add_argument("--udp-host", default="127.0.0.1")
    ap.add_argument("--udp-port", type=int, default=0)
    ap.add_argument("--connects", default="")
    ap.add_argument("--location", default="")
    ap.add_argument("--log", default="")
    ap.add_argument("--mode", default="endless-line")
    ap.add_argument("--clip", default="")
    ap.add_argument("--jpeg", default="")
    ap.add_argument("--h264", default="")
    a = ap.parse_args()
    jpeg = open(a.jpeg, "rb").read() if a.jpeg else b"\xff\xd8\xff\xd9"
    h264 = nal_units(a.h264) if a.h264 else []
    servers = []
    if a.http:
        servers.append(Server(("127.0.0.1", a.http), make_http_handler(a.clip, jpeg, a.log)))
    if a.rtsp:
        servers.append(Server(("127.0.0.1", a.rtsp), make_rtsp_handler(a.mode, h264, a.location, a.udp_port)))
    if a.tcp:
        servers.append(Server(("127.0.0.1", a.tcp), make_tcp_handler(a.log, a.connects)))
    if a.udp:
        udp = udp_service(a.udp_host, a.udp)
        if not servers:
            return serve_udp(udp, a.log)
        threading.Thread(target=serve_udp, args=(udp, a.log), daemon=True).start()
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()

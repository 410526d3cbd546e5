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
  /master?to=URL       a master playlist whose one variant is URL
  /moved?to=URL        302 to URL
With --log FILE every request's path is added to FILE as a line.

RTSP (--rtsp PORT --mode endless-line|header-flood): every request gets a
200 status line followed by the same two kinds of endless headers. With
--mode redirect --location URL every request gets a 302 to URL.

TCP (--tcp PORT --log FILE): a service that writes the first line of each
connection that sends anything to FILE, and closes it.

Each connection is served on a thread of its own until the client leaves.
"""
import argparse
import os
import socket
import socketserver
import threading
import time
import urllib.parse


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


def make_http_handler(clip, log):
    local = "file://" + os.path.abspath(clip)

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
            else:
                answer(self.request, "404 Not Found", [])

    return Handler


def make_rtsp_handler(mode, location):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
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


def make_tcp_handler(log):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.settimeout(5)
            try:
                data = self.request.recv(4096)
            except OSError:
                return
            if data:
                note(log, data.split(b"\n", 1)[0].decode("latin-1").rstrip("\r"))

    return Handler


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
    ap.add_argument("--mode", default="endless-line")
    ap.add_argument("--location", default="")
    ap.add_argument("--clip", default="")
    ap.add_argument("--log", default="")
    a = ap.parse_args()
    servers = []
    if a.http:
        servers.append(Server(("127.0.0.1", a.http), make_http_handler(a.clip, a.log)))
    if a.rtsp:
        servers.append(Server(("127.0.0.1", a.rtsp), make_rtsp_handler(a.mode, a.location)))
    if a.tcp:
        servers.append(Server(("127.0.0.1", a.tcp), make_tcp_handler(a.log)))
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()

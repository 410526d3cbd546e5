// tamsk.js: a control of tamsk-web on this page.
//
//   const ctl = await tamsk.connect(canvas);
//   await ctl.call("Play", "rtsp://camera/stream");
//   await ctl.put("UIMode", 1);
//   const text = await ctl.get("MotionBlock");
//   ctl.on("SendMsgToClient", text => ...);
//   ctl.on("RegionCompleted", (zoneNo, text) => ...);
//   ctl.on("state", (s) => ...);  // s.state: "connecting", "playing", "retrying", "failed", ...
//   ctl.on("put", (name, value) => ...);  // a property this page has set
//   const members = await ctl.members();
//
// Loaded with a script tag from tamsk-web, from a page of any origin the
// server accepts (its own, or one given with --allow-origin):
//   <script src="http://HOST:PORT/tamsk.js?token=TOKEN"></script>
// it connects to the server it came from.
//
// Every member is reached by its name through the control's dispatch; a
// failure rejects with an Error whose name is the dispatch error's
// (DISP_E_UNKNOWNNAME, DISP_E_EXCEPTION with .scode, E_ACCESSDENIED, ...).
// The control's pictures are drawn into the canvas; the canvas's size is
// the control's client size, and the pointer on the canvas is the control's
// mouse.
(function () {
  "use strict";

  // Where this script came from: the server to connect to.
  const OWN = document.currentScript && document.currentScript.src ? new URL(document.currentScript.src) : null;
  const SERVER = OWN || new URL(location.href);
  const TOKEN = (OWN && OWN.searchParams.get("token")) || new URLSearchParams(location.search).get("token") || "";

  function failure(reply) {
    const err = new Error(reply.message || reply.error);
    err.name = reply.error;
    if (reply.scode) err.scode = reply.scode;
    return err;
  }

  class Control {
    constructor(canvas, ws) {
      this.canvas = canvas;
      this.ws = ws;
      this.nextId = 1;
      this.pending = new Map();
      this.handlers = new Map();
      this.closed = false;
      // Pictures drawn so far, the latest paint-to-canvas time in ms, the last
      // thousand of those and of the paint-to-arrival times.
      this.stats = { pictures: 0, latencyMs: 0, latencies: [], transits: [] };
      this.decoding = false;
      this.waiting = null;
      ws.binaryType = "arraybuffer";
      ws.onmessage = (e) => this._receive(e.data);
      ws.onclose = (e) => this._closed(e);
      this._watchSize();
      this._wireMouse();
    }

    get(name, ...args) { return this._request({ op: "get", name, args }); }
    put(name, ...args) {
      return this._request({ op: "put", name, args }).then((result) => {
        this._emit("put", name, ...args);
        return result;
      });
    }
    call(name, ...args) { return this._request({ op: "call", name, args }); }
    members() { return this._request({ op: "members" }); }
    on(event, handler) {
      if (!this.handlers.has(event)) this.handlers.set(event, []);
      this.handlers.get(event).push(handler);
      return this;
    }
    close() { this.ws.close(); }

    _request(body) {
      if (this.closed) return Promise.reject(Object.assign(new Error("the connection is closed"), { name: "E_FAIL" }));
      const id = this.nextId++;
      return new Promise((resolve, reject) => {
        this.pending.set(id, { resolve, reject });
        this.ws.send(JSON.stringify(Object.assign({ id }, body)));
      });
    }

    _emit(event, ...args) {
      for (const h of this.handlers.get(event) || []) {
        try { h(...args); } catch (e) { console.error(e); }
      }
    }

    _receive(data) {
      if (typeof data !== "string") return this._picture(data);
      const msg = JSON.parse(data);
      if (msg.event) return this._emit(msg.event, ...msg.args);
      if (msg.state) {
        this.state = msg.state;
        return this._emit("state", msg.state);
      }
      if (msg.fatal) {
        for (const h of this.handlers.get("error") || []) h(msg.fatal);
        return;
      }
      const p = this.pending.get(msg.id);
      if (!p) {
        if (msg.error) for (const h of this.handlers.get("error") || []) h(msg.message);
        return;
      }
      this.pending.delete(msg.id);
      if (msg.error) p.reject(failure(msg));
      else p.resolve(msg.result);
    }

    // Only the newest picture waits while one decodes.
    _picture(buffer) {
      const paintMs = new DataView(buffer, 0, 8).getFloat64(0, true);
      this.stats.transits.push(Date.now() - paintMs);
      if (this.stats.transits.length > 1000) this.stats.transits.shift();
      this.waiting = buffer;
      if (!this.decoding) this._drawNext();
    }
    async _drawNext() {
      this.decoding = true;
      while (this.waiting) {
        const buffer = this.waiting;
        this.waiting = null;
        const paintMs = new DataView(buffer, 0, 8).getFloat64(0, true);
        try {
          const bitmap = await createImageBitmap(new Blob([new Uint8Array(buffer, 8)], { type: "image/jpeg" }));
          this.canvas.getContext("2d").drawImage(bitmap, 0, 0);
          this.stats.width = bitmap.width;
          this.stats.height = bitmap.height;
          bitmap.close();
          this.stats.pictures++;
          this.stats.latencyMs = Date.now() - paintMs;
          this.stats.latencies.push(this.stats.latencyMs);
          if (this.stats.latencies.length > 1000) this.stats.latencies.shift();
          for (const h of this.handlers.get("picture") || []) h(this.stats);
        } catch (e) {
          console.error("tamsk: a picture could not be decoded", e);
        }
      }
      this.decoding = false;
    }

    _closed(e) {
      this.closed = true;
      this.closeReason = (e && e.reason) || "";
      if (this.resizeObserver) this.resizeObserver.disconnect();
      for (const p of this.pending.values()) p.reject(Object.assign(new Error("the connection closed"), { name: "E_FAIL" }));
      this.pending.clear();
      for (const h of this.handlers.get("close") || []) h(this.closeReason);
    }

    // The canvas's pixel size is the client size: a page that changes
    // canvas.width or canvas.height resizes the control.
    _watchSize() {
      let w = this.canvas.width, h = this.canvas.height;
      const check = () => {
        if (this.closed) return;
        if (this.canvas.width !== w || this.canvas.height !== h) {
          w = this.canvas.width;
          h = this.canvas.height;
          this._request({ op: "size", width: w, height: h }).catch(() => {});
        }
      };
      this.sizeCheck = check;
      new MutationObserver(check).observe(this.canvas, { attributes: true, attributeFilter: ["width", "height"] });
    }

    // Pointer positions in canvas pixels, counted from the content box
    // (inside border and padding): the displayed size may differ.
    _point(e) {
      const r = this.canvas.getBoundingClientRect();
      const cs = getComputedStyle(this.canvas);
      const px = (v) => parseFloat(v) || 0;
      const left = px(cs.borderLeftWidth) + px(cs.paddingLeft), top = px(cs.borderTopWidth) + px(cs.paddingTop);
      const w = r.width - left - px(cs.borderRightWidth) - px(cs.paddingRight);
      const h = r.height - top - px(cs.borderBottomWidth) - px(cs.paddingBottom);
      const sx = w > 0 ? this.canvas.width / w : 1;
      const sy = h > 0 ? this.canvas.height / h : 1;
      return { x: Math.round((e.clientX - r.left - left) * sx), y: Math.round((e.clientY - r.top - top) * sy) };
    }
    _mouse(type, e) {
      if (this.closed) return;
      const p = this._point(e);
      this.ws.send(JSON.stringify({ op: "mouse", type, button: e.button, buttons: e.buttons,
                                    shift: e.shiftKey, ctrl: e.ctrlKey, x: p.x, y: p.y }));
    }
    _wireMouse() {
      const c = this.canvas;
      c.addEventListener("pointerdown", (e) => {
        if (e.button !== 0 && e.button !== 2) return;
        c.setPointerCapture(e.pointerId);
        // The second press of a double click arrives as the double click,
        // the way the window reports it.
        this._mouse(e.button === 0 && e.detail === 2 ? "dblclick" : "down", e);
        e.preventDefault();
      });
      c.addEventListener("pointerup", (e) => {
        if (e.button !== 0 && e.button !== 2) return;
        this._mouse("up", e);
      });
      c.addEventListener("pointermove", (e) => this._mouse("move", e));
      c.addEventListener("contextmenu", (e) => e.preventDefault());
    }
  }

  function connect(canvas) {
    const url = new URL("/ws", SERVER);
    url.protocol = SERVER.protocol === "https:" ? "wss:" : "ws:";
    url.searchParams.set("token", TOKEN);
    url.searchParams.set("width", canvas.width);
    url.searchParams.set("height", canvas.height);
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url);
      ws.onopen = () => resolve(new Control(canvas, ws));
      ws.onerror = () => reject(Object.assign(new Error("tamsk-web refused the connection"), { name: "E_FAIL" }));
    });
  }

  window.tamsk = Object.assign(window.tamsk || {}, { connect });
})();

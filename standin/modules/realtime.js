'use strict';
// Real-time channel: one socket.io (v4, Engine.IO 4) service per feature, each on its own port of
// both API hosts, over the stand-in's TLS. The event catalogues belong to the feature modules:
// they register their behaviour through ctx.realtime (see below). Everything under
// /realtime/... on the control port is test-only.
//
// ctx.realtime.attach(server, role, port) serves a port's channel on another HTTP(S) server too.
// Feature modules that load before this one push a function onto ctx.realtimeHooks; it is called
// with ctx.realtime once that exists.
//
// Options: --realtime-ping-interval ms, --realtime-ping-timeout ms (socket.io's defaults otherwise).

const { Server } = require('socket.io');

const PORTS = { voicemail: 3013, chat: 3003, appointment: 4557, video: 3030 };

module.exports = function realtime(ctx) {
  const servers = new Map(); // "role:port" -> socket.io Server of the current listener
  const eventHandlers = new Map(); // "port:event" -> [fn({socket, role, port, args, ack})]
  const replies = new Map(); // "port:event" -> {mode, args, delayMs}  (test control)
  const held = new Map(); // "port:event" -> [answer()] held back by mode "hold" until released
  const connectionHandlers = new Map(); // port -> [fn(socket)]
  const log = [];

  // A 100 MB attachment is a 139,810,241-byte "add_message" packet; leave room above it.
  const options = { maxHttpBufferSize: 160 * 1024 * 1024, cors: { origin: false } };
  if (ctx.args['realtime-ping-interval']) options.pingInterval = Number(ctx.args['realtime-ping-interval']);
  if (ctx.args['realtime-ping-timeout']) options.pingTimeout = Number(ctx.args['realtime-ping-timeout']);

  // Strings of 64 KiB and more (file contents) are logged as {length, sha256} of their text, so
  // the log stays small and tests still see exactly what arrived.
  const crypto = require('crypto');
  function loggable(value) {
    if (typeof value === 'string' && value.length >= 65536) {
      return { length: value.length, sha256: crypto.createHash('sha256').update(value).digest('hex') };
    }
    if (Array.isArray(value)) return value.map(loggable);
    if (value && typeof value === 'object' && !Buffer.isBuffer(value)) {
      const out = {};
      for (const [k, v] of Object.entries(value)) out[k] = loggable(v);
      return out;
    }
    return value;
  }

  function record(entry) {
    log.push(Object.assign({ time: Date.now() }, entry));
    if (log.length > 100000) log.splice(0, log.length - 100000);
  }

  function socketsOf(port, role) {
    const out = [];
    for (const [key, io] of servers) {
      const [r, p] = key.split(':');
      if (Number(p) !== Number(port) || (role && role !== r)) continue;
      for (const s of io.of('/').sockets.values()) out.push(s);
    }
    return out;
  }

  // What feature modules use: ctx.realtime.on(port, event, fn) for client events (fn gets
  // {socket, role, port, args, ack}; ack is null when the client asked for none) and
  // ctx.realtime.emit(port, event, ...args) to push to every client of that service.
  ctx.realtime = {
    ports: PORTS,
    on(port, event, fn) {
      const key = `${port}:${event}`;
      if (!eventHandlers.has(key)) eventHandlers.set(key, []);
      eventHandlers.get(key).push(fn);
    },
    emit(port, event, ...args) {
      for (const s of socketsOf(port)) s.emit(event, ...args);
    },
    sockets: socketsOf,
    // fn(socket) for every new connection to the service on `port`.
    onConnect(port, fn) {
      if (!connectionHandlers.has(port)) connectionHandlers.set(port, []);
      connectionHandlers.get(port).push(fn);
    },
    // True while a test told the server how to answer this event's acknowledgement (/realtime/reply);
    // a module then leaves the acknowledgement to that answer.
    replyOverridden(port, event) { return replies.has(`${port}:${event}`); },
    // The test's answer for that event ({mode, args, delayMs}), or null.
    replyOf(port, event) { return replies.get(`${port}:${event}`) || null; },
  };
  for (const hook of ctx.realtimeHooks || []) hook(ctx.realtime);

  // Serves the real-time channel of `port` on an HTTP(S) server as host `role`.
  function attach(httpServer, role, port) {
    const key = `${role}:${port}`;
    const io = new Server(httpServer, options);
    servers.set(key, io);
    httpServer.on('close', () => { if (servers.get(key) === io) servers.delete(key); });
    io.on('connection', (socket) => {
      socket.data.role = role;
      record({ role, port, type: 'connect', sid: socket.conn.id });
      socket.conn.on('packet', (p) => { if (p.type === 'pong') record({ role, port, type: 'eio-pong' }); });
      socket.on('disconnect', (reason) => record({ role, port, type: 'disconnect', sid: socket.conn.id, reason }));
      for (const fn of connectionHandlers.get(port) || []) fn(socket);
      socket.onAny((event, ...args) => {
        const ack = args.length && typeof args[args.length - 1] === 'function' ? args.pop() : null;
        record({ role, port, type: 'event', event, args: loggable(args), hasAck: !!ack });
        for (const fn of eventHandlers.get(`${port}:${event}`) || []) fn({ socket, role, port, args, ack });
        const reply = replies.get(`${port}:${event}`);
        if (!ack || !reply || reply.mode === 'none') return;
        const answer = reply.mode === 'echo' ? args : (reply.args || []);
        if (reply.mode === 'hold') {
          // Held until the test releases it, so a test orders replies itself instead of by time.
          const key = `${port}:${event}`;
          if (!held.has(key)) held.set(key, []);
          held.get(key).push(() => ack(...answer));
          return;
        }
        if (reply.delayMs) setTimeout(() => ack(...answer), Number(reply.delayMs));
        else ack(...answer);
      });
    });
  }
  ctx.realtime.attach = attach;

  for (const port of Object.values(PORTS)) ctx.onServer(port, (httpsServer, role) => attach(httpsServer, role, port));

  // ---- test-only controls ----
  const c = ctx.control;
  // Push an event to the connected clients of a port (optionally one host); with ack:true the
  // clients' answers are recorded as {type:'ack'}.
  c.post('/realtime/emit', (req, res) => {
    const { port, role, event, args = [], ack = false, count = 1 } = req.body || {};
    const sockets = socketsOf(port, role);
    for (const s of sockets) {
      for (let i = 0; i < Number(count); i++) {
        if (ack) s.emit(event, ...args, (...answer) => record({ role: s.data.role, port, type: 'ack', event, args: answer }));
        else s.emit(event, ...args);
      }
    }
    res.json({ ok: true, sockets: sockets.length });
  });
  // How the server answers a client event that asks for an acknowledgement:
  // mode "args" (the given args), "echo" (the event's own arguments), "none" (never) or "hold"
  // (the given args, once /realtime/release lets them go).
  c.post('/realtime/reply', (req, res) => {
    const { port, event, mode = 'args', args = [], delayMs = 0 } = req.body || {};
    replies.set(`${port}:${event}`, { mode, args, delayMs });
    res.json({ ok: true });
  });
  // Sends the held answers of an event ({port, event}), oldest first; answers how many and how
  // many are held in all before the release.
  c.post('/realtime/release', (req, res) => {
    const { port, event } = req.body || {};
    const key = `${port}:${event}`;
    const answers = held.get(key) || [];
    held.delete(key);
    for (const answer of answers) answer();
    res.json({ ok: true, released: answers.length });
  });
  c.get('/realtime/held', (req, res) => {
    const key = `${req.query.port}:${req.query.event}`;
    res.json({ held: (held.get(key) || []).length });
  });
  // Disconnect clients: close:false sends only the socket.io DISCONNECT packet and keeps the
  // transport open; close:true also closes the connection.
  c.post('/realtime/disconnect', (req, res) => {
    const { port, role, close = false } = req.body || {};
    const sockets = socketsOf(port, role);
    for (const s of sockets) s.disconnect(!!close);
    res.json({ ok: true, sockets: sockets.length });
  });
  c.get('/realtime/log', (req, res) => {
    let out = log;
    if (req.query.role) out = out.filter((e) => e.role === req.query.role);
    if (req.query.port) out = out.filter((e) => Number(e.port) === Number(req.query.port));
    if (req.query.type) out = out.filter((e) => e.type === req.query.type);
    res.json(out);
  });
  c.delete('/realtime/log', (req, res) => { log.length = 0; replies.clear(); res.json({ ok: true }); });
  c.get('/realtime/clients', (req, res) => {
    res.json({ count: socketsOf(req.query.port, req.query.role).length });
  });
};

'use strict';
// Loopback stand-in of the hosted service. Every service module under modules/ registers the
// endpoints of one service area on the ports its contract names; this file owns the listeners,
// the TLS set-up, fault injection and the request log that tests read back.
//
//   node server.js --primary 127.a.b.1 --secondary 127.a.b.2 --cert cert.pem --key key.pem
//                  [--modules account,voice] [--seed file.json] [--keep-alive-ms N]
//
// Prints one line {"ready":true,"control":<port>} on stdout once every listener is up.

const fs = require('fs');
const path = require('path');
const http = require('http');
const https = require('https');
const net = require('net');
// Errors are answered as a production server answers them: a status and a short message, never
// the stack trace and file paths of express's development mode.
process.env.NODE_ENV = process.env.NODE_ENV || 'production';
const express = require('express');

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a.startsWith('--')) {
      const key = a.slice(2);
      const next = argv[i + 1];
      if (next === undefined || next.startsWith('--')) out[key] = true;
      else { out[key] = next; i++; }
    }
  }
  return out;
}

const args = parseArgs(process.argv.slice(2));
const hosts = { primary: args.primary || '127.0.0.1', secondary: args.secondary || '127.0.0.2' };
const tls = { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) };

// Faults are keyed "role:port" (role primary/secondary). Modes:
//   down      – the listener is closed: connection refused
//   blackhole – connections are accepted and never answered
//   respond   – every request is answered with {status, body, headers} after delayMs, or, with
//               `gate`, once that gate (armed by POST /gate) is released
//   delay     – requests are delayed by delayMs, then served normally
//   hold      – requests wait, unanswered, until the gate named `gate` is released (see below)
// A "respond", "delay" or "hold" fault with a count applies to that many next requests only, then
// clears itself (to script "503, 503, then 200 on the repeat").
//
// Gates let a test choose the order of replies instead of guessing it with delays:
//   POST /gate {name}          arms the gate: work held at it waits (faults and module overrides
//                              with "hold": name hold their requests there)
//   GET  /gate?name=<name>     {held}: how many are waiting at it now
//   POST /gate/release {name}  lets everything waiting through; later arrivals pass at once
// /reset releases every gate.
const faults = new Map();
const gates = new Map(); // name -> {released, waiting: [fn]}
const requestLog = [];
const listeners = new Map(); // "role:port" -> {server, sockets, port, role}
const apps = new Map(); // port -> express app
const serverHooks = new Map(); // port -> [fn(server, role)]
const controlApp = express();
controlApp.use(express.json({ limit: '10mb' }));

const ctx = {
  hosts,
  args,
  state: {},
  tls,
  // The express app serving HTTPS on `port` at both hosts; req.standinRole names the host.
  https(port) {
    if (!apps.has(port)) apps.set(port, makeServiceApp(port));
    return apps.get(port);
  },
  // Called with each raw HTTPS server on `port` (and again after a "down" fault is lifted).
  onServer(port, fn) {
    ctx.https(port);
    if (!serverHooks.has(port)) serverHooks.set(port, []);
    serverHooks.get(port).push(fn);
  },
  // Extra test-control routes a module offers (plain HTTP on the control port).
  control: controlApp,
  log(entry) { requestLog.push(Object.assign({ time: Date.now() }, entry)); },
  // Arms the gate `name` (a new hold of a name already released holds again).
  armGate(name) { gates.set(String(name), { released: false, waiting: [] }); },
  // Runs fn now, or once the gate `name` is released when it is armed and closed.
  atGate(name, fn) {
    const g = gates.get(String(name));
    if (!g || g.released) return fn();
    g.waiting.push(fn);
  },
};

function releaseGate(name) {
  const g = gates.get(String(name));
  if (!g) return 0;
  g.released = true;
  const waiting = g.waiting.splice(0);
  for (const fn of waiting) fn();
  return waiting.length;
}

function makeServiceApp(port) {
  const app = express();
  app.disable('x-powered-by');
  app.use((req, res, next) => {
    const role = req.socket.localAddress === hosts.secondary ? 'secondary' : 'primary';
    req.standinRole = role;
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      req.rawBody = Buffer.concat(chunks);
      const text = req.rawBody.toString('utf8');
      try { req.body = text.length ? JSON.parse(text) : {}; } catch (e) { req.body = {}; }
      if ((req.headers['content-type'] || '').includes('application/x-www-form-urlencoded')) {
        req.body = Object.fromEntries(new URLSearchParams(text));
      }
      ctx.log({ role, host: hosts[role], port, method: req.method, url: req.originalUrl,
        headers: req.headers, rawHeaders: req.rawHeaders, body: text });
      const fault = faults.get(`${role}:${port}`);
      if (!fault) return next();
      if (fault.count !== undefined && --fault.count <= 0) faults.delete(`${role}:${port}`);
      if (fault.mode === 'hold') return ctx.atGate(fault.gate, next);
      const delay = Number(fault.delayMs || 0);
      const answer = () => {
        if (fault.mode === 'respond') {
          res.status(fault.status || 500);
          for (const [k, v] of Object.entries(fault.headers || {})) res.set(k, v);
          res.send(fault.body === undefined ? '' : fault.body);
        } else {
          next();
        }
      };
      if (fault.mode === 'respond' && fault.gate !== undefined) return ctx.atGate(fault.gate, answer);
      setTimeout(answer, delay);
    });
  });
  return app;
}

function listen(role, port) {
  return new Promise((resolve, reject) => {
    const key = `${role}:${port}`;
    const server = https.createServer(tls, ctx.https(port));
    // How long an idle connection stays open: Node's own 5 s unless told (a service's front end
    // commonly keeps one for a minute or more).
    if (args['keep-alive-ms']) {
      server.keepAliveTimeout = Number(args['keep-alive-ms']);
      server.headersTimeout = server.keepAliveTimeout + 1000;
    }
    const sockets = new Set();
    server.on('connection', (s) => {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    });
    server.once('error', reject);
    server.listen(port, hosts[role], () => {
      server.removeListener('error', reject);
      listeners.set(key, { server, sockets, port, role });
      for (const fn of serverHooks.get(port) || []) fn(server, role);
      resolve();
    });
  });
}

// A silent peer: TCP connections are accepted and nothing is ever sent, not even TLS.
function listenBlackhole(role, port) {
  return new Promise((resolve, reject) => {
    const sockets = new Set();
    const server = net.createServer((s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); s.on('error', () => {}); });
    server.once('error', reject);
    server.listen(port, hosts[role], () => {
      listeners.set(`${role}:${port}`, { server, sockets, port, role, blackhole: true });
      resolve();
    });
  });
}

function closeListener(key) {
  const l = listeners.get(key);
  if (!l) return Promise.resolve();
  listeners.delete(key);
  return new Promise((resolve) => {
    for (const s of l.sockets) s.destroy();
    l.server.close(() => resolve());
    if (typeof l.server.closeAllConnections === 'function') l.server.closeAllConnections();
  });
}

async function applyFault(f) {
  const role = f.host === hosts.secondary || f.host === 'secondary' ? 'secondary' : 'primary';
  const ports = f.port ? [Number(f.port)] : [...apps.keys()];
  for (const port of ports) {
    const key = `${role}:${port}`;
    if (!f.mode || f.mode === 'none') {
      faults.delete(key);
      const l = listeners.get(key);
      if (l && l.blackhole) await closeListener(key);
      if (!listeners.has(key)) await listen(role, port);
      continue;
    }
    faults.set(key, Object.assign({}, f)); // a copy per listener: counts are kept per host and port
    if (f.mode === 'hold' && !gates.has(String(f.gate))) ctx.armGate(f.gate);
    const l = listeners.get(key);
    if (f.mode === 'down' || f.mode === 'blackhole' || (l && l.blackhole)) await closeListener(key);
    if (f.mode === 'blackhole') await listenBlackhole(role, port);
    else if (f.mode !== 'down' && !listeners.has(key)) await listen(role, port);
  }
}

controlApp.post('/fault', async (req, res) => {
  try { await applyFault(req.body || {}); res.json({ ok: true }); }
  catch (e) { res.status(500).json({ error: String(e) }); }
});
controlApp.post('/reset', async (req, res) => {
  const broken = [...faults.entries()].filter(([, f]) => f.mode === 'down' || f.mode === 'blackhole')
    .map(([k]) => k);
  faults.clear();
  for (const name of [...gates.keys()]) releaseGate(name);
  gates.clear();
  requestLog.length = 0;
  for (const key of broken) {
    const [role, port] = key.split(':');
    await closeListener(key);
    await listen(role, Number(port));
  }
  res.json({ ok: true });
});
controlApp.post('/gate', (req, res) => {
  const name = (req.body || {}).name;
  if (name === undefined) return res.status(400).json({ error: 'name is needed' });
  ctx.armGate(name);
  res.json({ ok: true });
});
controlApp.get('/gate', (req, res) => {
  const g = gates.get(String(req.query.name));
  res.json({ held: g ? g.waiting.length : 0, released: !!(g && g.released) });
});
controlApp.post('/gate/release', (req, res) => res.json({ released: releaseGate((req.body || {}).name) }));
controlApp.get('/requests', (req, res) => {
  let out = requestLog;
  if (req.query.role) out = out.filter((r) => r.role === req.query.role);
  if (req.query.port) out = out.filter((r) => r.port === Number(req.query.port));
  res.json(out);
});
controlApp.delete('/requests', (req, res) => { requestLog.length = 0; res.json({ ok: true }); });
controlApp.get('/state', (req, res) => res.json(ctx.state));
controlApp.post('/state', (req, res) => { Object.assign(ctx.state, req.body || {}); res.json(ctx.state); });

// The last handler of every app: what failed goes to the log, the client gets its status and the
// status's name, as JSON ({error, code}, the service's error shape) or, for a browser, a short page.
function answerError(err, req, res, next) {
  if (res.headersSent) return next(err);
  const given = Number(err && (err.status || err.statusCode));
  const status = given >= 400 && given <= 599 ? given : 500;
  const message = http.STATUS_CODES[status] || 'Error';
  process.stderr.write(`standin: ${req.method} ${req.originalUrl} answered ${status}: ${(err && err.stack) || err}\n`);
  res.status(status);
  if (req.accepts(['json', 'html']) === 'html') {
    res.type('html').send(`<!doctype html><title>${message}</title><p>${message}</p>`);
  } else {
    res.json({ error: message, code: message.toLowerCase().replace(/[^a-z]+/g, '_') });
  }
}

async function main() {
  const dir = path.join(__dirname, 'modules');
  const wanted = typeof args.modules === 'string' ? args.modules.split(',').filter(Boolean) : null;
  const names = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).map((f) => f.slice(0, -3)).sort();
  if (args.seed) Object.assign(ctx.state, JSON.parse(fs.readFileSync(args.seed, 'utf8')));
  for (const name of names) {
    if (wanted && !wanted.includes(name)) continue;
    require(path.join(dir, name))(ctx);
  }
  for (const app of [...apps.values(), controlApp]) app.use(answerError);
  for (const port of apps.keys()) {
    for (const role of ['primary', 'secondary']) await listen(role, port);
  }
  const control = http.createServer(controlApp);
  control.listen(Number(args['control-port'] || 0), '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ ready: true, control: control.address().port,
      ports: [...apps.keys()] }) + '\n');
  });
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ ready: false, error: String(e && e.message || e),
    code: e && e.code }) + '\n');
  process.exit(3);
});
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));

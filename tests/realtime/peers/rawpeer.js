'use strict';
// A scripted WebSocket peer for what a well-behaved socket.io server never does. The test drives it
// through stdin (one JSON command a line) and reads what it saw on stdout (one JSON line each).
//
//   node rawpeer.js --host H --port P [--cert c.pem --key k.pem] [--open TEXT] [--ack40]
//                   [--ping-ms N] [--no-pong]
//
//   --open TEXT   sent on every new connection (an Engine.IO open packet, malformed or not);
//                 without it the peer sends nothing first
//   --ack40       answers the client's "40" with "40{"sid":"raw"}" (socket.io connect)
//   --ping-ms N   sends the Engine.IO ping "2" every N ms on every connection
//   --no-pong     never answers WebSocket ping frames
//
// stdin:  {"send":"text"} to every open connection, {"close":code}, {"terminate":true},
//         {"pinging":false} stops the Engine.IO pings, {"listen":false} stops accepting (refuses),
//         {"trickle":"text","pieces":n,"ms":m} sends one message as n fragments, m ms apart
// stdout: {"ready":true}, {"connection":n,"url":...}, {"message":"...","connection":n},
//         {"wsping":true}, {"closed":code,"connection":n}

const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const args = {};
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (!a.startsWith('--')) continue;
  const next = process.argv[i + 1];
  if (next === undefined || next.startsWith('--')) args[a.slice(2)] = true;
  else { args[a.slice(2)] = next; i++; }
}

const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
const server = args.cert
  ? https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) })
  : http.createServer();
const wss = new WebSocketServer({ server, autoPong: !args['no-pong'], maxPayload: 128 * 1024 * 1024 });
const clients = new Set();
let count = 0;
let pinging = !!args['ping-ms'];

wss.on('connection', (ws, req) => {
  const n = ++count;
  clients.add(ws);
  out({ connection: n, url: req.url });
  if (typeof args.open === 'string') ws.send(args.open);
  let timer = null;
  if (args['ping-ms']) {
    timer = setInterval(() => { if (pinging && ws.readyState === 1) ws.send('2'); }, Number(args['ping-ms']));
  }
  ws.on('message', (data, isBinary) => {
    const text = isBinary ? '<binary>' : data.toString('utf8');
    out({ message: text, connection: n });
    if (args.ack40 && text === '40') ws.send('40{"sid":"raw"}');
  });
  ws.on('ping', () => out({ wsping: true, connection: n }));
  ws.on('close', (code) => { clients.delete(ws); if (timer) clearInterval(timer); out({ closed: code, connection: n }); });
  ws.on('error', () => {});
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let cmd;
  try { cmd = JSON.parse(line); } catch (e) { return; }
  if (typeof cmd.send === 'string') for (const ws of clients) ws.send(cmd.send);
  if (cmd.close !== undefined) for (const ws of clients) ws.close(Number(cmd.close));
  if (cmd.terminate) for (const ws of clients) ws.terminate();
  if (cmd.pinging !== undefined) pinging = !!cmd.pinging;
  if (cmd.listen === false) server.close();
  if (typeof cmd.trickle === 'string') {
    const pieces = Math.max(1, Number(cmd.pieces) || 1);
    const size = Math.ceil(cmd.trickle.length / pieces);
    for (const ws of clients) {
      let i = 0;
      const next = () => {
        if (ws.readyState !== ws.OPEN) return;
        const part = cmd.trickle.slice(i * size, (i + 1) * size);
        i++;
        ws.send(part, { fin: i >= pieces });
        if (i < pieces) setTimeout(next, Number(cmd.ms) || 0);
      };
      next();
    }
  }
}).on('close', () => process.exit(0));

server.listen(Number(args.port), args.host, () => out({ ready: true }));
server.on('error', (e) => { out({ ready: false, error: String(e.message) }); process.exit(3); });

'use strict';
// A second device of the same account: the official socket.io client joins the account's room
// on one real-time service and prints every event it receives as one JSON line.
//   node device.js --url wss://host:port --key <api key> --ca ca.pem --ready <acknowledged event>
const fs = require('fs');
const { io } = require('socket.io-client');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');

const socket = io(args.url, { transports: ['websocket'], ca: fs.readFileSync(args.ca), reconnection: false });
socket.on('connect', () => {
  socket.emit('room', args.key);
  // The server handles events of one socket in order: once this answer comes the room is joined.
  socket.emit(args.ready, args.key, () => out({ ready: true }));
});
socket.onAny((event, ...rest) => out({ event, args: rest }));
socket.on('connect_error', (e) => out({ ready: false, error: String(e && e.message) }));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

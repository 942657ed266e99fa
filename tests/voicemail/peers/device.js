'use strict';
// A second device of the same account: the official socket.io client joins the account's
// voicemail room and prints every event it receives as one JSON line.
//   node device.js --url wss://host:3013 --key <api key> --ca ca.pem
const fs = require('fs');
const { io } = require('socket.io-client');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');

const socket = io(args.url, { transports: ['websocket'], ca: fs.readFileSync(args.ca), reconnection: false });
socket.on('connect', () => {
  socket.emit('room', args.key);
  // The server handles events of one socket in order: once this answer comes the room is joined.
  socket.emit('vmextensions', args.key, () => out({ ready: true }));
});
socket.onAny((event, ...rest) => out({ event, args: rest }));
socket.on('connect_error', (e) => out({ ready: false, error: String(e && e.message) }));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

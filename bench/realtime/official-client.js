'use strict';
// The official socket.io-client doing what bench_realtime does with our client; it reports JSON
// lines on stdout. The server -> client burst is triggered by the benchmark after "burstReady".

const fs = require('fs');
const { io } = require('socket.io-client');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const latencyRounds = Number(args.latency || 2000);
const events = Number(args.events || 20000);
const burst = Number(args.burst || 20000);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');

const socket = io(args.url, { transports: ['websocket'], ca: fs.readFileSync(args.ca), reconnection: false });
const ack = (event, data) => new Promise((resolve) => {
  if (data === undefined) socket.emit(event, () => resolve());
  else socket.emit(event, data, () => resolve());
});

socket.on('connect_error', (e) => { process.stderr.write(`connect error: ${e.message}\n`); process.exit(2); });
socket.on('connect', async () => {
  const samples = [];
  for (let i = 0; i < latencyRounds; i++) {
    const t = process.hrtime.bigint();
    await ack('bench-ack', { i });
    samples.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  samples.sort((a, b) => a - b);
  const medianMs = samples[Math.floor(samples.length / 2)] || 0;
  const p95Ms = samples[Math.min(samples.length - 1, Math.floor(samples.length * 0.95))] || 0;

  const up = process.hrtime.bigint();
  for (let i = 0; i < events; i++) socket.emit('bench-up', { i, text: 'payload' });
  await ack('bench-ack');
  const eventsPerSecondUp = events / (Number(process.hrtime.bigint() - up) / 1e9);
  out({ medianMs, p95Ms, eventsPerSecondUp });

  let received = 0;
  let cpu = null;
  socket.on('burst', () => {
    if (received++ === 0) cpu = process.cpuUsage();
    if (received === burst) {
      const used = process.cpuUsage(cpu);
      out({ burstDone: true, cpuMicros: used.user + used.system });
      socket.close();
      setTimeout(() => process.exit(0), 50);
    }
  });
  out({ burstReady: true });
});

'use strict';
// Turns the demo seed into what the local demo's pieces read, so the seed stays their one source:
//   <out>/seed.json         the stand-in's seed: the SIP server's ports put into every extension
//                           that names the demo's SIP domain, "{{primary}}"/"{{secondary}}" replaced
//                           by the service hosts and "{{ago <n><s|m|h|d>[ sql|time]}}" by that
//                           moment before now (ISO 8601 in UTC; "yyyy-MM-dd HH:mm:ss" UTC with
//                           "sql"; the local time of day, "4:05 PM", with "time"),
//                           "{{day <±n> HH:mm}}" by that local time n days from today (ISO 8601
//                           in UTC), "{{day <±n> date}}" by that local date ("yyyy-MM-dd") and
//                           "{{zone}}" by the local time zone's id; in object keys too, so a
//                           calendar's days can be named relative to today
//   <out>/sip/db/           Kamailio's subscriber and alias tables (db_text): every profile's
//                           extension and every peer of the seed's "sip" section
//   <out>/sip/farend.json   the far end's accounts (the seed's peers) and where to register
// and prints {"code", "domain", "peers": [{extension, name, answers}]} for the banner.
//
//   node prepare.js --seed demo-seed.json --out DIR --primary 127.77.0.1 --secondary 127.77.0.2
//                   --sip-address 127.0.0.1 --sip-port 5060 --sips-port 5061 --sounds DIR
//                   [--more-seed demo-seed-web.json]
// A further seed adds its sections to the seed's; a section in both is an error.
//
// Seed section:
//   sip: { domain, peers: [{ extension, username, password, name, answers: "echo" | "ring-back",
//          greeting, callBackGreeting }] }

const fs = require('fs');
const path = require('path');

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

const UNITS = { s: 1, m: 60, h: 3600, d: 86400 };
const pad = (n) => String(n).padStart(2, '0');
function moment(amount, unit, form, now) {
  const t = new Date(now - amount * UNITS[unit] * 1000);
  if (form === 'time') return t.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });
  if (form === 'sql') {
    return `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())} `
      + `${pad(t.getUTCHours())}:${pad(t.getUTCMinutes())}:${pad(t.getUTCSeconds())}`;
  }
  return t.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// A day relative to today on the local clocks: its date, or the instant of a time of day on it.
function day(offset, form, now) {
  const today = new Date(now);
  if (form === 'date') {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset, 12);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  }
  const [hours, minutes] = form.split(':').map(Number);
  const t = new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset, hours, minutes);
  return t.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

const localZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

function substitute(value, vars, now) {
  if (typeof value === 'string') {
    return value
      .replace(/\{\{(primary|secondary)\}\}/g, (m, name) => vars[name])
      .replace(/\{\{ago (\d+)([smhd])(?: (sql|time))?\}\}/g, (m, n, unit, form) => moment(Number(n), unit, form || 'iso', now))
      .replace(/\{\{day ([+-]?\d+) (date|\d{1,2}:\d{2})\}\}/g, (m, n, form) => day(Number(n), form, now))
      .replace(/\{\{zone\}\}/g, () => localZone());
  }
  if (Array.isArray(value)) return value.map((v) => substitute(v, vars, now));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[substitute(k, vars, now)] = substitute(v, vars, now);
    return out;
  }
  return value;
}

// Written whole under a temporary name, then renamed: a running server never reads half a file.
function writePrivate(file, text) {
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, text, { mode: 0o600 });
  fs.renameSync(tmp, file);
}

// db_text fields are separated by ":"; the format has escapes for it and for the line breaks.
function dbField(value) {
  const text = String(value);
  if (/[\n\r\\]/.test(text)) throw new Error(`a SIP credential holds a character db_text cannot keep: ${JSON.stringify(text)}`);
  return text.replace(/:/g, '\\:');
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  const seed = JSON.parse(fs.readFileSync(args.seed, 'utf8'));
  if (args['more-seed']) {
    const more = JSON.parse(fs.readFileSync(args['more-seed'], 'utf8'));
    for (const [section, value] of Object.entries(more)) {
      if (Object.prototype.hasOwnProperty.call(seed, section)) throw new Error(`section "${section}" is in both seeds`);
      seed[section] = value;
    }
  }
  const sip = seed.sip || {};
  const domain = String(sip.domain || 'localhost');
  const now = Date.now();
  const out = substitute(seed, { primary: args.primary, secondary: args.secondary }, now);

  // The program's own extensions: the SIP server's port goes into each that names the server.
  const subscribers = [];
  const aliases = [];
  const profiles = (out.account && out.account.profiles) || {};
  for (const profile of Object.values(profiles)) {
    const ext = profile.v2 && profile.v2.extension;
    const data = ext && ext.data;
    if (!data || data.dns !== domain) continue;
    const tls = String(data.transport || '').toUpperCase() === 'TLS';
    data.port = Number(tls ? args['sips-port'] : args['sip-port']);
    subscribers.push({ username: String(data.username), password: String(data.passcode) });
    if (String(ext.extnum) !== String(data.username)) aliases.push({ alias: String(ext.extnum), username: String(data.username) });
  }
  const peers = Array.isArray(sip.peers) ? sip.peers : [];
  for (const peer of peers) {
    subscribers.push({ username: String(peer.username), password: String(peer.password) });
    if (String(peer.extension) !== String(peer.username)) aliases.push({ alias: String(peer.extension), username: String(peer.username) });
  }

  const sipDir = path.join(args.out, 'sip');
  const dbDir = path.join(sipDir, 'db');
  fs.mkdirSync(dbDir, { recursive: true, mode: 0o700 });
  fs.chmodSync(sipDir, 0o700);
  fs.chmodSync(dbDir, 0o700);
  writePrivate(path.join(dbDir, 'version'),
    'id(int,auto) table_name(string) table_version(int) \n0:subscriber:7\n0:dbaliases:1\n');
  writePrivate(path.join(dbDir, 'subscriber'),
    'id(int,auto) username(string) domain(string) password(string) ha1(string,null) ha1b(string,null) \n'
    + subscribers.map((s, i) => `${i + 1}:${dbField(s.username)}:${dbField(domain)}:${dbField(s.password)}::\n`).join(''));
  writePrivate(path.join(dbDir, 'dbaliases'),
    'id(int,auto) alias_username(string) alias_domain(string) username(string) domain(string) \n'
    + aliases.map((a, i) => `${i + 1}:${dbField(a.alias)}:${dbField(domain)}:${dbField(a.username)}:${dbField(domain)}\n`).join(''));

  writePrivate(path.join(sipDir, 'farend.json'), JSON.stringify({
    server: args['sip-address'], port: Number(args['sip-port']), domain, sounds: args.sounds,
    accounts: peers.map((p) => ({ extension: String(p.extension), username: String(p.username),
      password: String(p.password), name: String(p.name || ''), answers: String(p.answers || 'echo'),
      greeting: String(p.greeting || ''), callBackGreeting: String(p.callBackGreeting || '') })),
  }, null, 2));

  writePrivate(path.join(args.out, 'seed.json'), JSON.stringify(out, null, 1));

  const codes = Object.keys((out.account && out.account.codes) || {});
  process.stdout.write(JSON.stringify({ code: codes[0] || '', domain,
    peers: peers.map((p) => ({ extension: String(p.extension), name: String(p.name || ''), answers: String(p.answers || 'echo') })) }) + '\n');
}

main();

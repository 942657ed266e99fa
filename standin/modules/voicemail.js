'use strict';
// Voicemail service of the real-time channel: the "voicemail" socket.io service (port 3013, both
// hosts), and the audio of the voicemails over HTTPS on the same port.
//
// State (ctx.state.voicemail, seedable with --seed or the control port's POST /state or /voicemail/state):
//   keys:     { <api key>: <account> }
//   accounts: { <account>: { voicemails: [voicemail as the service sends it], extensions:
//               [{extension, name}] (the mailboxes), forwardTargets: [{extension, name}] } }
// The notes of a voicemail come from the intelligence module's note store
// (ctx.state.intelligence.notes) by the digits of its caller_id.
//
// Client events: "room" (api key) joins the account's room; "vmextensions" (api key) and
// "voicemails" (api key[, {include_archived}]) are acknowledged; "read_voicemail",
// "unread_voicemail", "archive_voicemail", "unarchive_voicemail" ({uuid}) change the store and
// tell the account's other sockets ("voicemail_read", "voicemail_unread", "voicemail_archived");
// "archive_all_voicemails" ({extension, api}) archives a mailbox or all and is acknowledged
// {success:true}; "forward_extensions" (api key) is acknowledged with the forward targets;
// "forward_voicemail" ({uuid, extension}) copies the voicemail into that mailbox and pushes
// "new_voicemail" to the account's room. An acknowledgement a test set with /realtime/reply wins
// over the module's own.
//
// Audio: GET https://host:3013/voice/<name>.wav?hz=440&ms=1000 a generated sine tone (mono 16 bit,
// 48 kHz), or, when the server runs with --voice-dir DIR and DIR holds <name>.wav, that file (the
// local demo's recorded voicemails).
//
// Test controls: POST /voicemail/new {apiKey|account, voicemail} stores a voicemail and pushes
// "new_voicemail"; GET/POST /voicemail/state.

const PORT = 3013;

const DEFAULT_STATE = {
  keys: { 'vm-key-alpha': 'alpha', 'vm-key-beta': 'beta' },
  accounts: {
    alpha: {
      extensions: [{ extension: '101', name: 'Sales' }, { extension: '102', name: 'Support' }],
      forwardTargets: [{ extension: '101', name: 'Sales' }, { extension: '102', name: 'Support' }],
      voicemails: [
        { uuid: 'VA-1', extension: '101', caller_id: '4155550123', caller_name: 'Ann Lee',
          date: '2026-01-05T10:00:00Z', message: 'Please call me back about the order.', vm_duration: '12',
          is_read: false, is_archived: 0 },
        { uuid: 'VA-2', extension: '102', caller_id: '4155550199', caller_name: 'Bob Stone',
          date: '2026-01-04T09:00:00Z', summary: 'Asks for the invoice', vm_duration: '30',
          is_read: true, is_archived: 0 },
      ],
    },
    beta: { extensions: [], forwardTargets: [], voicemails: [] },
  },
};

function area(ctx) {
  if (!ctx.state.voicemail) ctx.state.voicemail = JSON.parse(JSON.stringify(DEFAULT_STATE));
  const a = ctx.state.voicemail;
  a.keys = a.keys || {};
  a.accounts = a.accounts || {};
  return a;
}

function accountOf(ctx, name) {
  const a = area(ctx);
  if (!a.accounts[name]) a.accounts[name] = {};
  const acc = a.accounts[name];
  acc.voicemails = acc.voicemails || [];
  acc.extensions = acc.extensions || [];
  return acc;
}

const room = (account) => `voicemail-account:${account}`;
const digits = (s) => String(s || '').replace(/[^0-9]/g, '');
const archived = (v) => Number(v.is_archived) === 1 || v.is_archived === true;

function withNotes(ctx, v) {
  const notes = ((ctx.state.intelligence && ctx.state.intelligence.notes) || [])
    .filter((n) => digits(n.phoneNumber) !== '' && digits(n.phoneNumber) === digits(v.caller_id))
    .map((n) => ({ rid: n.rid, note_text: n.note_text, date_time: n.date_time, updated_at: n.updated_at || null,
      author_name: n.author_name, author_id: n.author_id }));
  return Object.assign({}, v, { notes });
}

// The whole seconds a WAV file plays (its data over its byte rate), or null when it is no WAV.
function wavSeconds(file) {
  let buf;
  try {
    buf = require('fs').readFileSync(file);
  } catch (e) {
    return null;
  }
  if (buf.length < 12 || buf.toString('latin1', 0, 4) !== 'RIFF' || buf.toString('latin1', 8, 12) !== 'WAVE') return null;
  let byteRate = 0;
  for (let at = 12; at + 8 <= buf.length; at += 8 + buf.readUInt32LE(at + 4) + (buf.readUInt32LE(at + 4) & 1)) {
    const id = buf.toString('latin1', at, at + 4);
    if (id === 'fmt ' && at + 16 <= buf.length) byteRate = buf.readUInt32LE(at + 16);
    if (id === 'data' && byteRate > 0) return Math.floor(Math.min(buf.readUInt32LE(at + 4), buf.length - at - 8) / byteRate);
  }
  return null;
}

// A voicemail whose recording is a file of --voice-dir is listed with that recording's length, as
// the service measures what it stored: a seeded length can only guess what the speech synthesis
// of the build machine made.
function withRecordingLength(ctx, v) {
  const name = /\/voice\/([^/?#]+)$/.exec(String(v.voice_file || ''));
  const file = name && voiceFile(ctx, name[1]);
  const seconds = file ? wavSeconds(file) : null;
  return seconds === null ? v : Object.assign({}, v, { vm_duration: String(seconds) });
}

// A WAV of a sine tone.
function tone(hz, ms) {
  const rate = 48000;
  const n = Math.max(1, Math.round((rate * ms) / 1000));
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 16000), 44 + i * 2);
  return buf;
}

// The recording <name> of --voice-dir, or null. Only plain file names are looked up.
function voiceFile(ctx, name) {
  const dir = ctx.args['voice-dir'];
  if (typeof dir !== 'string' || !/^[A-Za-z0-9_-]+\.wav$/.test(String(name))) return null;
  const file = require('path').join(dir, name);
  return require('fs').existsSync(file) ? file : null;
}

module.exports = function voicemailModule(ctx) {
  ctx.https(PORT).get('/voice/:name', (req, res) => {
    const file = voiceFile(ctx, req.params.name);
    if (file) return res.type('audio/wav').sendFile(file);
    const hz = Number(req.query.hz || 440);
    const ms = Math.min(Number(req.query.ms || 1000), 30000);
    res.type('audio/wav').send(tone(hz, ms));
  });

  const install = (rt) => {
    const member = (socket) => socket.data.voicemail || null;
    const accountForKey = (key) => (typeof key === 'string' ? area(ctx).keys[key] || null : null);
    const answer = (event, ack, ...args) => { if (ack && !rt.replyOverridden(PORT, event)) ack(...args); };
    const others = (socket, m, event, ...args) => socket.to(room(m.account)).emit(event, ...args);
    const find = (account, uuid) => accountOf(ctx, account).voicemails.find((v) => v.uuid === uuid);
    const pushTo = (account, event, ...args) => {
      let n = 0;
      for (const s of rt.sockets(PORT)) {
        if (s.data.voicemail && s.data.voicemail.account === account) { s.emit(event, ...args); n++; }
      }
      return n;
    };

    rt.on(PORT, 'room', ({ socket, args }) => {
      const account = accountForKey(args[0]);
      if (!account) return;
      if (socket.data.voicemail) socket.leave(room(socket.data.voicemail.account));
      socket.data.voicemail = { key: args[0], account };
      socket.join(room(account));
    });

    rt.on(PORT, 'vmextensions', ({ args, ack }) => {
      const account = accountForKey(args[0]);
      if (!account) return answer('vmextensions', ack, { success: false, error: 'unknown key' });
      answer('vmextensions', ack, { success: true, extensions: accountOf(ctx, account).extensions });
    });

    rt.on(PORT, 'voicemails', ({ args, ack }) => {
      const account = accountForKey(args[0]);
      if (!account) return answer('voicemails', ack, []);
      const all = !!(args[1] && args[1].include_archived === true);
      const list = accountOf(ctx, account).voicemails.filter((v) => all || !archived(v)).map((v) => withRecordingLength(ctx, withNotes(ctx, v)));
      answer('voicemails', ack, list);
    });

    const change = (event, push, fn) => rt.on(PORT, event, ({ socket, args }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m) return;
      const v = find(m.account, p.uuid);
      if (!v) return;
      fn(v);
      if (push) others(socket, m, push, { uuid: v.uuid });
    });
    change('read_voicemail', 'voicemail_read', (v) => { v.is_read = true; });
    change('unread_voicemail', 'voicemail_unread', (v) => { v.is_read = false; });
    change('archive_voicemail', 'voicemail_archived', (v) => { v.is_archived = 1; });
    change('unarchive_voicemail', null, (v) => { v.is_archived = 0; });

    rt.on(PORT, 'archive_all_voicemails', ({ socket, args, ack }) => {
      const p = args[0] || {};
      const account = accountForKey(p.api);
      if (!account) return answer('archive_all_voicemails', ack, { success: false, error: 'unknown key' });
      const ext = p.extension === null || p.extension === undefined ? null : String(p.extension);
      for (const v of accountOf(ctx, account).voicemails) {
        if (archived(v) || (ext !== null && String(v.extension) !== ext)) continue;
        v.is_archived = 1;
        socket.to(room(account)).emit('voicemail_archived', { uuid: v.uuid });
      }
      answer('archive_all_voicemails', ack, { success: true });
    });

    rt.on(PORT, 'forward_extensions', ({ args, ack }) => {
      const account = accountForKey(args[0]);
      if (!account) return answer('forward_extensions', ack, { success: false, error: 'unknown key' });
      const acc = accountOf(ctx, account);
      answer('forward_extensions', ack, { success: true, extensions: acc.forwardTargets || acc.extensions });
    });

    rt.on(PORT, 'forward_voicemail', ({ socket, args }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || typeof p.extension !== 'string' || !p.extension) return;
      const v = find(m.account, p.uuid);
      if (!v) return;
      const acc = accountOf(ctx, m.account);
      acc.forwardCount = (acc.forwardCount || 0) + 1;
      const copy = Object.assign({}, v, { uuid: `${v.uuid}-fwd${acc.forwardCount}`, extension: p.extension,
        is_read: false, is_archived: 0 });
      acc.voicemails.push(copy);
      pushTo(m.account, 'new_voicemail', { uuid: copy.uuid });
    });

    // ---- test controls ----
    const c = ctx.control;
    c.post('/voicemail/new', (req, res) => {
      const body = req.body || {};
      const account = body.account ? String(body.account) : accountForKey(body.apiKey);
      if (!account) return res.status(404).json({ error: 'unknown account' });
      const v = body.voicemail || {};
      accountOf(ctx, account).voicemails.push(v);
      res.json({ ok: true, sockets: pushTo(account, 'new_voicemail', { uuid: v.uuid }) });
    });
    c.get('/voicemail/state', (req, res) => res.json(area(ctx)));
    c.post('/voicemail/state', (req, res) => { ctx.state.voicemail = req.body || {}; res.json(area(ctx)); });
  };

  if (ctx.realtime) install(ctx.realtime);
  else (ctx.realtimeHooks = ctx.realtimeHooks || []).push(install);
};
module.exports.tone = tone;
module.exports.voiceFile = voiceFile;

'use strict';
// Video signaling: the "video" socket.io service (port 3030, both hosts) with real rooms, ringing,
// the relay of peer signals and scheduled meetings.
//
// State (ctx.state.video, seedable with --seed or POST /video/state):
//   users:    { <api key>: { handle, displayName } }  (an empty handle: the account has none)
//   meetings: { <code>: scheduled meeting }            (made by create-scheduled-room)
//
// Client events (acknowledged with {ok:true, ...} or {ok:false, error}):
//   register {api_key, device}         -> {selfId, handle, displayName, turn}; "no-handle", "unauthorized"
//   join {room}                        -> {peers:[{id, handle, name}]}; others get "peer-joined" {id, handle, name}
//   leave {} (no ack), or a disconnect -> others get "peer-left" {id}
//   signal {to, data} (no ack)         -> that peer gets "signal" {from, data} (same room only)
//   create-room {toHandles}            -> {room}; "not-found" for an unknown handle
//   invite {room, toHandles}           -> {ringing, offline, unknown} (and "invited" = ringing); each
//                                         invitee's devices get "incoming-call"
//                                         {room, fromHandle, fromName, participants}
//   cancel-invite {room, toHandle}     -> the invitee's devices get "invite-canceled" {room, reason:"canceled"}
//   invite-response {room, accept, reason?} (no ack) -> the room gets "invite-response" {room, handle,
//                                         accept, reason}; the answerer's other devices stop ringing
//                                         ("invite-canceled", reason "answered-elsewhere")
//   room-info {room}                   -> {participants}
//   search-handles {q}                 -> {users:[{handle, name, online}]}
//   resolve-handle {handle}            -> {handle, name, online}; "not-found"
//   transfer-to-devices {room}         -> {devices}; leaves the room and rings the user's other devices
//   join-by-code {code}                -> {room, peers, scheduled}; "not-found", "not-open-yet" (with
//                                         opensAt), "closed", "not-invited", "full", "bad-request"
//   create-scheduled-room {startAt, endAt, policy, title?, participants?}
//                                      -> {room, code, display, link, codeLink, policy, startAt, endAt}
//   extend-scheduled-room {minutes}    -> {closesAt, endAt}; the room gets "room-extended"
//                                         {room, code, closesAt, endAt, by:{handle, name}};
//                                         "not-in-room", "not-host", "limit", "closed", "bad-request"
//   scheduled-room-info {code}         -> the meeting's details; "not-found"
// A scheduled room closes at its end: its members get "room-closed" {room, code, reason:"ended"}.
// A meeting opens five minutes before its start. Every request but register needs a registered
// socket ("unregistered"). An acknowledgement a test set with /realtime/reply wins over the module's.
//
// --video-plain also serves the channel over plain HTTP on the third loopback address of the
// stand-in's pair (127.a.b.3:3030), as a developer's KTVideoHostOverride would reach it.
//
// Test controls: GET/POST /video/state; GET /video/plain {host, port}; GET /video/rooms.

const http = require('http');
const crypto = require('crypto');

const PORT = 3030;
const ROOM_LIMIT = 8;
const OPENS_BEFORE_MS = 5 * 60 * 1000;
const MAX_EXTENSION_MS = 4 * 60 * 60 * 1000;
const CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

const DEFAULT_STATE = {
  users: {
    'video-key-ann': { handle: 'ann', displayName: 'Ann Lee' },
    'video-key-bob': { handle: 'bob', displayName: 'Bob Stone' },
    'video-key-cy': { handle: 'cy', displayName: 'Cy Park' },
    'video-key-guest': { handle: '', displayName: 'Guest' },
    // the demo account of scripts/demo-service
    d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0d3m0: { handle: 'demo', displayName: 'Demo User' },
  },
  meetings: {},
};

function area(ctx) {
  if (!ctx.state.video) ctx.state.video = JSON.parse(JSON.stringify(DEFAULT_STATE));
  const a = ctx.state.video;
  a.users = a.users || {};
  a.meetings = a.meetings || {};
  return a;
}

const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');
const bare = (handle) => str(handle).replace(/^@/, '').toLowerCase();

function newCode() {
  let code = '';
  for (const b of crypto.randomBytes(8)) code += CODE_ALPHABET[b % CODE_ALPHABET.length];
  return code;
}
const display = (code) => `${code.slice(0, 4)}-${code.slice(4)}`;

module.exports = function video(ctx) {
  const rooms = new Map(); // room id -> {id, members: Set<socket>, invited: Set<handle>, meeting|null}
  const devices = new Map(); // handle -> Set<socket> of registered sockets
  const closers = new Map(); // code -> timer that closes the meeting's room

  function install(rt) {
    // Answers unless a test scripted the acknowledgement of this event.
    const answer = (event, ack, body) => { if (ack && !rt.replyOverridden(PORT, event)) ack(body); };
    const refuse = (event, ack, error, extra) => answer(event, ack, Object.assign({ ok: false, error }, extra || {}));
    const me = (socket) => socket.data.video || null;
    const who = (socket) => ({ id: socket.id, handle: me(socket).handle, name: me(socket).name });
    const findUser = (handle) => Object.values(area(ctx).users).find((u) => u.handle && bare(u.handle) === bare(handle));
    const online = (handle) => (devices.get(bare(handle)) || new Set()).size > 0;
    const devicesOf = (handle) => [...(devices.get(bare(handle)) || [])];

    // Registered requests: the handler runs with the socket's identity, or the request is refused.
    function request(event, fn) {
      rt.on(PORT, event, ({ socket, args, ack }) => {
        const body = isMap(args[0]) ? args[0] : {};
        if (!me(socket)) return refuse(event, ack, 'unregistered');
        fn({ socket, body, ack, reply: (b) => answer(event, ack, Object.assign({ ok: true }, b)),
          refuse: (error, extra) => refuse(event, ack, error, extra) });
      });
    }

    function leaveRoom(socket) {
      const m = me(socket);
      if (!m || !m.room) return;
      const room = rooms.get(m.room);
      m.room = null;
      if (!room) return;
      room.members.delete(socket);
      for (const other of room.members) other.emit('peer-left', { id: socket.id });
      if (room.members.size === 0 && !room.meeting) rooms.delete(room.id);
    }

    function enterRoom(socket, room) {
      const peers = [...room.members].filter((s) => s !== socket).map(who);
      leaveRoom(socket);
      me(socket).room = room.id;
      room.members.add(socket);
      room.invited.delete(me(socket).handle);
      for (const other of room.members) if (other !== socket) other.emit('peer-joined', who(socket));
      // Once one device answered, the user's other devices stop ringing for this room.
      for (const other of devicesOf(me(socket).handle)) {
        if (other !== socket) other.emit('invite-canceled', { room: room.id, reason: 'answered-elsewhere' });
      }
      return peers;
    }

    rt.on(PORT, 'register', ({ socket, args, ack }) => {
      const body = isMap(args[0]) ? args[0] : {};
      const user = area(ctx).users[str(body.api_key)];
      if (!user) return refuse('register', ack, 'unauthorized');
      if (!user.handle) return refuse('register', ack, 'no-handle');
      const handle = bare(user.handle);
      socket.data.video = { handle, name: user.displayName || handle, device: str(body.device), room: null };
      if (!devices.has(handle)) devices.set(handle, new Set());
      devices.get(handle).add(socket);
      const host = socket.handshake.headers.host ? socket.handshake.headers.host.replace(/:\d+$/, '') : ctx.hosts.primary;
      answer('register', ack, { ok: true, selfId: socket.id, handle, displayName: socket.data.video.name,
        turn: { urls: [`turn:${host}:3478`], username: `${handle}-${Date.now()}`, credential: crypto.randomBytes(9).toString('base64') } });
    });

    rt.on(PORT, 'leave', ({ socket }) => leaveRoom(socket));

    request('join', ({ socket, body, reply, refuse: no }) => {
      const room = rooms.get(str(body.room));
      if (!room) return no('not-found');
      // A scheduled meeting's room, joined by its id: by those rung into it or allowed by its policy.
      const meeting = room.meeting;
      const handle = me(socket).handle;
      if (meeting && !room.invited.has(handle) && meeting.policy !== 'open' && handle !== meeting.host.handle
          && !meeting.participants.includes(handle)) return no('not-invited');
      if (!room.members.has(socket) && room.members.size >= ROOM_LIMIT) return no('full');
      reply({ peers: enterRoom(socket, room) });
    });

    rt.on(PORT, 'signal', ({ socket, args }) => {
      const body = isMap(args[0]) ? args[0] : {};
      const m = me(socket);
      if (!m || !m.room) return;
      const room = rooms.get(m.room);
      const target = room && [...room.members].find((s) => s.id === str(body.to));
      if (target) target.emit('signal', { from: socket.id, data: body.data });
    });

    request('create-room', ({ socket, body, reply, refuse: no }) => {
      const handles = Array.isArray(body.toHandles) ? body.toHandles.map(bare).filter(Boolean) : [];
      if (handles.some((h) => !findUser(h))) return no('not-found');
      const id = `room-${crypto.randomBytes(6).toString('hex')}`;
      rooms.set(id, { id, members: new Set(), invited: new Set(), meeting: null, createdBy: me(socket).handle });
      reply({ room: id });
    });

    request('invite', ({ socket, body, reply, refuse: no }) => {
      const room = rooms.get(str(body.room));
      if (!room || !room.members.has(socket)) return no('not-in-room');
      const handles = Array.isArray(body.toHandles) ? body.toHandles.map(bare).filter(Boolean) : [];
      const invited = [];
      const offline = [];
      const unknown = [];
      const participants = [...room.members].map(who);
      for (const handle of handles) {
        if (!findUser(handle)) { unknown.push(handle); continue; }
        room.invited.add(handle);
        const targets = devicesOf(handle).filter((s) => s !== socket);
        if (!targets.length) { offline.push(handle); continue; }
        invited.push(handle);
        for (const s of targets) {
          s.emit('incoming-call', { room: room.id, fromHandle: me(socket).handle, fromName: me(socket).name, participants });
        }
      }
      // "ringing" is what the client reads; "invited" is kept for older readers.
      reply({ invited, ringing: invited, offline, unknown });
    });

    request('cancel-invite', ({ body, reply }) => {
      const room = rooms.get(str(body.room));
      const handle = bare(body.toHandle);
      if (room) room.invited.delete(handle);
      for (const s of devicesOf(handle)) s.emit('invite-canceled', { room: str(body.room), reason: 'canceled' });
      reply({});
    });

    rt.on(PORT, 'invite-response', ({ socket, args }) => {
      const body = isMap(args[0]) ? args[0] : {};
      const m = me(socket);
      const room = rooms.get(str(body.room));
      if (!m || !room) return;
      const accept = body.accept === true;
      const event = { room: room.id, handle: m.handle, accept };
      if (str(body.reason)) event.reason = body.reason;
      for (const s of room.members) s.emit('invite-response', event);
      if (!accept) room.invited.delete(m.handle);
      for (const other of devicesOf(m.handle)) {
        if (other !== socket) other.emit('invite-canceled', { room: room.id, reason: accept ? 'answered-elsewhere' : 'declined-elsewhere' });
      }
    });

    request('room-info', ({ body, reply, refuse: no }) => {
      const room = rooms.get(str(body.room));
      if (!room) return no('not-found');
      reply({ participants: [...room.members].map(who) });
    });

    request('search-handles', ({ socket, body, reply }) => {
      const q = str(body.q).replace(/^@/, '').toLowerCase();
      const users = q ? Object.values(area(ctx).users)
        .filter((u) => u.handle && bare(u.handle) !== me(socket).handle)
        .filter((u) => bare(u.handle).includes(q) || String(u.displayName || '').toLowerCase().includes(q))
        .map((u) => ({ handle: bare(u.handle), name: u.displayName || bare(u.handle), online: online(u.handle) })) : [];
      reply({ users });
    });

    request('resolve-handle', ({ body, reply, refuse: no }) => {
      const user = findUser(body.handle);
      if (!user) return no('not-found');
      reply({ handle: bare(user.handle), name: user.displayName || bare(user.handle), online: online(user.handle) });
    });

    request('transfer-to-devices', ({ socket, body, reply, refuse: no }) => {
      const room = rooms.get(str(body.room));
      if (!room || !room.members.has(socket)) return no('not-in-room');
      leaveRoom(socket);
      const m = me(socket);
      const targets = devicesOf(m.handle).filter((s) => s !== socket);
      const participants = [...room.members].map(who);
      for (const s of targets) s.emit('incoming-call', { room: room.id, fromHandle: m.handle, fromName: m.name, participants });
      reply({ devices: targets.length });
    });

    // ---- Scheduled meetings ----

    function meetingDetails(meeting) {
      return { code: meeting.code, display: display(meeting.code), title: meeting.title, policy: meeting.policy,
        startAt: meeting.startAt, endAt: meeting.endAt, closesAt: meeting.endAt, host: meeting.host,
        opensAt: new Date(Date.parse(meeting.startAt) - OPENS_BEFORE_MS).toISOString() };
    }

    function closeMeeting(meeting, reason) {
      meeting.closed = true;
      clearTimeout(closers.get(meeting.code));
      closers.delete(meeting.code);
      const room = rooms.get(meeting.room);
      if (!room) return;
      rooms.delete(meeting.room);
      for (const s of room.members) {
        if (me(s)) me(s).room = null;
        s.emit('room-closed', { room: meeting.room, code: meeting.code, reason });
      }
    }

    function armCloser(meeting) {
      clearTimeout(closers.get(meeting.code));
      const wait = Date.parse(meeting.endAt) - Date.now();
      // setTimeout holds at most about 24.8 days: re-arm until the end is near.
      const step = Math.min(Math.max(wait, 0), 0x7fffffff);
      closers.set(meeting.code, setTimeout(() => {
        if (Date.parse(meeting.endAt) - Date.now() > 0) armCloser(meeting);
        else closeMeeting(meeting, 'ended');
      }, step));
    }

    request('create-scheduled-room', ({ socket, body, reply, refuse: no }) => {
      const start = Date.parse(str(body.startAt));
      const end = Date.parse(str(body.endAt));
      const policy = str(body.policy) || 'invited';
      if (Number.isNaN(start) || Number.isNaN(end) || end <= start || !['invited', 'open'].includes(policy)) {
        return no('bad-request');
      }
      const participants = (Array.isArray(body.participants) ? body.participants : [])
        .map((p) => bare(isMap(p) ? (p.handle || p.userHandle) : p)).filter(Boolean);
      if (participants.some((h) => !findUser(h))) return no('not-found');
      let code = newCode();
      while (area(ctx).meetings[code]) code = newCode();
      const m = me(socket);
      const meeting = { code, room: `sched-${code}`, title: str(body.title), policy, participants,
        startAt: new Date(start).toISOString(), endAt: new Date(end).toISOString(), originalEndAt: new Date(end).toISOString(),
        host: { handle: m.handle, name: m.name }, closed: false };
      area(ctx).meetings[code] = meeting;
      armCloser(meeting);
      reply({ room: meeting.room, code, display: display(code), policy,
        link: `https://${ctx.hosts.primary}/r/${display(code)}`, codeLink: `keltrano://meet/r/${display(code)}`,
        startAt: meeting.startAt, endAt: meeting.endAt });
    });

    request('join-by-code', ({ socket, body, reply, refuse: no }) => {
      const code = str(body.code).toUpperCase();
      if (!/^[A-Z0-9]{8}$/.test(code)) return no('bad-request');
      const meeting = area(ctx).meetings[code];
      if (!meeting) return no('not-found');
      if (meeting.closed || Date.parse(meeting.endAt) <= Date.now()) return no('closed');
      const opensAt = Date.parse(meeting.startAt) - OPENS_BEFORE_MS;
      if (Date.now() < opensAt) return no('not-open-yet', { opensAt: new Date(opensAt).toISOString() });
      const handle = me(socket).handle;
      if (meeting.policy === 'invited' && handle !== meeting.host.handle && !meeting.participants.includes(handle)) {
        return no('not-invited');
      }
      if (!rooms.has(meeting.room)) rooms.set(meeting.room, { id: meeting.room, members: new Set(), invited: new Set(), meeting });
      const room = rooms.get(meeting.room);
      if (!room.members.has(socket) && room.members.size >= ROOM_LIMIT) return no('full');
      reply({ room: meeting.room, peers: enterRoom(socket, room), scheduled: meetingDetails(meeting) });
    });

    request('extend-scheduled-room', ({ socket, body, reply, refuse: no }) => {
      const room = me(socket).room ? rooms.get(me(socket).room) : null;
      if (!room || !room.meeting) return no('not-in-room');
      const meeting = room.meeting;
      if (meeting.closed) return no('closed');
      if (meeting.host.handle !== me(socket).handle) return no('not-host');
      const minutes = body.minutes;
      if (!Number.isInteger(minutes) || minutes < 1 || minutes > 120) return no('bad-request');
      const endAt = Date.parse(meeting.endAt) + minutes * 60000;
      if (endAt - Date.parse(meeting.originalEndAt) > MAX_EXTENSION_MS) return no('limit');
      meeting.endAt = new Date(endAt).toISOString();
      armCloser(meeting);
      const event = { room: meeting.room, code: meeting.code, closesAt: meeting.endAt, endAt: meeting.endAt,
        by: { handle: me(socket).handle, name: me(socket).name } };
      for (const s of room.members) s.emit('room-extended', event);
      reply({ closesAt: meeting.endAt, endAt: meeting.endAt });
    });

    request('scheduled-room-info', ({ body, reply, refuse: no }) => {
      const meeting = area(ctx).meetings[str(body.code).toUpperCase()];
      if (!meeting) return no('not-found');
      const room = rooms.get(meeting.room);
      reply(Object.assign(meetingDetails(meeting), { closed: !!meeting.closed, participants: room ? room.members.size : 0 }));
    });

    // A dropped socket leaves its room and its devices.
    rt.onConnect(PORT, (socket) => {
      socket.on('disconnect', () => {
        leaveRoom(socket);
        const m = me(socket);
        if (m && devices.has(m.handle)) devices.get(m.handle).delete(socket);
      });
    });
  }

  if (ctx.realtime) install(ctx.realtime);
  else (ctx.realtimeHooks = ctx.realtimeHooks || []).push(install);

  // The channel over plain HTTP on loopback, for the host override.
  let plain = null;
  if (ctx.args['video-plain']) {
    const m = /^127\.(\d+)\.(\d+)\.\d+$/.exec(ctx.hosts.primary);
    const host = m ? `127.${m[1]}.${m[2]}.3` : '127.0.0.3';
    const server = http.createServer((req, res) => { res.statusCode = 404; res.end(); });
    server.on('error', (e) => process.stderr.write(`video: plain listener on ${host}:${PORT} failed: ${e.message}\n`));
    server.listen(PORT, host, () => { plain = { host, port: PORT }; });
    ctx.realtime.attach(server, 'plain', PORT);
  }

  ctx.control.get('/video/state', (req, res) => res.json(area(ctx)));
  ctx.control.post('/video/state', (req, res) => { Object.assign(area(ctx), req.body || {}); res.json(area(ctx)); });
  ctx.control.get('/video/plain', (req, res) => res.json(plain || {}));
  ctx.control.get('/video/rooms', (req, res) => {
    res.json([...rooms.values()].map((r) => ({ id: r.id, members: [...r.members].map((s) => s.id),
      invited: [...r.invited], scheduled: !!r.meeting })));
  });
};

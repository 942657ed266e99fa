'use strict';
// Chat service of the real-time channel: the "chat" socket.io service (port 3003, both hosts).
// Conversations live per account; the api key a client sends with "room" names the account and
// the user. Events other than "room" are served only to a socket that has joined its room.
//
// State (ctx.state.chat, seedable with --seed or the control port's POST /state, or /chat/state):
//   keys:     { <api key>: { account, userId } }
//   accounts: { <account>: { conversations: [conversation], smsStatus, replies } }
//   replies:  { <conversation uuid>: { participant_id, texts: [...], delayMs } } the other side of
//             that conversation answers each message of the account's user with the next text
//             (round robin) after delayMs, as "new_message" to the account (the local demo's Ann)
// A conversation is stored as the service sends it: uuid, rid, participants [{pid, user_id,
// contact_name, outside_number, userid_handle, custom_title, is_muted}], messages [oldest first],
// open, isRead, isStarred, kind, chat_name, chat_visibility, owner_id, local_number, updated_at.
//
// Client events: "room" (api key) joins the account room; "get_allconversations" (api key) is
// answered with "conversations" (open ones, each with its last message only); "get_conversations"
// (api key) with every conversation of the account, closed and hidden ones included; "get_conversation"
// (api key, uuid) and "search" (api key, query) are acknowledged; "conversation_read",
// "conversation_unread", "mark_all_read", "create_video_channel" (a video room's conversation), "save_custom_title", "hide", "star", "unstar",
// "convert_to_channel", "leave_channel" change the account's state; "add_message" (see there); read marks go to the account's
// other sockets as "mark_as_read", "mark_as_is_read" (one per conversation of a mark-all) or
// "mark_as_unread"; "get_sms_status" (api key) is acknowledged with the account's smsStatus.
// An acknowledgement a test set with /realtime/reply wins over the module's own.
//
// Test controls: POST /chat/post {apiKey|account, conversation_uuid, message, wrap} stores a
// message written by another user and pushes "new_message" (wrap "bare" sends the message object
// itself, otherwise {message, uuid, conversation_uuid}); POST /chat/new_conversation
// {apiKey|account, conversation} stores and pushes "new_conversation"; GET/POST /chat/state.

const PORT = 3003;

const DEFAULT_STATE = {
  keys: {
    'chat-key-alpha': { account: 'alpha', userId: 101 },
    'chat-key-beta': { account: 'beta', userId: 201 },
  },
  accounts: {
    alpha: {
      smsStatus: { sms_disabled: false },
      smsNumbers: ['14155550100'],
      templates: [
        { id: 1, label: 'Greeting', message_template: 'Hi {{first_name}}, thanks for reaching {{company}}.' },
        { id: 2, label: 'Call back', message_template: 'Hello {{full_name}}, we will call you at {{phone}}.' },
      ],
      conversations: [
        {
          uuid: 'A-1', rid: 11, open: true, isRead: true, updated_at: '2026-01-05T10:00:00Z',
          participants: [{ pid: 1, user_id: 101, contact_name: 'Alex Able', userid_handle: 'alex' },
            { pid: 2, user_id: 102, contact_name: 'Ann Lee', userid_handle: 'ann' }],
          messages: [{ uuid: 'AM-1', conversation_uuid: 'A-1', participant_id: 2, type: 'text',
            message: 'Morning, Alex', received: '2026-01-05T10:00:00Z' }],
        },
        {
          uuid: 'A-2', rid: 12, open: true, isRead: false, updated_at: '2026-01-04T09:00:00Z',
          participants: [{ pid: 3, user_id: 101, contact_name: 'Alex Able' },
            { pid: 4, user_id: 0, outside_number: '14155550123' }],
          local_number: '14155550100',
          messages: [{ uuid: 'AM-2', conversation_uuid: 'A-2', participant_id: 4, type: 'text',
            message: 'Is the order ready?', received: '2026-01-04T09:00:00Z' }],
        },
      ],
    },
    beta: {
      smsStatus: { sms_disabled: true },
      smsNumbers: ['14155550200'],
      conversations: [
        {
          uuid: 'B-1', rid: 21, open: true, isRead: true, updated_at: '2026-01-06T08:00:00Z',
          participants: [{ pid: 5, user_id: 201, contact_name: 'Bea Bright', userid_handle: 'bea' },
            { pid: 6, user_id: 202, contact_name: 'Bob Stone', userid_handle: 'bob' }],
          messages: [{ uuid: 'BM-1', conversation_uuid: 'B-1', participant_id: 6, type: 'text',
            message: 'Lunch?', received: '2026-01-06T08:00:00Z' }],
        },
      ],
    },
  },
};

function area(ctx) {
  if (!ctx.state.chat) ctx.state.chat = JSON.parse(JSON.stringify(DEFAULT_STATE));
  const a = ctx.state.chat;
  a.keys = a.keys || {};
  a.accounts = a.accounts || {};
  return a;
}

function accountOf(ctx, name) {
  const a = area(ctx);
  if (!a.accounts[name]) a.accounts[name] = { conversations: [] };
  const acc = a.accounts[name];
  acc.conversations = acc.conversations || [];
  return acc;
}

const room = (account) => `chat-account:${account}`;

function withLastMessage(c) {
  const out = Object.assign({}, c);
  const messages = Array.isArray(c.messages) ? c.messages : [];
  out.messages = messages.length ? [messages[messages.length - 1]] : [];
  return out;
}

module.exports = function chatModule(ctx) {
  // Files the chat service hands out by address (message pictures and downloads), served over
  // HTTPS on the chat port: GET /chat-files/<path>. A test stores one with POST /chat/files
  // {path, base64, status, headers, delayMs, hold, endless}; delayMs holds the rest of the body back
  // after the first bytes (a slow download); with hold: <gate> the rest waits at that gate (armed
  // here) until the test releases it (server.js's POST /gate/release); endless sends the body and then bytes without end, as a
  // hostile server would, until the client hangs up (the bytes sent are counted in `sent`). Unknown
  // paths are 404.
  const files = new Map();
  ctx.chatFiles = files;
  ctx.https(PORT).get(/^\/chat-files\/(.+)$/, (req, res) => {
    const entry = files.get(req.params[0]);
    if (!entry) return res.status(404).send('not found');
    res.status(entry.status || 200);
    for (const [k, v] of Object.entries(entry.headers || {})) res.set(k, v);
    if (entry.endless) {
      const chunk = Buffer.alloc(64 * 1024, 0x41);
      let open = true;
      res.on('close', () => { open = false; });
      const more = () => {
        while (open && res.write(chunk)) entry.sent = (entry.sent || 0) + chunk.length;
        if (open) res.once('drain', more);
      };
      res.write(entry.body);
      return more();
    }
    if (entry.hold !== undefined) {
      res.write(entry.body.subarray(0, 1));
      return ctx.atGate(entry.hold, () => res.end(entry.body.subarray(1)));
    }
    if (!entry.delayMs) return res.end(entry.body);
    res.write(entry.body.subarray(0, 1));
    const timer = setTimeout(() => res.end(entry.body.subarray(1)), Number(entry.delayMs));
    res.on('close', () => clearTimeout(timer));
  });
  // The service's copy of a sent file: its bytes served at /chat-files/<uuid>/<name> and named
  // by the message's preview_url; the kind follows the name's extension.
  const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'heic', 'heif', 'webp', 'bmp', 'tiff'];
  function servedAttachment(msg, p) {
    const name = String(p.image_name || 'attachment');
    const dot = name.lastIndexOf('.');
    const ext = dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : '';
    msg.type = IMAGE_EXTENSIONS.includes(ext) ? 'image' : ext === 'pdf' ? 'pdf' : 'file';
    files.set(`${msg.uuid}/${name}`, { body: Buffer.from(p.image, 'base64') });
    msg.preview_url = `https://${ctx.hosts.primary}:${PORT}/chat-files/${msg.uuid}/${encodeURIComponent(name)}`;
  }
  ctx.control.post('/chat/files', (req, res) => {
    const b = req.body || {};
    files.set(String(b.path), { body: Buffer.from(String(b.base64 || ''), 'base64'), status: b.status,
      headers: b.headers, delayMs: b.delayMs, hold: b.hold, endless: !!b.endless });
    if (b.hold !== undefined) ctx.armGate(b.hold);
    res.json({ ok: true, url: `https://${ctx.hosts.primary}:${PORT}/chat-files/${b.path}` });
  });
  ctx.realtimeHooks = ctx.realtimeHooks || [];
  ctx.realtimeHooks.push((rt) => {
    // The account a socket joined with "room"; null before.
    const member = (socket) => socket.data.chat || null;
    const find = (m, uuid) => accountOf(ctx, m.account).conversations.find((c) => c.uuid === uuid);
    const others = (socket, m, event, ...args) => socket.to(room(m.account)).emit(event, ...args);
    const answer = (event, ack, ...args) => { if (ack && !rt.replyOverridden(PORT, event)) ack(...args); };
    const keyOk = (m, key) => typeof key === 'string' && key === m.key;

    rt.on(PORT, 'room', ({ socket, args }) => {
      const key = args[0];
      const entry = typeof key === 'string' ? area(ctx).keys[key] : null;
      if (!entry) return;
      if (socket.data.chat) socket.leave(room(socket.data.chat.account));
      socket.data.chat = { key, account: entry.account, userId: entry.userId };
      socket.join(room(entry.account));
    });

    rt.on(PORT, 'get_allconversations', ({ socket, args }) => {
      const m = member(socket);
      if (!m || !keyOk(m, args[0])) return;
      const list = accountOf(ctx, m.account).conversations.filter((c) => c.open !== false).map(withLastMessage);
      socket.emit('conversations', list);
    });

    // The unread count's source: every conversation of the account as stored (closed and hidden
    // ones too, with their participants' "is_read"), answered with "conversations".
    rt.on(PORT, 'get_conversations', ({ socket, args }) => {
      const m = member(socket);
      if (!m || !keyOk(m, args[0])) return;
      socket.emit('conversations', accountOf(ctx, m.account).conversations.map(withLastMessage));
    });

    rt.on(PORT, 'get_conversation', ({ socket, args, ack }) => {
      const m = member(socket);
      if (!m || !keyOk(m, args[0])) return answer('get_conversation', ack, []);
      const c = find(m, args[1]);
      answer('get_conversation', ack, c ? [c] : []);
    });

    rt.on(PORT, 'search', ({ socket, args, ack }) => {
      const m = member(socket);
      if (!m || !keyOk(m, args[0])) return answer('search', ack, []);
      const query = String(args[1] || '').toLowerCase();
      const results = [];
      for (const c of accountOf(ctx, m.account).conversations) {
        const hits = (c.messages || []).filter((msg) => String(msg.message || msg.text || '').toLowerCase().includes(query));
        if (hits.length) results.push(Object.assign({}, c, { messages: hits }));
      }
      answer('search', ack, results);
    });

    // A read mark is the reader's: the conversation's and the reader's own participant entry
    // (whose "is_read" the unread count is made of).
    const markRead = (c, m, value) => {
      c.isRead = value;
      const me = (c.participants || []).find((x) => Number(x.user_id) === Number(m.userId));
      if (me && Object.prototype.hasOwnProperty.call(me, 'is_read')) me.is_read = value;
    };
    const setRead = (socket, args, value, event) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || !keyOk(m, p.api)) return null;
      const c = find(m, p.uuid);
      if (c) markRead(c, m, value);
      others(socket, m, event, { uuid: p.uuid });
      return c;
    };
    rt.on(PORT, 'conversation_read', ({ socket, args }) => { setRead(socket, args, true, 'mark_as_read'); });
    rt.on(PORT, 'conversation_unread', ({ socket, args, ack }) => {
      setRead(socket, args, false, 'mark_as_unread');
      answer('conversation_unread', ack, { ok: true });
    });
    rt.on(PORT, 'mark_all_read', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || !keyOk(m, p.api_key)) return answer('mark_all_read', ack, { ok: false });
      for (const c of accountOf(ctx, m.account).conversations) {
        if (c.isRead === false) others(socket, m, 'mark_as_is_read', c.uuid);
        markRead(c, m, true);
      }
      answer('mark_all_read', ack, { ok: true });
    });

    const byUser = (handler) => ({ socket, args }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || Number(p.user_id) !== Number(m.userId)) return;
      const c = find(m, p.uuid);
      if (c) handler(c, p, m);
    };
    rt.on(PORT, 'save_custom_title', byUser((c, p, m) => {
      const me = (c.participants || []).find((x) => Number(x.user_id) === Number(m.userId));
      if (me) me.custom_title = String(p.title || '');
    }));
    rt.on(PORT, 'hide', byUser((c) => { c.open = false; }));
    rt.on(PORT, 'star', byUser((c) => { c.isStarred = true; }));
    rt.on(PORT, 'unstar', byUser((c) => { c.isStarred = false; }));

    rt.on(PORT, 'convert_to_channel', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (m && keyOk(m, p.api)) {
        const c = find(m, p.uuid);
        if (c) Object.assign(c, { kind: 'channel', chat_name: String(p.name || ''), chat_visibility: 'private' });
      }
      answer('convert_to_channel', ack, { ok: true, uuid: p.uuid });
    });
    rt.on(PORT, 'leave_channel', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (m && keyOk(m, p.api)) {
        const c = find(m, p.uuid);
        if (c) c.open = false;
      }
      answer('leave_channel', ack, { ok: true });
    });
    // "create_video_channel" {api, room, name, members}: the conversation of a video room, made on
    // the first request and the same one for every later request of that room; acknowledged
    // {success, uuid}, or {success: false, error} for a socket outside its room or a wrong key.
    rt.on(PORT, 'create_video_channel', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || !keyOk(m, p.api) || typeof p.room !== 'string' || !p.room) {
        return answer('create_video_channel', ack, { success: false, error: 'not allowed' });
      }
      const acc = accountOf(ctx, m.account);
      let c = acc.conversations.find((x) => x.video_room === p.room);
      if (!c) {
        c = {
          uuid: `video-${p.room}`, rid: 0, open: true, isRead: true, updated_at: new Date().toISOString(),
          kind: 'channel', chat_name: String(p.name || ''), chat_visibility: 'private', video_room: p.room,
          participants: (Array.isArray(p.members) ? p.members : []).map((h, i) => ({ pid: i + 1, userid_handle: String(h) })),
          messages: [],
        };
        acc.conversations.push(c);
      }
      answer('create_video_channel', ack, { success: true, uuid: c.uuid });
    });
    rt.on(PORT, 'get_sms_status', ({ socket, args, ack }) => {
      const m = member(socket);
      if (!m || !keyOk(m, args[0])) return answer('get_sms_status', ack, {});
      answer('get_sms_status', ack, accountOf(ctx, m.account).smsStatus || {});
    });

    // "add_message": stores the message once per uuid (a repeat is confirmed again without a
    // second "new_message"), refuses a non-owner's post to a notification list and an attachment
    // over 100 MB. The sender's own copy arrives with the acknowledgement; the account's other
    // sockets get it at once. A test answer (/realtime/reply) replaces the acknowledgement, and
    // the sender then gets no copy; a rejecting test answer stores nothing.
    const senderOf = (p) => {
      for (const [account, acc] of Object.entries(area(ctx).accounts)) {
        const c = (acc.conversations || []).find((x) => x.uuid === p.conv_uuid);
        if (c && (c.participants || []).some((x) => Number(x.user_id) === Number(p.from) && Number(p.from) !== 0)) {
          return { account, userId: Number(p.from) };
        }
      }
      return null;
    };
    const ATTACHMENT_LIMIT = 100 * 1024 * 1024;
    const refuses = (reply) => {
      if (!reply || reply.mode !== 'args') return false;
      const first = (reply.args || [])[0];
      return first && typeof first === 'object' && (first.success === false || first.success === 0);
    };
    rt.on(PORT, 'add_message', ({ socket, args, ack }) => {
      const p = args[0] || {};
      const fail = (error) => answer('add_message', ack, { success: false, error });
      // The client replays its queue before it joins its room: such a message is placed by the
      // conversation it names and its sender's membership of it.
      const m = member(socket) || senderOf(p);
      if (!m) return fail('NOT_AUTHORIZED');
      const c = find(m, p.conv_uuid);
      if (!c) return fail('CONVERSATION_NOT_FOUND');
      if (c.kind === 'notification' && Number(c.owner_id) !== Number(m.userId)) return fail('NOTIFICATION_READONLY');
      const hasFile = typeof p.image === 'string';
      const size = hasFile ? Buffer.from(p.image, 'base64').length : 0;
      if (size > ATTACHMENT_LIMIT) return fail('ATTACHMENT_TOO_LARGE');
      const reply = rt.replyOf(PORT, 'add_message');
      if (refuses(reply)) return;
      c.messages = c.messages || [];
      if (typeof p.uuid === 'string' && c.messages.find((x) => x.uuid === p.uuid)) {
        return answer('add_message', ack, { success: true, uuid: p.uuid });
      }
      const me = (c.participants || []).find((x) => Number(x.user_id) === Number(m.userId));
      const msg = {
        uuid: String(p.uuid || ''), conversation_uuid: c.uuid, participant_id: me ? me.pid : 0,
        type: 'text', message: String(p.text || ''), received: new Date().toISOString(),
      };
      if (hasFile) Object.assign(msg, { type: 'file', image_name: String(p.image_name || ''), file_size: size });
      if (hasFile) servedAttachment(msg, p);
      for (const k of ['reply_to_uuid', 'reply_snippet', 'reply_sender']) if (typeof p[k] === 'string') msg[k] = p[k];
      c.messages.push(msg);
      c.updated_at = msg.received;
      const pushed = { message: msg, uuid: msg.uuid, conversation_uuid: c.uuid };
      others(socket, m, 'new_message', pushed);
      answerLater(m.account, c, msg);
      if (reply) return;
      answer('add_message', ack, { success: true, uuid: msg.uuid });
      socket.emit('new_message', pushed);
    });

    // A seeded correspondent's answer to a message of the account's user.
    let answers = 0;
    const accountUser = (account) => {
      const entry = Object.values(area(ctx).keys).find((k) => k.account === account);
      return entry ? entry.userId : 0;
    };
    const answerLater = (account, c, msg) => {
      const r = (accountOf(ctx, account).replies || {})[c.uuid];
      const texts = r && Array.isArray(r.texts) ? r.texts : [];
      if (!texts.length || Number(msg.participant_id) === Number(r.participant_id)) return;
      const text = String(texts[(r.next = r.next || 0) % texts.length]);
      r.next += 1;
      setTimeout(() => {
        const answer = { uuid: `reply-${Date.now()}-${++answers}`, conversation_uuid: c.uuid,
          participant_id: r.participant_id, type: 'text', message: text, received: new Date().toISOString() };
        c.messages.push(answer);
        c.updated_at = answer.received;
        markRead(c, { userId: accountUser(account) }, false);
        for (const s of rt.sockets(PORT)) {
          if (s.data.chat && s.data.chat.account === account) {
            s.emit('new_message', { message: answer, uuid: answer.uuid, conversation_uuid: c.uuid });
          }
        }
      }, Number(r.delayMs) || 1000).unref();
    };

    // "react_message" {api, conv_uuid, uuid, from, emoji, op}: keeps the message's reactions and
    // pushes the whole map to the account as "message_reaction" (as JSON text after a test chose
    // POST /chat/reaction_format {format: "text"}).
    rt.on(PORT, 'react_message', ({ socket, args }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || !keyOk(m, p.api)) return;
      const c = find(m, p.conv_uuid);
      const msg = c && (c.messages || []).find((x) => x.uuid === p.uuid);
      if (!msg || typeof p.emoji !== 'string') return;
      const reactions = Object.assign({}, msg.reactions || {});
      const list = (reactions[p.emoji] || []).slice();
      const at = list.findIndex((id) => Number(id) === Number(m.userId));
      if (p.op === 'remove' && at >= 0) list.splice(at, 1);
      if (p.op === 'add' && at < 0) list.push(Number(m.userId));
      if (list.length) reactions[p.emoji] = list; else delete reactions[p.emoji];
      msg.reactions = reactions;
      const text = area(ctx).reactionFormat === 'text';
      rt.sockets(PORT).filter((s) => s.data.chat && s.data.chat.account === m.account).forEach((s) => s.emit('message_reaction',
        { conv_uuid: c.uuid, uuid: msg.uuid, reactions: text ? JSON.stringify(reactions) : reactions }));
    });

    // Text-message set-up: "get_sms_numbers" answers {numbers}; "enable_account_sms" clears
    // sms_disabled for an administrator (else {error}); "add_sms_owner" adds the caller ID to the
    // numbers and answers {phone_number}. POST /chat/sms {account, status, numbers} seeds them.
    const smsEvent = (event, handler) => rt.on(PORT, event, ({ socket, args, ack }) => {
      const m = member(socket);
      if (!m || !keyOk(m, args[0])) return answer(event, ack, { error: 'Not authorized' });
      const acc = accountOf(ctx, m.account);
      acc.smsStatus = acc.smsStatus || {};
      acc.smsNumbers = Array.isArray(acc.smsNumbers) ? acc.smsNumbers : [];
      answer(event, ack, handler(acc));
    });
    smsEvent('get_sms_numbers', (acc) => ({ numbers: acc.smsNumbers }));
    smsEvent('enable_account_sms', (acc) => {
      if (!acc.smsStatus.is_admin) return { error: 'Only an administrator can enable SMS.' };
      acc.smsStatus.sms_disabled = false;
      return { ok: true };
    });
    smsEvent('add_sms_owner', (acc) => {
      const number = String(acc.smsStatus.callerid || '');
      if (!number) return { error: 'No caller ID' };
      if (!acc.smsNumbers.includes(number)) acc.smsNumbers.push(number);
      return { phone_number: number };
    });

    // "get_templates" (api key): the account's templates as one array, or one argument per
    // template after POST /chat/templates {account, templates, form: "spread"}.
    rt.on(PORT, 'get_templates', ({ socket, args, ack }) => {
      const m = member(socket);
      if (!m || !keyOk(m, args[0])) return answer('get_templates', ack, []);
      const acc = accountOf(ctx, m.account);
      const list = Array.isArray(acc.templates) ? acc.templates : [];
      if (acc.templatesForm === 'spread') { if (ack && !rt.replyOverridden(PORT, 'get_templates')) ack(...list); return; }
      answer('get_templates', ack, list);
    });

    // ---- test controls ----
    const c = ctx.control;
    const accountFromBody = (body) => {
      if (body.account) return String(body.account);
      const entry = area(ctx).keys[body.apiKey];
      return entry ? entry.account : null;
    };
    const pushTo = (account, event, ...args) => {
      let n = 0;
      for (const s of rt.sockets(PORT)) {
        if (s.data.chat && s.data.chat.account === account) { s.emit(event, ...args); n++; }
      }
      return n;
    };
    c.post('/chat/post', (req, res) => {
      const body = req.body || {};
      const account = accountFromBody(body);
      if (!account) return res.status(404).json({ error: 'unknown account' });
      const message = Object.assign({}, body.message || {});
      const convUuid = body.conversation_uuid || message.conversation_uuid;
      if (message.conversation_uuid === undefined && body.wrap === 'bare') message.conversation_uuid = convUuid;
      const conv = accountOf(ctx, account).conversations.find((x) => x.uuid === convUuid);
      if (conv) {
        conv.messages = conv.messages || [];
        conv.messages.push(Object.assign({ conversation_uuid: convUuid }, message));
        conv.isRead = false;
      }
      const payload = body.wrap === 'bare' ? message : { message, uuid: message.uuid, conversation_uuid: convUuid };
      res.json({ ok: true, sockets: pushTo(account, 'new_message', payload) });
    });
    c.post('/chat/new_conversation', (req, res) => {
      const body = req.body || {};
      const account = accountFromBody(body);
      if (!account) return res.status(404).json({ error: 'unknown account' });
      const conv = body.conversation || {};
      const list = accountOf(ctx, account).conversations;
      if (!list.find((x) => x.uuid === conv.uuid)) list.push(conv);
      res.json({ ok: true, sockets: pushTo(account, 'new_conversation', body.wrap === 'bare' ? conv : { conversation: conv }) });
    });
    c.post('/chat/reaction_format', (req, res) => { area(ctx).reactionFormat = String((req.body || {}).format || 'map'); res.json({ ok: true }); });
    c.post('/chat/sms', (req, res) => {
      const body = req.body || {};
      const acc = accountOf(ctx, String(body.account || 'alpha'));
      if (body.status !== undefined) acc.smsStatus = body.status;
      if (body.numbers !== undefined) acc.smsNumbers = body.numbers;
      res.json({ ok: true });
    });
    c.post('/chat/templates', (req, res) => {
      const body = req.body || {};
      const acc = accountOf(ctx, String(body.account || 'alpha'));
      if (body.templates !== undefined) acc.templates = body.templates;
      acc.templatesForm = body.form === 'spread' ? 'spread' : 'array';
      res.json({ ok: true });
    });
    c.get('/chat/state', (req, res) => res.json(area(ctx)));
    c.post('/chat/state', (req, res) => { ctx.state.chat = req.body || {}; res.json(area(ctx)); });
  });
};

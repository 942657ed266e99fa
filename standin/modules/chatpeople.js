'use strict';
// Chat service, people side (port 3003, beside modules/chat.js, whose state and rooms it shares):
// finding people, starting conversations, channels and notification lists, and their members.
//
// State (in ctx.state.chat, next to chat.js's keys and accounts):
//   accounts.<account>.directory: the rows "auto_complete" searches ({type "keltrano_user",
//     "keltrano_group" or "sms", user_id, id, handle, system_name, firstname, filtername,
//     outside_phone}); DEFAULT_DIRECTORY when an account has none.
// ctx.state.chatPeopleDelays: { <query>: ms } an "auto_complete" for that query is answered that late.
//
// Client events (a socket that has not joined its room with "room" gets a failure answer):
//   "auto_complete" {number, new, fk_user} -> [rows] whose handle, system name, names or phone
//     contain the query ("@" and case ignored; digits of a phone query compared as digits).
//   "touch_conversation" {uuid, timestamp} -> {success} (the conversation's updated_at becomes it).
//   "createConversationForPhonenumber" {to, from_user} -> the uuid of the account's conversation
//     with that number, else of a new one (then pushed as "new_conversation"); "-1" without digits.
//   "new_conversation" {from_user, handle, to:[recipients], phone} -> uuid of a new conversation,
//     or "-1" when "to" is empty or names a text-message number while the account's SMS is off.
//   "create_channel" {api, name, visibility, members:[handles], type?} -> {success, uuid} (a
//     notification list when type is "notification"; the signed-in user owns it).
//   "add_participants" {uuid, to:[recipient], inside_number?} -> {success}.
//   "add_channel_member" {api, uuid, handle} -> {success} or {success:false, error}.
//   "remove_channel_member" {api, uuid, handle} -> {success} or {success:false, error}.
// An acknowledgement a test set with /realtime/reply wins over the module's own.
//
// Test controls: POST /chat/autocomplete_delay {query, delayMs}.

const PORT = 3003;

const DEFAULT_DIRECTORY = {
  alpha: [
    { type: 'keltrano_user', user_id: 102, id: 102, handle: 'ann', system_name: 'ann', firstname: 'Ann', filtername: 'Ann Lee @ann' },
    { type: 'keltrano_user', user_id: 103, id: 103, handle: 'bob', system_name: 'bob', firstname: 'Bob', filtername: 'Bob Stone @bob' },
    { type: 'keltrano_user', user_id: 104, id: 104, handle: '', system_name: 'carol', firstname: 'Carol', filtername: 'Carol Diaz' },
    { type: 'keltrano_user', user_id: 105, id: 105, handle: 'mallory', system_name: 'mallory', firstname: '<b>Mallory</b> & Co', filtername: '<b>Mallory</b> & Co @mallory' },
    { type: 'keltrano_group', id: 900, handle: 'sales', system_name: 'sales', firstname: 'Sales', filtername: 'Sales Team' },
    { type: 'sms', user_id: 0, id: 0, outside_phone: '14155550123', firstname: 'Dana', filtername: 'Dana Fox' },
    { type: 'sms', user_id: 0, id: 0, outside_phone: '14155550188', firstname: '', filtername: '' },
  ],
  beta: [
    { type: 'keltrano_user', user_id: 202, id: 202, handle: 'bob', system_name: 'bob', firstname: 'Bob', filtername: 'Bob Stone @bob' },
  ],
};

const digits = (text) => String(text || '').replace(/[^0-9]/g, '');
const tenDigits = (text) => { const d = digits(text); return d.length === 11 && d[0] === '1' ? d.slice(1) : d; };

module.exports = function chatPeopleModule(ctx) {
  ctx.realtimeHooks = ctx.realtimeHooks || [];
  ctx.realtimeHooks.push((rt) => {
    const area = () => ctx.state.chat || null;
    const account = (m) => {
      const a = area();
      if (!a || !a.accounts) return null;
      if (!a.accounts[m.account]) a.accounts[m.account] = { conversations: [] };
      const acc = a.accounts[m.account];
      acc.conversations = acc.conversations || [];
      return acc;
    };
    const directory = (m) => {
      const acc = account(m);
      if (acc && Array.isArray(acc.directory)) return acc.directory;
      return DEFAULT_DIRECTORY[m.account] || [];
    };
    const member = (socket) => socket.data.chat || null;
    const keyOk = (m, key) => typeof key === 'string' && key === m.key;
    const find = (m, uuid) => (account(m) || { conversations: [] }).conversations.find((c) => c.uuid === uuid);
    const answer = (event, ack, ...args) => { if (ack && !rt.replyOverridden(PORT, event)) ack(...args); };
    let counter = 0;
    const newUuid = () => `N-${Date.now().toString(36)}-${++counter}`.toUpperCase();
    const nextPid = (c) => (c.participants || []).reduce((max, p) => Math.max(max, Number(p.pid) || 0), 0) + 1;
    const me = (m, c) => ({ pid: nextPid(c), user_id: m.userId, contact_name: 'Me', userid_handle: '' });
    const pushNew = (m, conversation) => {
      for (const s of rt.sockets(PORT)) {
        if (s.data.chat && s.data.chat.account === m.account) s.emit('new_conversation', { conversation });
      }
    };
    const userByHandle = (m, handle) => directory(m).find((r) => r.type === 'keltrano_user'
      && String(r.handle || r.system_name || '').toLowerCase() === String(handle || '').replace(/^@/, '').toLowerCase());
    const participantOf = (m, c, recipient) => {
      if (recipient.type === 'sms' || (!recipient.user_id && recipient.outside_phone)) {
        return { pid: nextPid(c), user_id: 0, outside_number: String(recipient.outside_phone || '') };
      }
      const id = Number(recipient.user_id || recipient.id) || 0;
      const row = directory(m).find((r) => Number(r.user_id || r.id) === id) || {};
      return { pid: nextPid(c), user_id: id, contact_name: String(row.firstname || ''),
        userid_handle: String(row.handle || row.system_name || recipient.system_name || '') };
    };
    const store = (m, c) => { account(m).conversations.push(c); return c; };
    const now = () => new Date().toISOString().replace(/\.\d+Z$/, 'Z');

    rt.on(PORT, 'auto_complete', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m) return answer('auto_complete', ack, []);
      const query = String(p.number || '').replace(/^@/, '').toLowerCase();
      const queryDigits = digits(query);
      const hits = directory(m).filter((r) => {
        const words = [r.handle, r.system_name, r.firstname, r.filtername].map((w) => String(w || '').toLowerCase());
        if (query && words.some((w) => w.includes(query))) return true;
        return queryDigits.length >= 2 && queryDigits === query.replace(/[^0-9]/g, '') && digits(r.outside_phone).includes(queryDigits);
      });
      const delays = ctx.state.chatPeopleDelays || {};
      const delay = Number(delays[String(p.number || '')] || 0);
      if (delay > 0) setTimeout(() => answer('auto_complete', ack, hits), delay);
      else answer('auto_complete', ack, hits);
    });

    rt.on(PORT, 'touch_conversation', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      const c = m ? find(m, p.uuid) : null;
      if (!c) return answer('touch_conversation', ack, { success: false, error: 'conversation not found' });
      c.updated_at = String(p.timestamp || now());
      answer('touch_conversation', ack, { success: true });
    });

    rt.on(PORT, 'createConversationForPhonenumber', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      const wanted = tenDigits(p.to);
      if (!m || !wanted) return answer('createConversationForPhonenumber', ack, '-1');
      const found = account(m).conversations.find((c) => c.open !== false
        && (c.participants || []).some((x) => x.outside_number && tenDigits(x.outside_number) === wanted));
      if (found) return answer('createConversationForPhonenumber', ack, found.uuid);
      const c = { uuid: newUuid(), rid: 5000 + counter, open: true, isRead: true, updated_at: now(), participants: [], messages: [] };
      c.participants.push(me(m, c));
      c.participants.push({ pid: nextPid(c), user_id: 0, outside_number: String(p.to) });
      store(m, c);
      answer('createConversationForPhonenumber', ack, c.uuid);
      pushNew(m, c);
    });

    rt.on(PORT, 'new_conversation', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      const to = Array.isArray(p.to) ? p.to : [];
      if (!m || !to.length) return answer('new_conversation', ack, '-1');
      const acc = account(m);
      // The account's text-message status as "get_sms_status" reports it: "sms_disabled" true, "true" or 1.
      const disabled = acc.smsStatus ? acc.smsStatus.sms_disabled : undefined;
      const smsOff = disabled === true || disabled === 'true' || disabled === 1 || disabled === '1';
      if (smsOff && to.some((r) => r && r.type === 'sms')) return answer('new_conversation', ack, '-1');
      const c = { uuid: newUuid(), rid: 5000 + counter, open: true, isRead: true, updated_at: now(), participants: [], messages: [] };
      c.participants.push(me(m, c));
      for (const r of to) c.participants.push(participantOf(m, c, r || {}));
      if (p.phone) c.local_number = String(p.phone);
      store(m, c);
      answer('new_conversation', ack, c.uuid);
    });

    rt.on(PORT, 'create_channel', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || !keyOk(m, p.api)) return answer('create_channel', ack, { success: false, error: 'not authorized' });
      const name = String(p.name || '').trim();
      if (!name) return answer('create_channel', ack, { success: false, error: 'name required' });
      const c = { uuid: newUuid(), rid: 5000 + counter, open: true, isRead: true, updated_at: now(),
        kind: p.type === 'notification' ? 'notification' : 'channel', chat_name: name,
        chat_visibility: String(p.visibility || 'private'), owner_id: m.userId, participants: [], messages: [] };
      c.participants.push(me(m, c));
      for (const handle of Array.isArray(p.members) ? p.members : []) {
        const row = userByHandle(m, handle);
        if (row) c.participants.push(participantOf(m, c, row));
      }
      store(m, c);
      answer('create_channel', ack, { success: true, uuid: c.uuid });
    });

    rt.on(PORT, 'add_participants', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      const c = m ? find(m, p.uuid) : null;
      if (!c) return answer('add_participants', ack, { success: false, error: 'conversation not found' });
      for (const r of Array.isArray(p.to) ? p.to : []) c.participants.push(participantOf(m, c, r || {}));
      answer('add_participants', ack, { success: true });
    });

    rt.on(PORT, 'add_channel_member', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || !keyOk(m, p.api)) return answer('add_channel_member', ack, { success: false, error: 'not authorized' });
      const c = find(m, p.uuid);
      const row = userByHandle(m, p.handle);
      if (!c || !row) return answer('add_channel_member', ack, { success: false, error: c ? 'unknown handle' : 'conversation not found' });
      c.participants.push(participantOf(m, c, row));
      answer('add_channel_member', ack, { success: true });
    });

    rt.on(PORT, 'remove_channel_member', ({ socket, args, ack }) => {
      const m = member(socket);
      const p = args[0] || {};
      if (!m || !keyOk(m, p.api)) return answer('remove_channel_member', ack, { success: false, error: 'not authorized' });
      const c = find(m, p.uuid);
      if (!c) return answer('remove_channel_member', ack, { success: false, error: 'conversation not found' });
      if (Number(c.owner_id) !== Number(m.userId)) return answer('remove_channel_member', ack, { success: false, error: 'not the owner' });
      const before = c.participants.length;
      c.participants = c.participants.filter((x) => String(x.userid_handle || '').toLowerCase() !== String(p.handle || '').toLowerCase());
      if (c.participants.length === before) return answer('remove_channel_member', ack, { success: false, error: 'not a member' });
      answer('remove_channel_member', ack, { success: true });
    });

    ctx.control.post('/chat/autocomplete_delay', (req, res) => {
      const body = req.body || {};
      ctx.state.chatPeopleDelays = ctx.state.chatPeopleDelays || {};
      ctx.state.chatPeopleDelays[String(body.query || '')] = Number(body.delayMs || 0);
      res.json({ ok: true });
    });
  });
};

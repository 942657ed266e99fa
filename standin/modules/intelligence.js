'use strict';
// Intelligence interface: paths beginning "/api/intelligence/" over HTTPS on port 4101 of both
// hosts, one store shared by both. Every request must carry the header "X-API-Key" holding the API
// token of a profile of the account module; anything else is answered 401.
//
// State (ctx.state.intelligence, seedable with --seed or the control port's POST /state):
//   callStatus: { <call uuid>: entry }   the call-status answer per call, e.g.
//                {"state":"COMPLETE","summary":{"call_summary":{"summary":"…"}}} or {"state":"NEVER"}
//   numbers:    { <number>: reply }       the per-number reply ("days" and whatever else is seeded)
// Routes:
//   POST /api/intelligence/call-status   {callUuids: [...]}: a map holding the seeded entry of each
//                                         known uuid; unknown uuids are absent
//   GET  /api/intelligence/number/:number?tz=   the seeded reply of the number; 404 when none; notes
//                                         of the number in the notes store (below) that the
//                                         seeded days lack are added to the first day
// Screen state and routes (same store):
//   authTest:  reply of GET /api/intelligence/auth-test (default {"user":{"accountId":"1"}})
//   overviews: { "user" | "account" | "organization/<id>": { <period>: reply } }; a missing
//              entry answers {"records":[]}
//   overviewsByKey: { <api key>: overviews }  that key's account's own overviews, in place of the above
//   delays:    { <path without query>, or <path>?period=<period>: ms } holds that answer back
//   GET  /api/intelligence/account/number/:number, /organization/:org/number/:number: the
//        seeded reply of the number, like the user form

const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);

function store(ctx) {
  return ctx.state.intelligence || (ctx.state.intelligence = {});
}

function authorised(ctx, req) {
  const profiles = (ctx.state.account && ctx.state.account.profiles) || {};
  const key = String(req.headers['x-api-key'] || '');
  return key.length > 0 && has(profiles, key);
}

module.exports = function intelligenceModule(ctx) {
  const api = ctx.https(4101);

  api.use('/api/intelligence', (req, res, next) => {
    if (!authorised(ctx, req)) return res.status(401).json({ error: 'unauthorized' });
    return next();
  });

  api.use('/api/intelligence', (req, res, next) => {
    const delays = store(ctx).delays || {};
    const where = req.baseUrl + req.path;
    const ms = Number(delays[`${where}?period=${req.query.period}`] || delays[where]) || 0;
    if (ms > 0) setTimeout(next, ms);
    else next();
  });

  // An explicit authTest answer wins; else the seeded users of the notes store (user null for a
  // key without one); else a plain account user.
  api.get('/api/intelligence/auth-test', (req, res) => {
    const reply = store(ctx).authTest;
    if (reply !== undefined) return res.json(reply);
    const users = store(ctx).users;
    if (users) {
      const key = String(req.headers['x-api-key'] || '');
      return res.json({ user: has(users, key) ? users[key] : null });
    }
    return res.json({ user: { accountId: '1' } });
  });

  const overview = (scope) => (req, res) => {
    const own = (store(ctx).overviewsByKey || {})[String(req.headers['x-api-key'] || '')];
    const byScope = ((own || store(ctx).overviews) || {})[scope(req)] || {};
    const period = String(req.query.period || '');
    res.json(has(byScope, period) ? withOrders(byScope[period]) : { records: [] });
  };
  api.get('/api/intelligence/user', overview(() => 'user'));
  api.get('/api/intelligence/account', overview(() => 'account'));
  api.get('/api/intelligence/organization/:org', overview((req) => `organization/${req.params.org}`));

  api.post('/api/intelligence/call-status', (req, res) => {
    const known = store(ctx).callStatus || {};
    const uuids = Array.isArray(req.body && req.body.callUuids) ? req.body.callUuids : [];
    const reply = {};
    for (const uuid of uuids) {
      if (typeof uuid === 'string' && has(known, uuid)) reply[uuid] = known[uuid];
    }
    res.json(reply);
  });

  // A call whose brief was ordered reads "PENDING" in every later history (unless it is ready).
  const withOrders = (reply) => {
    const orders = store(ctx).briefOrders || {};
    if (Object.keys(orders).length === 0) return reply;
    const copy = JSON.parse(JSON.stringify(reply));
    const mark = (records) => {
      for (const r of Array.isArray(records) ? records : []) {
        if (r && r.recordType === 'call' && has(orders, String(r.rid)) && r.callBrief !== 'AVAILABLE') r.callBrief = 'PENDING';
      }
    };
    for (const day of Array.isArray(copy && copy.days) ? copy.days : []) mark(day && day.records);
    for (const group of Array.isArray(copy && copy.records) ? copy.records : []) mark(group && group.records);
    return copy;
  };

  // Notes kept in the store for the number and not already in the seeded days are listed on the
  // first day, so a note made through the notes routes shows up in the next history.
  const withNotes = (reply, number) => {
    const kept = (store(ctx).notes || []).filter((n) => String(n.phoneNumber) === number);
    if (kept.length === 0 || !reply || typeof reply !== 'object') return reply;
    const copy = JSON.parse(JSON.stringify(reply));
    if (!Array.isArray(copy.days)) copy.days = [];
    const listed = new Set();
    for (const day of copy.days) {
      for (const r of Array.isArray(day && day.records) ? day.records : []) if (r && r.recordType === 'note') listed.add(String(r.rid));
    }
    const fresh = kept.filter((n) => !listed.has(String(n.rid))).map((n) => ({ recordType: 'note', rid: n.rid,
      noteText: n.note_text, authorName: n.author_name, authorId: n.author_id, updatedAt: n.updated_at || '' }));
    if (fresh.length === 0) return reply;
    if (copy.days.length === 0) copy.days.push({ title: 'Notes', records: [] });
    if (!Array.isArray(copy.days[0].records)) copy.days[0].records = [];
    copy.days[0].records.push(...fresh);
    return copy;
  };

  const numberReply = (req, res) => {
    const numbers = store(ctx).numbers || {};
    if (!has(numbers, req.params.number)) return res.status(404).json({ error: 'not found' });
    res.json(withNotes(withOrders(numbers[req.params.number]), req.params.number));
  };
  api.get('/api/intelligence/number/:number', numberReply);
  api.get('/api/intelligence/account/number/:number', numberReply);
  api.get('/api/intelligence/organization/:org/number/:number', numberReply);

  module.exports.audio(ctx);
  module.exports.briefs(ctx);
  module.exports.notes(ctx);
};

// Recording and voicemail audio, a generated sine tone as 16-bit mono WAV, or a recording of
// --voice-dir (see the voicemail module):
//   audio: { "recording/<rid>" | "voicemail/<rid>": {ms, hz} | {file} }   unknown ones answer 404
//   GET /api/intelligence/recording/:rid?accountId=, /api/intelligence/audio/voicemail/:rid?accountId=
//   an accountId other than the auth test's ("1" by default) is answered 403

module.exports.audio = function intelligenceAudio(ctx) {
  const api = ctx.https(4101);
  const send = (kind) => (req, res) => {
    const auth = store(ctx).authTest;
    const expected = String((auth && auth.user && auth.user.accountId) || '1');
    if (String(req.query.accountId || '') !== expected) return res.status(403).json({ error: 'forbidden' });
    const entry = (store(ctx).audio || {})[`${kind}/${req.params.rid}`];
    if (!entry) return res.status(404).json({ error: 'not found' });
    const file = entry.file && require('./voicemail').voiceFile(ctx, entry.file);
    if (file) return res.type('audio/wav').sendFile(file);
    res.type('audio/wav').send(require('./voicemail').tone(Number(entry.hz) || 440, Number(entry.ms) || 1000));
  };
  api.get('/api/intelligence/recording/:rid', send('recording'));
  api.get('/api/intelligence/audio/voicemail/:rid', send('voicemail'));
};

// Identity and caller notes, one store with the voicemail module's notes:
//   users: { <api key>: {rid, managedOrgs: [{id}]} }   the auth-test answer's "user"
//   notes: [{rid, phoneNumber, note_text, date_time, updated_at, author_name, author_id, orgId}]
// Routes:
//   GET    /api/intelligence/auth-test   (in the module above) {user} from users when seeded
//   POST   /api/intelligence/notes       {note, orgId, phoneNumber} -> {rid}
//   PUT    /api/intelligence/notes/:rid  {note}; 404 for an unknown note
//   DELETE /api/intelligence/notes/:rid  404 for an unknown note
module.exports.notes = function intelligenceNotes(ctx) {
  const api = ctx.https(4101);
  const users = () => store(ctx).users || {};
  const notes = () => store(ctx).notes || (store(ctx).notes = []);
  api.post('/api/intelligence/notes', (req, res) => {
    const key = String(req.headers['x-api-key'] || '');
    const body = req.body || {};
    const user = has(users(), key) ? users()[key] : {};
    store(ctx).nextNoteRid = (store(ctx).nextNoteRid || 1000) + 1;
    const note = { rid: store(ctx).nextNoteRid, phoneNumber: String(body.phoneNumber || ''), note_text: String(body.note || ''),
      date_time: new Date().toISOString(), updated_at: null, author_name: user.name || 'Me',
      author_id: Number(user.rid || 0), orgId: body.orgId };
    notes().push(note);
    res.json({ rid: note.rid });
  });
  api.put('/api/intelligence/notes/:rid', (req, res) => {
    const note = notes().find((n) => String(n.rid) === req.params.rid);
    if (!note) return res.status(404).json({ error: 'not found' });
    note.note_text = String((req.body || {}).note || '');
    note.updated_at = new Date().toISOString();
    res.json({ ok: true });
  });
  api.delete('/api/intelligence/notes/:rid', (req, res) => {
    const list = notes();
    const i = list.findIndex((n) => String(n.rid) === req.params.rid);
    if (i < 0) return res.status(404).json({ error: 'not found' });
    list.splice(i, 1);
    res.status(204).end();
  });
};

// Call briefs on the voice interface (port 443, key checked against the account's profiles):
//   briefs:      { <rid>: "markdown" | {status, html} }   unknown rids answer 404 with an HTML page
//   orderReply:  the JSON answer of an order (default {"success": true})
//   briefOrders: { <rid>: count }   orders received per rid (written by the stand-in); such a call
//                reads callBrief "PENDING" in later overviews and histories unless it is "AVAILABLE"
module.exports.briefs = function callBriefs(ctx) {
  const voice = ctx.https(443);
  const withKey = (handler) => (req, res) => {
    const profiles = (ctx.state.account && ctx.state.account.profiles) || {};
    if (!has(profiles, req.params.key)) return res.status(401).json({ error: 'unauthorized' });
    return handler(req, res);
  };
  const getBrief = withKey((req, res) => {
    const brief = (store(ctx).briefs || {})[req.params.rid];
    if (typeof brief === 'string') return res.type('text/markdown').send(brief);
    if (brief) return res.status(Number(brief.status) || 500).type('text/html').send(String(brief.html || ''));
    return res.status(404).type('text/html').send('<html><body><h1>Not Found</h1></body></html>');
  });
  const orderBrief = withKey((req, res) => {
    const orders = store(ctx).briefOrders || (store(ctx).briefOrders = {});
    orders[req.params.rid] = (orders[req.params.rid] || 0) + 1;
    const reply = has(store(ctx), 'orderReply') ? store(ctx).orderReply : { success: true };
    if (typeof reply === 'string') return res.type('application/json').send(reply);
    return res.json(reply);
  });
  voice.get('/apps.php/voice/getCallBrief/:key/:scope/:rid', getBrief);
  voice.get('/apps.php/voice/getCallBriefWithOrg/:key/:scope/:rid', getBrief);
  voice.get('/apps.php/voice/orderCallBrief/:key/:scope/:rid', orderBrief);
  voice.get('/apps.php/voice/orderCallBriefWithOrg/:key/:scope/:rid', orderBrief);
};

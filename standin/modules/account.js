'use strict';
// Account area of the hosted service, at both hosts:
//  - the voice server on port 3022: device configuration ("pair=1"), version check, account
//    switch and unpair notice;
//  - the API host on port 443: the site's desktop sign-in page and pairing-data endpoint, and the
//    voice interface ("/apps.php/voice/...": unread counts, extension hints, caller names,
//    browser bookmarks).
//
// State (ctx.state.account, seedable with --seed or the control port's POST /state):
//   profiles: { <api token>: profile }
//   codes:    { <pairing code>: <api token> }   pairing codes the sign-in road hands out
//   pairingKeys: { outer, inner }               32-character texts; else --pairing-outer-key /
//                                               --pairing-inner-key
//   signIn:   { code | token | error }          what the sign-in page sends back to the callback
// profile:
//   shape        "v2" (current, "api": 2) or "legacy"
//   version      configuration version (number); -1 is never stored, it is the version reply
//                for a device that is not the paired one
//   v2 / legacy  the members of a configuration reply of that shape ("api" and "version" added)
//   error        when set (any JSON value, null included) the configuration reply carries it:
//                "Invalid code" and "Account not found" say that the person has no account
//   pairedDevice the device that the last "pair=1" request made the paired desktop
//   build, type, primary, bookmarks_version   members of the version reply
//   unread       reply of the unread-count request (counts or has-flags), or "live": the counts
//                of what the chat and voicemail services hold for this token now (the user's
//                unread open conversations, unread voicemails not archived), so a read mark
//                made there is kept here too
//   hints        reply of the extension-hints request
//   extdirectory reply of the extension-directory request, sent as given (a text is sent as the raw
//                body, so malformed replies can be seeded); {} when unset
//   cnam         { <digits>: reply }
//   callHistory  reply of the call-history request, sent as given (array, or object with "data",
//                "records" or "results"; a text is sent as the raw body); [] when unset
//   bookmarks, bar_items                      the browser's stored lists of bookmark records
//   switchTargets { <account id>: v2 members, with the account's "version" } accounts this
//                person may switch to
//   switchError  a code the switch answers with (account_not_allowed, device_mismatch, not_paired…)
// An unknown token is answered with HTTP 401.

const crypto = require('crypto');

const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);

function account(ctx) {
  return ctx.state.account || (ctx.state.account = { profiles: {}, codes: {} });
}

function profileFor(ctx, token) {
  const profiles = account(ctx).profiles || {};
  return has(profiles, token) ? profiles[token] : null;
}

// The chat count reads the user's own participant mark where the conversation has one (the
// service's per-reader state), else the conversation's.
function liveUnread(ctx, token) {
  const chat = ctx.state.chat || {};
  const chatKey = (chat.keys || {})[token];
  const conversations = chatKey && chat.accounts && chat.accounts[chatKey.account]
    ? chat.accounts[chatKey.account].conversations || [] : [];
  const unreadChatCount = conversations.filter((c) => {
    if (c.open === false) return false;
    const me = (c.participants || []).find((p) => Number(p.user_id) === Number(chatKey.userId));
    return me && has(me, 'is_read') ? me.is_read === false : c.isRead === false;
  }).length;
  const voicemail = ctx.state.voicemail || {};
  const vmAccount = (voicemail.keys || {})[token];
  const voicemails = vmAccount && voicemail.accounts && voicemail.accounts[vmAccount]
    ? voicemail.accounts[vmAccount].voicemails || [] : [];
  const unreadVoicemailCount = voicemails.filter((v) => !v.is_read
    && !(Number(v.is_archived) === 1 || v.is_archived === true)).length;
  return { unreadVoicemailCount, unreadChatCount };
}

function configurationReply(profile) {
  const reply = profile.shape === 'legacy'
    ? Object.assign({}, profile.legacy || {})
    : Object.assign({ api: 2 }, profile.v2 || {});
  if (profile.version !== undefined) reply.version = profile.version;
  if (has(profile, 'error')) reply.error = profile.error;
  return reply;
}

// The key bytes are the key text's UTF-8 bytes, cut or zero-padded to 32.
function keyBytes(text) {
  const key = Buffer.alloc(32);
  Buffer.from(String(text || ''), 'utf8').copy(key, 0, 0, 32);
  return key;
}

function encryptLayer(plaintext, keyText) {
  const iv = crypto.randomBytes(16);
  const cipher = crypto.createCipheriv('aes-256-cbc', keyBytes(keyText), iv);
  const data = Buffer.concat([cipher.update(Buffer.from(plaintext, 'utf8')), cipher.final()]);
  return { data: data.toString('base64'), iv: iv.toString('base64') };
}

// Two layers: the token under the inner key, then {"api_key","iv"} under the outer key.
function pairingData(token, keys) {
  const inner = encryptLayer(token, keys.inner);
  const outer = encryptLayer(JSON.stringify({ api_key: inner.data, iv: inner.iv }), keys.outer);
  return { encrypted_data: outer.data, iv: outer.iv };
}

function pairingKeys(ctx) {
  const fromState = account(ctx).pairingKeys || {};
  return { outer: fromState.outer || ctx.args['pairing-outer-key'], inner: fromState.inner || ctx.args['pairing-inner-key'] };
}

function withToken(ctx, handler) {
  return (req, res) => {
    const profile = profileFor(ctx, req.params.token);
    if (!profile) return res.status(401).json({ error: 'unauthorized' });
    return handler(req, res, profile);
  };
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

module.exports = function accountModule(ctx) {
  const voice = ctx.https(3022);
  const api = ctx.https(443);

  // ---- voice server -------------------------------------------------------------------------

  voice.get('/desktopMacConfigurationV2/:token', withToken(ctx, (req, res, profile) => {
    if (req.query.pair === '1' && !has(profile, 'error')) profile.pairedDevice = String(req.query.deviceId || '');
    res.json(configurationReply(profile));
  }));

  voice.get('/desktopMacCheckForUpdates/:token', withToken(ctx, (req, res, profile) => {
    const mismatch = profile.pairedDevice && profile.pairedDevice !== String(req.query.deviceId || '');
    const reply = { version: mismatch ? -1 : (profile.version || 0) };
    for (const key of ['build', 'type', 'primary', 'bookmarks_version']) {
      if (profile[key] !== undefined) reply[key] = profile[key];
    }
    res.json(reply);
  }));

  voice.post('/switchAccountV2/:token', withToken(ctx, (req, res, profile) => {
    const body = req.body || {};
    const deviceId = String(body.deviceId || '');
    const targets = profile.switchTargets || {};
    let error = profile.switchError;
    if (!error && !profile.pairedDevice) error = 'not_paired';
    if (!error && profile.pairedDevice !== deviceId) error = 'device_mismatch';
    if (!error && !has(targets, String(body.account_id))) error = 'account_not_allowed';
    if (error) return res.json({ error });
    const target = Object.assign({}, targets[String(body.account_id)]);
    if (target.version !== undefined) { profile.version = target.version; delete target.version; }
    profile.shape = 'v2';
    profile.v2 = target;
    res.json(configurationReply(profile));
  }));

  voice.get('/desktopMacUnpair/:token', withToken(ctx, (req, res, profile) => {
    if (profile.pairedDevice === String(req.query.deviceId || '')) profile.pairedDevice = null;
    res.status(200).end();
  }));

  // ---- web site: desktop sign-in and pairing data --------------------------------------------

  const signInPath = '/manage/controlpanel/login/auto/home/account*desktop_login_code';
  api.get(signInPath, (req, res) => {
    const callback = String(req.query.callback || '');
    const codes = Object.keys(account(ctx).codes || {});
    res.type('html').send(`<!doctype html><html><head><title>Sign in</title></head><body>
<h1>Desktop sign-in</h1>
${callback ? `<form method="post"><input type="hidden" name="callback" value="${escapeHtml(callback)}">
<button type="submit">Sign in and return to the desktop program</button></form>`
    : `<p>Your pairing code: <strong id="code">${escapeHtml(codes[0] || '')}</strong></p>`}
</body></html>`);
  });
  // Signing in sends the browser back to the program: "<callback>:?code=…" (or token / error).
  api.post(signInPath, (req, res) => {
    const callback = String((req.body && req.body.callback) || req.query.callback || '');
    if (!/^[a-z][a-z0-9+.-]*$/.test(callback)) return res.status(400).send('bad callback');
    const signIn = account(ctx).signIn || { code: Object.keys(account(ctx).codes || {})[0] };
    const params = new URLSearchParams();
    for (const key of ['token', 'code', 'error']) if (signIn[key]) params.set(key, signIn[key]);
    res.redirect(302, `${callback}://auth?${params.toString()}`);
  });

  api.get('/manage/controlpanel/account/get_pairing_data/:code', (req, res) => {
    const codes = account(ctx).codes || {};
    if (!has(codes, req.params.code)) return res.status(404).json({ error: 'Invalid code' });
    const keys = pairingKeys(ctx);
    if (!keys.outer || !keys.inner) return res.status(500).json({ error: 'pairing keys not configured' });
    res.json(pairingData(codes[req.params.code], keys));
  });

  // ---- voice interface -----------------------------------------------------------------------

  api.get('/apps.php/voice/hasVoicemailAndChats/:token', withToken(ctx, (req, res, profile) => {
    if (profile.unread === 'live') return res.json(liveUnread(ctx, req.params.token));
    res.json(profile.unread || { unreadVoicemailCount: 0, unreadChatCount: 0 });
  }));

  api.get('/apps.php/voice/hints/:token', withToken(ctx, (req, res, profile) => {
    res.json(profile.hints || { extensions: [] });
  }));

  api.get('/apps.php/voice/extdirectory/:token', withToken(ctx, (req, res, profile) => {
    const reply = has(profile, 'extdirectory') ? profile.extdirectory : {};
    if (typeof reply === 'string') return res.type('application/json').send(reply);
    res.json(reply);
  }));

  api.get(['/apps.php/voice/CNAM/:token/:number', '/apps.php/voice/CNAM/:token/'], withToken(ctx, (req, res, profile) => {
    const number = req.params.number || '';
    const known = (profile.cnam || {})[number];
    res.json(known || { number, name: '', picture: '' });
  }));

  // The account name and extension arrive as the client escaped them; the log keeps the raw path.
  api.get('/apps.php/voice/getCallHistory/:token/:account/:ext', withToken(ctx, (req, res, profile) => {
    const reply = has(profile, 'callHistory') ? profile.callHistory : [];
    if (typeof reply === 'string') return res.type('application/json').send(reply);
    res.json(reply);
  }));

  api.get('/apps.php/voice/browserData/:token', withToken(ctx, (req, res, profile) => {
    const current = profile.bookmarks_version || 0;
    if (String(current) === String(req.query.bv || '0')) return res.json({ changed: false });
    // The reply's "bookmarks" object holds both lists, as the browser uploaded them.
    res.json({ changed: true, bookmarks: { bookmarks: profile.bookmarks || [], bar_items: profile.bar_items || [] },
      bookmarks_version: current });
  }));

  api.post('/apps.php/voice/browserBookmarks', (req, res) => {
    const body = req.body || {};
    const profile = profileFor(ctx, String(body.api_key || ''));
    if (!profile) return res.status(401).json({ error: 'unauthorized' });
    if (has(body, 'bookmarks')) profile.bookmarks = body.bookmarks;
    if (has(body, 'bar_items')) profile.bar_items = body.bar_items;
    profile.bookmarks_version = (profile.bookmarks_version || 0) + 1;
    res.json({ version: profile.bookmarks_version });
  });
};

module.exports.pairingData = pairingData;

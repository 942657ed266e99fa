'use strict';
// Widget-token endpoint of the voice server, port 3022 at both hosts: POST /token mints a
// short-lived widget token for a paired desktop whose request is signed with the shared key.
//
// Request: a compact JSON object whose members come in alphabetical order of their names:
//   api_key, app_id, device_id, device_type, kid ("v1"), nonce (16 random bytes, base64url
//   without padding: 22 characters), sig, ts (whole seconds since the epoch), user_agent (optional).
// sig = lower-case hex HMAC-SHA256 under the 32-byte key of "api_key\ndevice_id\napp_id\nts\nnonce".
// Answers: 200 {"token", "expires_at"}; 401 when the request is not the program's own, not fresh,
// a replay, or names no known account; 429 when the device asks too often; 503 when the endpoint
// has no key to check with (or is told to be unavailable).
//
// A nonce is accepted once. The one exception is the client's failover: the identical body that
// the primary host received may arrive once more at the secondary host.
//
// State (ctx.state.widgettoken, seedable with --seed or the control port's POST /state):
//   key          64 hex digits; else --widget-signing-key; without either the endpoint answers 503
//   appId        when set, the only app_id accepted
//   apiKeys      tokens accepted besides those of ctx.state.account.profiles
//   lifetime     seconds a minted token lives (default 3600)
//   expiresAt    when present, sent verbatim as "expires_at" (null: the member is left out)
//   maxSkew      seconds ts may differ from the server's clock (default 300)
//   rateLimit    { max, windowSeconds }: more mints than max per device within the window give 429
//   unavailable  true: every request is answered 503
//   minted       [{ token, device_id, api_key, role, expires_at }]   what was handed out
//   refusals     [{ role, reason }]                                    why requests were refused

const crypto = require('crypto');

const MEMBERS = ['api_key', 'app_id', 'device_id', 'device_type', 'kid', 'nonce', 'sig', 'ts', 'user_agent'];
const REQUIRED = MEMBERS.filter((m) => m !== 'user_agent');

function area(ctx) {
  return ctx.state.widgettoken || (ctx.state.widgettoken = {});
}

function keyBytes(ctx) {
  const text = String(area(ctx).key || ctx.args['widget-signing-key'] || '');
  return /^[0-9a-fA-F]{64}$/.test(text) ? Buffer.from(text, 'hex') : null;
}

function knownApiKey(ctx, apiKey) {
  const own = area(ctx).apiKeys || [];
  if (own.includes(apiKey)) return { pairedDevice: null };
  const profiles = (ctx.state.account && ctx.state.account.profiles) || {};
  return Object.prototype.hasOwnProperty.call(profiles, apiKey) ? profiles[apiKey] : null;
}

function sameHex(a, b) {
  const x = Buffer.from(String(a), 'utf8');
  const y = Buffer.from(String(b), 'utf8');
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

module.exports = function widgetTokenModule(ctx) {
  const voice = ctx.https(3022);
  const nonces = new Map(); // nonce -> { role, body, secondaryUsed }
  const mintTimes = new Map(); // device_id -> [ms]

  voice.post('/token', (req, res) => {
    const state = area(ctx);
    const refuse = (status, reason) => {
      (state.refusals || (state.refusals = [])).push({ role: req.standinRole, reason });
      res.status(status).json({ error: reason });
    };
    if (state.unavailable) return refuse(503, 'unavailable');
    const key = keyBytes(ctx);
    if (!key) return refuse(503, 'no signing key');

    const raw = req.rawBody.toString('utf8');
    let body;
    try { body = JSON.parse(raw); } catch (e) { return refuse(401, 'not JSON'); }
    if (body === null || typeof body !== 'object' || Array.isArray(body)) return refuse(401, 'not an object');
    const names = Object.keys(body);
    if (names.some((n) => !MEMBERS.includes(n))) return refuse(401, 'unknown member');
    if (REQUIRED.some((n) => !names.includes(n))) return refuse(401, 'missing member');
    if (names.join(',') !== [...names].sort().join(',')) return refuse(401, 'members out of order');
    for (const n of names) {
      if (n === 'ts') continue;
      if (typeof body[n] !== 'string') return refuse(401, `${n} is no string`);
    }
    if (body.kid !== 'v1') return refuse(401, 'unknown kid');
    if (!/^[A-Za-z0-9_-]{22}$/.test(body.nonce)) return refuse(401, 'bad nonce');
    if (typeof body.ts !== 'number' || !Number.isInteger(body.ts)) return refuse(401, 'ts is no integer');
    if (!/^[0-9a-f]{64}$/.test(body.sig)) return refuse(401, 'bad signature form');
    if (state.appId && body.app_id !== state.appId) return refuse(401, 'unknown app');

    const message = [body.api_key, body.device_id, body.app_id, String(body.ts), body.nonce].join('\n');
    const expected = crypto.createHmac('sha256', key).update(Buffer.from(message, 'utf8')).digest('hex');
    if (!sameHex(expected, body.sig)) return refuse(401, 'signature mismatch');

    const maxSkew = Number(state.maxSkew === undefined ? 300 : state.maxSkew);
    if (Math.abs(Date.now() / 1000 - body.ts) > maxSkew) return refuse(401, 'stale');

    const seen = nonces.get(body.nonce);
    if (seen) {
      const failover = seen.role === 'primary' && req.standinRole === 'secondary' && !seen.secondaryUsed
        && seen.body === raw;
      if (!failover) return refuse(401, 'replay');
      seen.secondaryUsed = true;
    } else {
      nonces.set(body.nonce, { role: req.standinRole, body: raw, secondaryUsed: req.standinRole === 'secondary' });
    }

    const profile = knownApiKey(ctx, body.api_key);
    if (!profile) return refuse(401, 'unknown api key');
    if (profile.pairedDevice && profile.pairedDevice !== body.device_id) return refuse(401, 'not the paired device');

    if (state.rateLimit && Number(state.rateLimit.max) >= 0) {
      const now = Date.now();
      const windowMs = Number(state.rateLimit.windowSeconds || 60) * 1000;
      const times = (mintTimes.get(body.device_id) || []).filter((t) => now - t < windowMs);
      if (times.length >= Number(state.rateLimit.max)) {
        mintTimes.set(body.device_id, times);
        return refuse(429, 'rate limited');
      }
      times.push(now);
      mintTimes.set(body.device_id, times);
    }

    const token = `wt_${crypto.randomBytes(24).toString('base64url')}`;
    const reply = { token };
    if (Object.prototype.hasOwnProperty.call(state, 'expiresAt')) {
      if (state.expiresAt !== null) reply.expires_at = state.expiresAt;
    } else {
      reply.expires_at = Math.floor(Date.now() / 1000) + Number(state.lifetime || 3600);
    }
    (state.minted || (state.minted = [])).push({ token, device_id: body.device_id, api_key: body.api_key,
      role: req.standinRole, expires_at: reply.expires_at === undefined ? null : reply.expires_at });
    res.json(reply);
  });
};

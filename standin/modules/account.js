'use strict';
// Account area of the hosted service: the voice server on port 3022 (device configuration) and
// the voice interface of the API host on port 443 ("/apps.php/voice/..."), at both hosts.
//
// State (ctx.state.account, seedable with --seed or the control port's POST /state):
//   profiles: { <api token>: profile }
//   profile:
//     shape        "v2" (current, "api": 2) or "legacy"
//     version      configuration version (number)
//     v2           the members of a current-shape reply (name, userid, account, accounts, phone,
//                  extension, sms); "api" and "version" are added here
//     legacy       the members of an older-shape reply (extensions, userid, sms); "version" added
//     error        when set (any JSON value, null included), the configuration reply is
//                  {"error": <value>} beside the shape's members: "Invalid code" and
//                  "Account not found" say that the person has no account
//     pairedDevice the device id that the last "pair=1" request made the paired desktop
//     unread       reply of the unread-count request
// An unknown token is answered with HTTP 401.

function account(ctx) {
  return ctx.state.account || (ctx.state.account = { profiles: {} });
}

function profileFor(ctx, token) {
  const profiles = account(ctx).profiles || {};
  return Object.prototype.hasOwnProperty.call(profiles, token) ? profiles[token] : null;
}

function configurationReply(profile) {
  const reply = profile.shape === 'legacy'
    ? Object.assign({}, profile.legacy || {})
    : Object.assign({ api: 2 }, profile.v2 || {});
  if (profile.version !== undefined) reply.version = profile.version;
  if (Object.prototype.hasOwnProperty.call(profile, 'error')) reply.error = profile.error;
  return reply;
}

module.exports = function accountModule(ctx) {
  const voice = ctx.https(3022);
  const api = ctx.https(443);

  // Device configuration; "pair=1" makes the asking device the user's paired desktop.
  voice.get('/desktopMacConfigurationV2/:token', (req, res) => {
    const profile = profileFor(ctx, req.params.token);
    if (!profile) return res.status(401).json({ error: 'unauthorized' });
    if (req.query.pair === '1' && !Object.prototype.hasOwnProperty.call(profile, 'error')) {
      profile.pairedDevice = String(req.query.deviceId || '');
    }
    res.json(configurationReply(profile));
  });

  api.get('/apps.php/voice/hasVoicemailAndChats/:token', (req, res) => {
    const profile = profileFor(ctx, req.params.token);
    if (!profile) return res.status(401).json({ error: 'unauthorized' });
    res.json(profile.unread || { unreadVoicemailCount: 0, unreadChatCount: 0 });
  });
};

module.exports.configurationReply = configurationReply;

'use strict';
// Widget gateway: the user's widget list as the service resolves it, the inventory of widgets the
// user may add, and the user's own widget settings, over HTTPS on port 4647 of both API hosts, one
// store shared by both. Every request must carry "Authorization: Bearer <token>" with a token that
// the widgettoken module minted and that has not expired; anything else is answered 401.
//
// Routes:
//   GET /v1/widgets/resolved              the resolved list: {"widgets": [...], "hash", "capabilities"}
//   GET /v1/widgets/resolved?scope=user   the user's settings: {"own": {"rows", "prefs"}, "unreadable"}
//   GET /v1/widgets/defaults              the inventory: {"widget_inventory": [...]}
//   PUT /v1/settings/widget-list          {"scope": "user", "value": [rows]}: becomes user.own.rows
//   PUT /v1/settings/widget-prefs         {"scope": "user", "value": {"menu", "order"}}: becomes user.own.prefs
//
// State (ctx.state.widgets, seedable with --seed or the control port's POST /state):
//   resolved  the resolved answer; rows the user added (user.own.rows) that it lacks are appended
//             to its "widgets", and a user.own.prefs.menu entry of false turns a widget's "menu" off
//   defaults  the inventory answer
//   user      the user's settings answer (default {"own": {"rows": [], "prefs": {}}})
//   replies   { "<METHOD> <path with its query>": { status, json | body } }: answered in place of
//             the above (a refusal, a list-less 200, a body that is no JSON)
//   written   [{ role, path, body }]   every PUT body, parsed, in arrival order
//   refusals  [{ role, path, reason }] why requests were answered 401
// Failover and outages come from the server's faults on port 4647.

const PORT = 4647;

function area(ctx) {
  return ctx.state.widgets || (ctx.state.widgets = {});
}

function mintedToken(ctx, token) {
  const minted = (ctx.state.widgettoken && ctx.state.widgettoken.minted) || [];
  const found = minted.find((m) => m.token === token);
  if (!found) return null;
  if (found.expires_at !== null && found.expires_at !== undefined && Number(found.expires_at) <= Date.now() / 1000) {
    return null;
  }
  return found;
}

function userSettings(state) {
  const user = state.user || (state.user = {});
  const own = user.own || (user.own = {});
  if (!Array.isArray(own.rows)) own.rows = [];
  if (own.prefs === null || typeof own.prefs !== 'object' || Array.isArray(own.prefs)) own.prefs = {};
  return user;
}

// The seeded resolved answer with the user's own additions and menu overrides.
function resolvedAnswer(state) {
  const base = state.resolved && typeof state.resolved === 'object' ? state.resolved : { widgets: [] };
  const answer = Object.assign({}, base);
  if (!Array.isArray(base.widgets)) return answer;
  const own = (state.user && state.user.own) || {};
  const menu = (own.prefs && own.prefs.menu) || {};
  const widgets = base.widgets.slice();
  const ids = new Set(widgets.map((w) => w && w.id));
  for (const row of Array.isArray(own.rows) ? own.rows : []) {
    if (row && typeof row === 'object' && !ids.has(row.id)) {
      widgets.push(row);
      ids.add(row.id);
    }
  }
  answer.widgets = widgets.map((w) => (w && typeof w === 'object' && menu[w.id] === false
    ? Object.assign({}, w, { menu: false }) : w));
  return answer;
}

function sendReply(res, reply) {
  res.status(reply.status || 200);
  if (reply.json !== undefined) return res.json(reply.json);
  res.type(reply.contentType || 'application/json');
  return res.send(reply.body === undefined ? '' : String(reply.body));
}

module.exports = function widgetsModule(ctx) {
  const app = ctx.https(PORT);

  app.use((req, res, next) => {
    const state = area(ctx);
    const header = String(req.headers.authorization || '');
    const match = /^Bearer (.+)$/.exec(header);
    if (!match || !mintedToken(ctx, match[1])) {
      (state.refusals || (state.refusals = [])).push({ role: req.standinRole, path: req.originalUrl,
        reason: match ? 'token not minted or expired' : 'no bearer token' });
      return res.status(401).json({ error: 'unauthorized' });
    }
    const seeded = (state.replies || {})[`${req.method} ${req.originalUrl}`];
    if (seeded) return sendReply(res, seeded);
    return next();
  });

  app.get('/v1/widgets/resolved', (req, res) => {
    const state = area(ctx);
    if (req.query.scope === 'user') return res.json(userSettings(state));
    return res.json(resolvedAnswer(state));
  });

  app.get('/v1/widgets/defaults', (req, res) => {
    res.json(area(ctx).defaults || { widget_inventory: [] });
  });

  const write = (key) => (req, res) => {
    const state = area(ctx);
    (state.written || (state.written = [])).push({ role: req.standinRole, path: req.path, body: req.body });
    const body = req.body || {};
    if (body.scope !== 'user') return res.status(404).json({ error: 'unknown scope' });
    if (key === 'rows' ? !Array.isArray(body.value)
      : (body.value === null || typeof body.value !== 'object' || Array.isArray(body.value))) {
      return res.status(400).json({ error: 'bad value' });
    }
    userSettings(state).own[key] = body.value;
    return res.json({ ok: true });
  };
  app.put('/v1/settings/widget-list', write('rows'));
  app.put('/v1/settings/widget-prefs', write('prefs'));
};

'use strict';
// Widget hosts: the hosted widgets' own sites, at both addresses. The widget host's ports 4683
// (Email), 4677 (Maps), 4688 (Appointments) and 4686 (the hosted settings), and the service host's
// 4487 (Cases). Each site describes itself in a manifest and serves its icon:
//   GET /api/widget/manifest   the manifest (JSON object)
//   GET /api/widget/icon       the icon bytes (SVG or a raster image)
// A site's answers are seeded; without one the answer is 404. A site's answer may also be a
// redirect (a 302 to another origin by default), which a client must not follow with its token.
//
// State (ctx.state.widgethost, seedable with --seed or the control port's POST /state):
//   sites  { "<port>" | "<role>:<port>": { manifest: answer, icon: answer } }  ("<role>:<port>",
//          role primary or secondary, wins over "<port>")
//   answer { status (200), json | body (text) | base64 (bytes) | size (that many bytes of an SVG
//          document padded with spaces), contentType, location (sent as "Location", with a 302
//          unless a status is given) }
//   log    [{ role, port, method, path, what, authorization, token }]   every request, oldest
//          first: whether "Authorization" came, and the bearer token it held
//
// The table of paths is meant to grow: pages ("/", "/show"), compose and file downloads belong
// to the same sites and are added beside "manifest" and "icon".

const PORTS = [4683, 4677, 4688, 4686, 4487];
const PATHS = {
  '/api/widget/manifest': 'manifest',
  '/api/widget/icon': 'icon',
};

function area(ctx) {
  return ctx.state.widgethost || (ctx.state.widgethost = {});
}

function seededAnswer(ctx, role, port, what) {
  const sites = area(ctx).sites || {};
  const site = sites[`${role}:${port}`] || sites[String(port)] || {};
  return site[what];
}

function svgOfSize(size) {
  const head = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16"/></svg>';
  return Buffer.from(head.padEnd(Math.max(size, head.length), ' ').slice(0, size), 'utf8');
}

function sendAnswer(res, answer) {
  if (answer.location) res.set('Location', answer.location);
  res.status(answer.status || (answer.location ? 302 : 200));
  if (answer.json !== undefined) return res.json(answer.json);
  let bytes = Buffer.alloc(0);
  if (answer.base64 !== undefined) bytes = Buffer.from(String(answer.base64), 'base64');
  else if (answer.size !== undefined) bytes = svgOfSize(Number(answer.size));
  else if (answer.body !== undefined) bytes = Buffer.from(String(answer.body), 'utf8');
  res.type(answer.contentType || (answer.size !== undefined ? 'image/svg+xml' : 'application/octet-stream'));
  return res.send(bytes);
}

module.exports = function widgetHostModule(ctx) {
  for (const port of PORTS) {
    const app = ctx.https(port);
    app.use((req, res, next) => {
      const header = req.headers.authorization;
      const bearer = /^Bearer (.+)$/.exec(String(header || ''));
      const state = area(ctx);
      (state.log || (state.log = [])).push({ role: req.standinRole, port, method: req.method, path: req.originalUrl,
        what: PATHS[req.path] || null, authorization: header !== undefined, token: bearer ? bearer[1] : null });
      next();
    });
    app.get(Object.keys(PATHS), (req, res) => {
      const answer = seededAnswer(ctx, req.standinRole, port, PATHS[req.path]);
      if (!answer) return res.status(404).json({ error: 'nothing here' });
      return sendAnswer(res, answer);
    });
  }
};

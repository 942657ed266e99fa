'use strict';
// Widget hosts: the hosted widgets' own sites, at both addresses. The widget host's ports 4683
// (Email), 4677 (Maps), 4688 (Appointments) and 4686 (the hosted settings), the service host's
// 4487 (Cases) and the assistant service's 4621. Each site describes itself in a manifest and serves its icon:
//   GET /api/widget/manifest   the manifest (JSON object)
//   GET /api/widget/icon       the icon bytes (SVG or a raster image)
// A site's answers are seeded; without one the answer is 404. A site's answer may also be a
// redirect (a 302 to another origin by default), which a client must not follow with its token.
//
// State (ctx.state.widgethost, seedable with --seed or the control port's POST /state):
//   sites  { "<port>" | "<role>:<port>": { manifest: answer, icon: answer } }  ("<role>:<port>",
//          role primary or secondary, wins over "<port>")
//   answer { status (200), json | body (text) | base64 (bytes) | size (that many bytes of an SVG
//          document padded with spaces) | file (a file of standin/demo/, the local demo's pages
//          and icons, its type from its name; a page reports itself shown, see "received"; with
//          booking: "<code>", a page's {{name}}, {{lead}}, {{times}} and {{url}} are what the
//          booking page of that link offers now, see the appointments module's ctx.bookingOffer),
//          contentType, location (sent as "Location", with a 302 unless a status is given),
//          endless (true: after the body, bytes without end until the client hangs up, as a
//          hostile host would; the bytes sent are counted in "sent") }
//   sent   { "<port>:<what>": bytes }   what endless answers sent
//   log    [{ role, port, method, path, what, authorization, token }]   every request, oldest
//          first: whether "Authorization" came, and the bearer token it held
//
//   GET /api/widget/compose    the Mail widget's answer to a compose request ("compose")
//   GET /api/fs/download       the Files widget's file bytes for ?loc=&path= ("download")
// Pages: a site with "page" seeded answers every other GET with a widget page; "pages" answers
// given paths instead (an array of answers is used in turn, its last one from then on).
//   page   { title, body (text), link (href of the link #away), script (run by the page) }
//          The page keeps every message event it receives in window.ktReceived and reports it
//          with POST /report; window.ktPost(m) posts m to the program's handler "kt".
//   pages  { "<path>": answer | [answer, …] }
//   answer also takes: disposition (sent as "Content-Disposition"), delayMs (answer that late),
//          widgetPage (true: answer with the site's "page" instead)
//   received [{ role, port, origin, href, data }]   what pages reported, oldest first
//   tokenCheck (per site) true: a page or path answer goes only to a request whose bearer token
//          was minted by the token endpoint and is not listed in the site's "refuse"; any other
//          request is answered 401

const fs = require('fs');
const path = require('path');

const PORTS = [4683, 4677, 4688, 4686, 4487, 4621];
const DEMO_FILES = path.join(__dirname, '..', 'demo');
const FILE_TYPES = { html: 'text/html; charset=utf-8', svg: 'image/svg+xml', png: 'image/png' };
// Added to every page of the folder: the page tells the service, over the connection it came by,
// that the engine showed it ("received", type "demo.shown"), with its text as laid out.
const SHOWN_SCRIPT = `<script>
navigator.sendBeacon('/report', JSON.stringify({ origin: location.origin, href: location.href,
  data: { type: 'demo.shown', title: document.title, text: document.body.innerText } }));
</script>
`;
// A page that shows a booking link's offer when the service has no such link.
const NO_BOOKING_PAGE = { name: 'No booking page', lead: 'The service has no booking page for this link.', times: '',
  url: '' };
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const PATHS = {
  '/api/widget/manifest': 'manifest',
  '/api/widget/icon': 'icon',
  '/api/widget/compose': 'compose',
  '/api/fs/download': 'download',
};

function area(ctx) {
  return ctx.state.widgethost || (ctx.state.widgethost = {});
}

function siteOf(ctx, role, port) {
  const sites = area(ctx).sites || {};
  return sites[`${role}:${port}`] || sites[String(port)] || {};
}

function seededAnswer(ctx, role, port, what) {
  return siteOf(ctx, role, port)[what];
}

// An array of answers is used in turn; its last answer stays.
function pageAnswer(site, path) {
  const pages = site.pages || {};
  const answer = pages[path];
  if (!Array.isArray(answer)) return answer;
  return answer.length > 1 ? answer.shift() : answer[0];
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;',
    "'": '&#39;' })[c]);
}

function widgetPage(page) {
  const title = page.title || 'Widget';
  return `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>
<body style="font: 14px sans-serif; margin: 24px"><h1>${escapeHtml(title)}</h1><p>${escapeHtml(page.body || '')}</p>
<a id="away" href="${escapeHtml(page.link || '#')}">away</a>
<script>
window.ktReceived = [];
window.addEventListener('message', function (e) {
  window.ktReceived.push(e.data);
  var x = new XMLHttpRequest();
  x.open('POST', '/report');
  x.setRequestHeader('Content-Type', 'application/json');
  x.send(JSON.stringify({ origin: location.origin, href: location.href, data: e.data }));
});
window.ktPost = function (m) { window.webkit.messageHandlers.kt.postMessage(m); };
${page.script || ''}
</script></body></html>`;
}

function svgOfSize(size) {
  const head = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16"/></svg>';
  return Buffer.from(head.padEnd(Math.max(size, head.length), ' ').slice(0, size), 'utf8');
}

// Writes the body and then spaces without end while the client reads; `count(n)` hears of each chunk.
function sendEndless(res, bytes, count) {
  const chunk = Buffer.alloc(64 * 1024, 0x20);
  let open = true;
  res.on('close', () => { open = false; });
  const more = () => {
    while (open && res.write(chunk)) count(chunk.length);
    if (open) res.once('drain', more);
  };
  res.write(bytes);
  more();
}

function sendAnswer(res, answer, count) {
  if (answer.delayMs) {
    const later = Object.assign({}, answer, { delayMs: 0 });
    setTimeout(() => { if (!res.headersSent) sendAnswer(res, later, count); }, Number(answer.delayMs));
    return undefined;
  }
  if (answer.location) res.set('Location', answer.location);
  if (answer.disposition) res.set('Content-Disposition', answer.disposition);
  res.status(answer.status || (answer.location ? 302 : 200));
  if (answer.json !== undefined) return res.json(answer.json);
  if (answer.file !== undefined) {
    // A plain name of that folder only: the seed names files, never paths.
    const match = /^[a-z0-9-]+\.(html|svg|png)$/.exec(String(answer.file));
    if (!match) return res.status(404).json({ error: 'no such file' });
    res.set('Cache-Control', 'no-store');
    let bytes = fs.readFileSync(path.join(DEMO_FILES, match[0]));
    if (match[1] === 'html') {
      let html = bytes.toString('utf8');
      if (answer.fill) html = html.replace(/\{\{(\w+)\}\}/g, (m, key) => (has(answer.fill, key) ? answer.fill[key] : m));
      bytes = Buffer.from(html.replace('</body>', `${SHOWN_SCRIPT}</body>`), 'utf8');
    }
    return res.type(FILE_TYPES[match[1]]).send(bytes);
  }
  let bytes = Buffer.alloc(0);
  if (answer.base64 !== undefined) bytes = Buffer.from(String(answer.base64), 'base64');
  else if (answer.size !== undefined) bytes = svgOfSize(Number(answer.size));
  else if (answer.body !== undefined) bytes = Buffer.from(String(answer.body), 'utf8');
  res.type(answer.contentType || (answer.size !== undefined ? 'image/svg+xml' : 'application/octet-stream'));
  if (answer.endless && count) return sendEndless(res, bytes, count);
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
      const what = PATHS[req.path];
      const answer = seededAnswer(ctx, req.standinRole, port, what);
      if (!answer) return res.status(404).json({ error: 'nothing here' });
      return sendAnswer(res, answer, (n) => {
        const sent = area(ctx).sent || (area(ctx).sent = {});
        sent[`${port}:${what}`] = (sent[`${port}:${what}`] || 0) + n;
      });
    });
    app.post('/report', (req, res) => {
      const state = area(ctx);
      (state.received || (state.received = [])).push({ role: req.standinRole, port, origin: req.body.origin,
        href: req.body.href, data: req.body.data });
      res.status(204).end();
    });
    app.get('*', (req, res, next) => {
      const site = siteOf(ctx, req.standinRole, port);
      if (site.tokenCheck) {
        const bearer = /^Bearer (.+)$/.exec(String(req.headers.authorization || ''));
        const minted = ((ctx.state.widgettoken || {}).minted || []).map((m) => m.token);
        const token = bearer ? bearer[1] : null;
        if (!token || !minted.includes(token) || (site.refuse || []).includes(token)) {
          return res.status(401).type('text/html').send('<!doctype html><title>Refused</title><p>Sign-in refused</p>');
        }
      }
      const answer = pageAnswer(site, req.path);
      if (answer && answer.booking !== undefined) {
        const offer = ctx.bookingOffer ? ctx.bookingOffer(answer.booking) : null;
        return sendAnswer(res, Object.assign({}, answer, { fill: offer || NO_BOOKING_PAGE }));
      }
      if (answer && !answer.widgetPage) return sendAnswer(res, answer);
      if (!site.page) return next();
      res.set('Cache-Control', 'no-store');
      return res.type('text/html').send(widgetPage(site.page));
    });
  }
};

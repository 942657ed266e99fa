'use strict';
// Web pages for the program's web browser, at both addresses on port 4695 (HTTPS). They are no
// contract of the hosted service: they stand in for the public web sites a user browses.
//   GET /              home page (title "Stand-in Home")
//   GET /start         the local demo's start page (standin/demo/start.html)
//   GET /page/:name    a plain page titled with the name
//   GET /links         telephone, e-mail, custom-scheme, about, data and new-window links
//   GET /frame         the telephone links of /links inside an iframe
//   GET /numbers       numbers and an e-mail address in paragraphs, a button and an input
//   GET /login         a login form present at once
//   GET /search?q=     a search result page
//   GET /closer        a page that asks to close its window (window.close) when its button is clicked
//   GET /signin        a login form that posts its fields to /signed-in
//   POST /signed-in    logs the fields it received (ctx.state.web.signins: [{ role, username, password }])
//   GET /find          a page with words to find ("apple" three times, "pear" once)
//   GET /downloads     links to the downloads below (ids text, picture, slow, slow2, pdftype, pdfpath,
//                      traversal, broken); slow, slow2 and broken download without navigating
//   GET /dl/text?name=&ms=  a text file sent as an attachment under that name; with ms, its end
//                      comes ms milliseconds after its start
//   GET /dl/broken     an attachment whose connection breaks off after its first 4 KiB
//   GET /dl/picture    a PNG picture sent as an attachment ("picture.png")
//   GET /dl/by-type    a PDF sent as an attachment, recognised by its type only ("paper.pdf")
//   GET /docs/:name    a PDF sent as an attachment, recognised by its path (a ".pdf" name)
//   GET /view/:name    a PDF shown in the page (inline), for the PDF Download button
//   GET /signin-frame?host=  a login form of its own and, in an iframe, /signin of that host
//   GET /session?who=  sets a persistent session cookie "session=<who>" (one hour)
//   GET /visit?who=    sets the same cookie; once loaded (its title known), the page asks for
//                      /page/<who>-loaded, so that a test sees from outside when the browser has it


const fs = require('fs');
const path = require('path');

const PORT = 4695;

function page(title, body, script) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>` +
    `<style>a{display:inline-block;margin:4px;padding:4px}</style></head>` +
    `<body>${body}${script ? `<script>${script}</script>` : ''}</body></html>`;
}

const LINKS = [
  ['tel-us', 'tel:+1 (555) 123-4567', 'Call us'],
  ['tel-short', 'tel:555-1234', 'Short'],
  ['tel-911', 'tel:911', 'Emergency'],
  ['tel-uk', 'tel:44207946095', 'London'],
  ['tel-ten', 'tel:1234567890', 'Ten digits'],
  ['tel-intl', 'tel:+44 20 7946 0958', 'Twelve digits'],
  ['tel-words', 'tel:1-800-FLOWERS', 'Flowers'],
  ['tel-caps', 'TEL:555-123-4567', 'Capitals'],
  ['mail', 'mailto:sales@example.com', 'Mail us'],
  ['custom', 'ktcustom://open/thing', 'Custom app'],
  ['about', 'about:blank', 'About blank'],
  ['data', 'data:text/html,<title>Data page</title><p>data</p>', 'Data page'],
];

function linksBody() {
  const links = LINKS.map(([id, href, text]) => `<a id="${id}" href="${href.replace(/"/g, '&quot;')}">${text}</a>`);
  links.push('<a id="blank" href="/page/Opened" target="_blank">New window</a>');
  links.push('<a id="blob" href="#">Blob page</a>');
  return `<div>${links.join('<br>')}</div>`;
}

const BLOB_SCRIPT = `document.getElementById('blob').addEventListener('click', function(e) {
  e.preventDefault();
  location.href = URL.createObjectURL(new Blob(['<title>Blob page</title><p>blob</p>'], { type: 'text/html' }));
});`;

// The smallest PDF a viewer opens: one empty page.
function tinyPdf() {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>'];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((o, i) => { offsets.push(out.length); out += `${i + 1} 0 obj\n${o}\nendobj\n`; });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  offsets.forEach((o) => { out += `${String(o).padStart(10, '0')} 00000 n \n`; });
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// 1 x 1 transparent PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64');

// A name outside printable ASCII goes as RFC 5987 "filename*" (a header holds no other text).
function disposition(name) {
  return /^[\x20-\x7e]*$/.test(name) ? `attachment; filename="${name.replace(/["\\]/g, '')}"`
    : `attachment; filename*=UTF-8''${encodeURIComponent(name)}`;
}

function attachment(res, type, name, body) {
  res.set('Content-Type', type);
  res.set('Content-Disposition', disposition(name));
  res.send(body);
}

const FIND_BODY = '<p>An apple a day.</p><p>Apple pie and an APPLE tart.</p><p>One pear.</p>';

const DOWNLOAD_LINKS = [
  ['text', '/dl/text?name=a.txt', 'Text'],
  ['slow', '/dl/text?name=same.txt&ms=1500', 'Slow text', 'download'],
  ['slow2', '/dl/text?name=same.txt&ms=1200&v=2', 'Slow text again', 'download'],
  ['picture', '/dl/picture', 'Picture'],
  ['pdftype', '/dl/by-type', 'PDF by type'],
  ['pdfpath', '/docs/Report.PDF', 'PDF by path'],
  ['traversal', '/dl/text?name=..%2F..%2Fescape.txt', 'Folders in the name'],
  ['broken', '/dl/broken', 'Broken off', 'download'],
];

module.exports = function webModule(ctx) {
  const app = ctx.https(PORT);
  app.get('/', (req, res) => res.type('html').send(page('Stand-in Home', '<h1>Stand-in Home</h1><p>Welcome.</p>')));
  app.get('/start', (req, res) => res.type('html').send(fs.readFileSync(path.join(__dirname, '..', 'demo', 'start.html'))));
  app.get('/page/:name', (req, res) => {
    const name = String(req.params.name).replace(/[^A-Za-z0-9 _-]/g, '');
    res.type('html').send(page(name, `<h1>${name}</h1><p>A page called ${name}.</p>`));
  });
  app.get('/links', (req, res) => res.type('html').send(page('Links', linksBody(), BLOB_SCRIPT)));
  app.get('/frame', (req, res) => res.type('html').send(
    page('Framed links', '<p>Links in a frame:</p><iframe id="inner" src="/links" width="600" height="500"></iframe>')));
  app.get('/numbers', (req, res) => res.type('html').send(page('Numbers',
    '<p id="p10">Call 555.123.4567 today</p>' +
    '<p id="p11">Toll free 1-555-123-4567 too</p>' +
    '<p id="short">Room 12345 is not a number</p>' +
    '<button id="button">555.123.4567</button>' +
    '<input id="input" value="555.123.4567">' +
    '<p id="email">Write to sales@example.com please</p>')));
  app.get('/login', (req, res) => res.type('html').send(page('Sign in',
    '<form id="login" action="/page/Welcome" method="get"><input type="text" name="username" id="user">' +
    '<input type="password" id="pw"><button id="go" type="submit">Sign in</button></form>')));
  app.get('/search', (req, res) => {
    const q = String(req.query.q || '').replace(/[<>&"]/g, '');
    res.type('html').send(page(`Results for ${q}`, `<p>Results for ${q}</p>`));
  });
  app.get('/signin', (req, res) => res.type('html').send(page('Sign in here',
    '<form id="login" action="/signed-in" method="post"><input type="text" name="username" id="user">' +
    '<input type="password" name="password" id="pw"><button id="go" type="submit">Sign in</button></form>' +
    '<a id="away" href="/page/Away">Elsewhere</a>')));
  app.get('/signin-frame', (req, res) => {
    const host = /^[0-9A-Za-z.-]+$/.test(String(req.query.host || '')) ? String(req.query.host) : 'localhost';
    res.type('html').send(page('Framed sign in',
      '<form id="own" action="/signed-in" method="post"><input type="text" name="username" id="user">' +
      '<input type="password" name="password" id="pw"></form>' +
      `<iframe id="inner" src="https://${host}:${PORT}/signin" width="600" height="300"></iframe>`));
  });
  app.get('/session', (req, res) => {
    const who = String(req.query.who || 'nobody').replace(/[^0-9A-Za-z]/g, '');
    res.set('Set-Cookie', `session=${who}; Max-Age=3600; Path=/; Secure; SameSite=Lax`);
    res.type('html').send(page(`Session ${who}`, `<p>Signed in as ${who}</p>`));
  });
  app.get('/visit', (req, res) => {
    const who = String(req.query.who || 'nobody').replace(/[^0-9A-Za-z]/g, '');
    res.set('Set-Cookie', `session=${who}; Max-Age=3600; Path=/; Secure; SameSite=Lax`);
    res.type('html').send(page(`Visit ${who}`, `<p>Visiting as ${who}</p>`,
      `addEventListener('load', () => fetch('/page/${who}-loaded'));`));
  });
  app.post('/signed-in', (req, res) => {
    const web = ctx.state.web || (ctx.state.web = {});
    (web.signins || (web.signins = [])).push({ role: req.standinRole, username: req.body.username,
      password: req.body.password });
    res.type('html').send(page('Signed in', '<h1>Signed in</h1>'));
  });
  app.get('/find', (req, res) => res.type('html').send(page('Find me', FIND_BODY)));
  app.get('/downloads', (req, res) => res.type('html').send(page('Downloads',
    DOWNLOAD_LINKS.map(([id, href, text, attr]) => `<a id="${id}" href="${href}" ${attr || ''}>${text}</a>`)
      .join('<br>'))));
  app.get('/dl/text', (req, res) => {
    const name = String(req.query.name || 'file.txt');
    const wait = Math.min(Number(req.query.ms) || 0, 10000);
    if (!wait) return attachment(res, 'text/plain', name, `contents of ${name}\n`);
    // Headers and the first bytes at once, the rest later: the download is under way meanwhile.
    res.set('Content-Type', 'text/plain');
    res.set('Content-Disposition', disposition(name));
    res.set('X-Content-Type-Options', 'nosniff');
    res.write(`${'.'.repeat(2048)}\ncontents of `);
    setTimeout(() => res.end(`${name}\n`), wait);
  });
  app.get('/dl/broken', (req, res) => {
    res.set('Content-Type', 'application/octet-stream');
    res.set('Content-Disposition', 'attachment; filename="broken.bin"');
    res.set('Content-Length', '100000');
    res.write(Buffer.alloc(4096, 1));
    setTimeout(() => res.destroy(), 300);
  });
  app.get('/dl/picture', (req, res) => attachment(res, 'image/png', 'picture.png', PNG));
  app.get('/dl/by-type', (req, res) => attachment(res, 'application/pdf', 'paper.pdf', tinyPdf()));
  app.get('/docs/:name', (req, res) => attachment(res, 'application/octet-stream', String(req.params.name),
    tinyPdf()));
  app.get('/view/:name', (req, res) => res.type('application/pdf').send(tinyPdf()));
  // A redirect to a chrome: page only (the browser's tests of the engine's own pages).
  app.get('/moved', (req, res) => {
    const to = String(req.query.to || '');
    if (!/^(chrome|about):/i.test(to)) return res.status(400).type('text').send('chrome: or about: addresses only');
    res.redirect(302, to);
  });
  app.get('/closer', (req, res) => res.type('html').send(page('Closer',
    '<button id="close" onclick="window.close()">Close</button>')));
};

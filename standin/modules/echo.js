'use strict';
// Test-only echo host for the HTTP client's own tests: it answers whatever the client sent, so a
// test sees the request as the server saw it. It is no contract of the service.
module.exports = function echo(ctx) {
  if (!ctx.args['with-echo']) return;
  const port = Number(ctx.args['echo-port'] || 8443);
  const app = ctx.https(port);
  app.all('/redirect', (req, res) => res.redirect(302, '/echo/redirected'));
  // /redirect-to?to=<address>&status=<3xx>: a redirect anywhere, another origin included.
  app.all('/redirect-to', (req, res) => res.redirect(Number(req.query.status) || 302, String(req.query.to)));
  // /cut-short[?stall=1]: the status and headers of a 100-byte answer and 10 bytes of its body;
  // then the connection is closed, or (stall) nothing more comes.
  app.all('/cut-short', (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' });
    res.write('{"partial"', () => { if (!req.query.stall) res.socket.destroy(); });
  });
  app.all('*', (req, res) => {
    res.set('X-Standin-Role', req.standinRole);
    res.json({ method: req.method, url: req.originalUrl, headers: req.headers, body: req.rawBody.toString('utf8'),
      role: req.standinRole });
  });
};

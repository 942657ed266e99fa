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
  app.all('*', (req, res) => {
    res.set('X-Standin-Role', req.standinRole);
    res.json({ method: req.method, url: req.originalUrl, headers: req.headers, body: req.rawBody.toString('utf8'),
      role: req.standinRole });
  });
};

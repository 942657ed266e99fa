'use strict';
// Contacts service: the account's address book (contacts and contact groups) over HTTPS on port
// 4607 of both hosts, one store shared by both. Every path begins "/api/<account uuid>/".
//
// A request is served only when its X-Api-Key header is the API token of a profile of the account
// module and the path's account uuid is that profile's account uuid (the one its configuration
// reply carries); anything else is answered 404, never 403, as the service's proxy does.
//
// State (ctx.state.contacts, seedable with --seed or the control port's POST /state):
//   accounts: { <account uuid>: { contacts: [contact…], groups: [{uuid, name}…] } }
// A contact is stored as the JSON object the client sent (values keep their JSON types) plus the
// "uuid" given at creation. Routes:
//   GET    contacts                     every contact, in creation order
//   POST   contacts                     create: a new uuid, 201 with the stored record
//   PUT    contacts/:uuid               the keys the body carries replace the stored ones (an empty
//                                       text wipes), keys it leaves out are kept; 200 with the record
//   DELETE contacts/:uuid               204; 404 when there is no such contact
//   POST   contacts/search/nameandorg   {searchString}: first name, last name, "first last" or
//                                       organisation holding it, case-insensitive
//   POST   contacts/search/mobile/like  {mobile_phone}: mobile_phone whose digits hold its digits
//   POST   contacts/search/email        {email_address}: exact address (case-insensitive); 404
//                                       when no contact has it
//   POST   contacts/search/handle       {handle}: user_handle equal to it
//   GET    groups                       the account's groups

const crypto = require('crypto');

const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);

function store(ctx) {
  const state = ctx.state.contacts || (ctx.state.contacts = {});
  return state.accounts || (state.accounts = {});
}

function bookOf(ctx, accountUuid) {
  const accounts = store(ctx);
  if (!has(accounts, accountUuid)) accounts[accountUuid] = { contacts: [], groups: [] };
  const book = accounts[accountUuid];
  if (!Array.isArray(book.contacts)) book.contacts = [];
  if (!Array.isArray(book.groups)) book.groups = [];
  return book;
}

// The account uuid that the profile's configuration reply gives the client: the extension's
// account_uuid while the phone is on, else the account object's uuid (v2); the chosen extension's
// account_uuid (legacy).
function profileAccountUuid(profile) {
  if (profile.shape === 'legacy') {
    const extensions = (profile.legacy && profile.legacy.extensions) || {};
    const keys = Object.keys(extensions).sort();
    const chosen = keys.find((k) => extensions[k] && String(extensions[k].checked) === '1') || keys[0];
    const data = chosen && extensions[chosen] && extensions[chosen].data;
    return data && data.account_uuid != null ? String(data.account_uuid) : '';
  }
  const v2 = profile.v2 || {};
  const data = v2.extension && v2.extension.data;
  const phoneOn = v2.phone && v2.phone.enabled && data && typeof data === 'object';
  if (phoneOn && data.account_uuid != null) return String(data.account_uuid);
  return v2.account && v2.account.uuid != null ? String(v2.account.uuid) : '';
}

function authorized(ctx, req) {
  const token = String(req.headers['x-api-key'] || '');
  const profiles = (ctx.state.account && ctx.state.account.profiles) || {};
  if (!token || !has(profiles, token)) return false;
  const uuid = profileAccountUuid(profiles[token]);
  return uuid !== '' && uuid === req.params.account;
}

const text = (v) => (v === null || v === undefined ? '' : String(v));
const digits = (v) => text(v).replace(/\D/g, '');

module.exports = function contactsModule(ctx) {
  const app = ctx.https(4607);
  const base = '/api/:account';

  const guard = (handler) => (req, res) => {
    if (!authorized(ctx, req)) return res.status(404).json({ error: 'not_found' });
    return handler(req, res, bookOf(ctx, req.params.account));
  };

  app.get(`${base}/contacts`, guard((req, res, book) => res.json(book.contacts)));

  app.post(`${base}/contacts`, guard((req, res, book) => {
    const body = req.body;
    if (!body || typeof body !== 'object' || Array.isArray(body)) return res.status(400).json({ error: 'bad_body' });
    const record = Object.assign({}, body, { uuid: crypto.randomUUID() });
    book.contacts.push(record);
    res.status(201).json(record);
  }));

  app.put(`${base}/contacts/:uuid`, guard((req, res, book) => {
    const record = book.contacts.find((c) => c.uuid === req.params.uuid);
    if (!record) return res.status(404).json({ error: 'not_found' });
    const body = req.body;
    if (!body || typeof body !== 'object' || Array.isArray(body)) return res.status(400).json({ error: 'bad_body' });
    for (const [key, value] of Object.entries(body)) if (key !== 'uuid') record[key] = value;
    res.json(record);
  }));

  app.delete(`${base}/contacts/:uuid`, guard((req, res, book) => {
    const index = book.contacts.findIndex((c) => c.uuid === req.params.uuid);
    if (index < 0) return res.status(404).json({ error: 'not_found' });
    book.contacts.splice(index, 1);
    res.status(204).end();
  }));

  app.post(`${base}/contacts/search/nameandorg`, guard((req, res, book) => {
    const query = text(req.body && req.body.searchString).toLowerCase();
    res.json(book.contacts.filter((c) => {
      const names = [c.firstname, c.lastname, `${text(c.firstname)} ${text(c.lastname)}`, c.organization];
      return names.some((n) => text(n).toLowerCase().includes(query));
    }));
  }));

  app.post(`${base}/contacts/search/mobile/like`, guard((req, res, book) => {
    const wanted = digits(req.body && req.body.mobile_phone);
    if (!wanted) return res.json([]);
    res.json(book.contacts.filter((c) => digits(c.mobile_phone).includes(wanted)));
  }));

  app.post(`${base}/contacts/search/email`, guard((req, res, book) => {
    const wanted = text(req.body && req.body.email_address).toLowerCase();
    const found = book.contacts.filter((c) => wanted && text(c.email).toLowerCase() === wanted);
    if (!found.length) return res.status(404).json({ error: 'not_found' });
    res.json(found);
  }));

  app.post(`${base}/contacts/search/handle`, guard((req, res, book) => {
    const wanted = text(req.body && req.body.handle);
    res.json(book.contacts.filter((c) => wanted && text(c.user_handle) === wanted));
  }));

  app.get(`${base}/groups`, guard((req, res, book) => res.json(book.groups)));

  // Anything else under the service's prefix: 404, like the proxy.
  app.use('/api', (req, res) => res.status(404).json({ error: 'not_found' }));
};

module.exports.profileAccountUuid = profileAccountUuid;

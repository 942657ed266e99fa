'use strict';
// Appointment service: the REST interface under /api/ on port 4557 of both hosts (the express app
// that the realtime module's "appointment" socket.io service shares). Every request names its
// account with X-Api-Key, one of the account module's profile tokens; the account is that
// profile's current account (v2.account.id). An unknown key gets 401, an X-Account-Id naming
// another account 403, both as {"error", "code"} like every error of this service.
//
// State (ctx.state.appointments, seedable with --seed, POST /state or the controls below):
//   accounts: { <account id>: store }
// store (every member optional):
//   auth, accounts, calendars, resources, appt_types, column_orders   the boot bundle's members
//   appointments  [{rid, resource_id, start_at, end_at, timezone, ...}] seeded as UTC times with
//                 their zone: start_local and end_local ("yyyy-MM-dd HH:mm") are derived here
//   exceptions    blocks, booking windows and feed events [{exception_rid, resource_id, kind, date_start, ...}]
//   windows       open booking intervals { <resource id>: { <yyyy-MM-dd>: [{startMin, endMin}] } }
//   recipients    [{rid, appointment_id, ...}]   hours { <resource id>: [{day_of_week, start_time, end_time}] }
//   refs, feeds, feedEvents, tasks, accountUsers, organizations, phoneSchedules, contacts, imports
//   availability  [{start_local, start_at, resource_id, appt_type_id}] open slots (none seeded: they
//                 follow from the open hours, see openSlots)
//   viewers       { "calendars/<id>": [user rid], "resources/<id>": [user rid] }
//   notes         { <phone number as sent, decoded>: reply }
//   today         "yyyy-MM-dd" that the to-do summary counts from (default: today in UTC)
//   now           an instant ("2027-02-23T00:00:00Z") that the open times and the booking page
//                 count from, for a test whose days are fixed (default: the clock's)
//   messageLog    [{appointment_id, recipient_id, kind, status, channel, ...}] the reminder history;
//                 mailer: false makes every invitation "skipped" with "no_mailer"
// A change with X-Bundle: 1 and bundle_from/bundle_to (and bundle_calendar) in its query answers
// with "bundle": the range bundle of those dates after the change.
//
// Test controls (plain HTTP on the control port):
//   POST   /appointments/seed {account, store, replace}  merges (or replaces) an account's store
//   GET    /appointments/store?account=<id>               the store as it is now
//   POST   /appointments/override {method, path, status, body, headers, delayMs, count, skip}
//          answers requests of that method ("*" or absent: any) and path (exact, or ending "*" for
//          a prefix; no query) with the given status and body (JSON, or a text sent as it is);
//          the first `skip` matching requests are served normally (so skip n-1 fails the n-th);
//          with "pass": true the request is only delayed by delayMs, then served normally;
//          with "hold": <gate> it waits at that gate (armed here) until the test releases it
//          (server.js's POST /gate/release), then is answered or served as above
//   DELETE /appointments/override                          clears the overrides
// Faults of whole hosts (down, blackhole, respond, delay) and the request log are server.js's.
//   POST   /appointments/push {account, payload}             "appt_changed" to one account's room
//   GET    /appointments/room?account=<id>                   {count} of sockets in that room
//   POST   /appointments/push-delay {ms, off}                delays each change's push after its answer
//                                                            (off: true sends none); drops the pushes
//                                                            still waiting under the earlier setting
// Real-time: see "the account's push room" below. Ranges open each schedule's weekly hours on
// days that have no seeded windows. The page a booking link opens: GET /book/<code> on port 443
// (see "the public booking page" below).

const PORT = 4557;

const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
const clone = (v) => JSON.parse(JSON.stringify(v));

// ---- state ----

function area(ctx) {
  if (!ctx.state.appointments) ctx.state.appointments = { accounts: {} };
  const a = ctx.state.appointments;
  a.accounts = a.accounts || {};
  return a;
}

const LISTS = ['accounts', 'calendars', 'resources', 'appt_types', 'appointments', 'exceptions', 'recipients',
  'refs', 'feeds', 'feedEvents', 'tasks', 'accountUsers', 'organizations', 'phoneSchedules', 'contacts',
  'imports', 'availability'];

function storeOf(ctx, account) {
  const a = area(ctx);
  const key = String(account);
  if (!a.accounts[key]) a.accounts[key] = {};
  const st = a.accounts[key];
  for (const name of LISTS) if (!Array.isArray(st[name])) st[name] = [];
  for (const name of ['windows', 'hours', 'viewers', 'notes', 'column_orders']) {
    if (!st[name] || typeof st[name] !== 'object' || Array.isArray(st[name])) st[name] = {};
  }
  return st;
}

// New ids above every seeded one.
function nextId(st) {
  if (!st.nextId) st.nextId = 10000;
  return st.nextId++;
}

// "yyyy-MM-dd HH:mm" of an instant on the clocks of a zone (one formatter per zone: making one
// costs more than using it a thousand times).
const formatters = new Map();
function localText(iso, zone) {
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return null;
  const id = zone || 'UTC';
  if (!formatters.has(id)) {
    try {
      formatters.set(id, new Intl.DateTimeFormat('en-CA', { timeZone: id, year: 'numeric', month: '2-digit',
        day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }));
    } catch (e) {
      formatters.set(id, null);
    }
  }
  const format = formatters.get(id);
  if (!format) return null;
  const p = Object.fromEntries(format.formatToParts(t).map((x) => [x.type, x.value]));
  return `${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}`;
}

function todayOf(st) {
  return st.today || new Date().toISOString().slice(0, 10);
}

// The instant (ms) before which no time is open any more.
function nowOf(st) {
  const t = Date.parse(String(st.now || ''));
  return Number.isNaN(t) ? Date.now() : t;
}

// An appointment as the service sends it: the local texts derived from its instants and zone.
function appointmentView(a) {
  const out = clone(a);
  if (!has(a, 'start_local') && a.start_at) out.start_local = localText(a.start_at, a.timezone);
  if (!has(a, 'end_local') && a.end_at) out.end_local = localText(a.end_at, a.timezone);
  return out;
}

const localDate = (a) => String((has(a, 'start_local') ? a.start_local : localText(a.start_at, a.timezone)) || '')
  .slice(0, 10);

// The schedules of a calendar: its member list, else the schedules that name it.
function calendarMembers(st, calendar) {
  if (Array.isArray(calendar.resource_ids)) return new Set(calendar.resource_ids.map(Number));
  return new Set(st.resources.filter((r) => (Array.isArray(r.calendar_ids) ? r.calendar_ids.map(Number)
    : [Number(r.calendar_id)]).includes(Number(calendar.rid))).map((r) => Number(r.rid)));
}

// The schedules a range or year request covers; null for all, undefined for an unknown calendar.
function scheduleFilter(st, resourceId, calendarId) {
  let members = null;
  if (calendarId !== undefined) {
    const calendar = st.calendars.find((c) => Number(c.rid) === calendarId);
    if (!calendar) return undefined;
    members = calendarMembers(st, calendar);
  }
  if (resourceId !== undefined) {
    if (members && !members.has(resourceId)) return new Set();
    members = new Set([resourceId]);
  }
  return members;
}

// "hh:mm" as minutes after midnight; -1 when unreadable.
function minutesOf(text) {
  const m = /^(\d{1,2}):(\d{2})/.exec(String(text || ''));
  return m ? Number(m[1]) * 60 + Number(m[2]) : -1;
}

// The ISO dates from..to (at most 400 of them).
function datesBetween(from, to) {
  const out = [];
  const t = new Date(`${from}T00:00:00Z`);
  if (Number.isNaN(t.getTime())) return out;
  for (let i = 0; i < 400; i++) {
    const d = t.toISOString().slice(0, 10);
    if (d > to) break;
    out.push(d);
    t.setUTCDate(t.getUTCDate() + 1);
  }
  return out;
}

// ---- availability exceptions: one record, two readings ----
// The range bundle's blocks say what an exception is with "kind" and name it with "label"; the
// schedule sheet reads a schedule's exceptions (GET /api/resources/{id}/hours) and writes them
// (POST /api/resources/{id}/exceptions, PUT /api/exceptions/{id}) with "mode" and "description".
// The stored record keeps both, whichever side wrote it, so the grid and the sheet show one state.
// The sheet sends the weekdays as a list of numbers; both readings take them as a comma list.
function writeException(e, body) {
  Object.assign(e, body);
  if (has(body, 'mode') && body.mode) e.kind = String(body.mode);
  if (has(body, 'description')) e.label = body.description === null ? '' : String(body.description);
  if (Array.isArray(body.days_of_week)) e.days_of_week = body.days_of_week.join(',');
  return e;
}
const exceptionKind = (e) => String(e.kind || e.mode || '');
const exceptionLabel = (e) => String((has(e, 'label') ? e.label : e.description) || '');
function exceptionForBundle(e) {
  return Object.assign(clone(e), { kind: exceptionKind(e), label: exceptionLabel(e) });
}
function exceptionForSheet(e) {
  const label = exceptionLabel(e);
  return Object.assign({ rid: e.exception_rid }, clone(e), { mode: exceptionKind(e), description: label || null });
}

// Whether an exception applies on a date: inside its dates, on one of its weekdays.
function exceptionOnDate(e, date) {
  if ((e.date_start && date < e.date_start) || (e.date_end && date > e.date_end)) return false;
  return windowWeekdays(e).has(new Date(`${date}T00:00:00Z`).getUTCDay());
}

// How many of a schedule's places (of `capacity`) an event of an external calendar holds: none
// when it only informs; every one when its calendar closes the schedule for an event
// ("reserve_full"); else its seats, one by default.
function feedSeats(st, e, capacity) {
  if (exceptionKind(e).toUpperCase() !== 'FEED' || e.informational === true) return 0;
  const feed = byRid(st.feeds, e.feed_id);
  if (feed && feed.reserve_full === true) return capacity;
  return Math.max(1, Number(e.capacity) || 1);
}

function rangeBundle(st, from, to, { resourceId, calendarId, windows = true } = {}) {
  const members = scheduleFilter(st, resourceId, calendarId);
  if (members === undefined) return null;
  const inSchedules = (id) => !members || members.has(Number(id));
  const appointments = st.appointments.filter((a) => {
    const d = localDate(a);
    return d >= from && d <= to && inSchedules(a.resource_id);
  }).map(appointmentView);
  const open = {};
  if (windows) {
    for (const [rid, days] of Object.entries(st.windows)) {
      if (!inSchedules(rid)) continue;
      const kept = Object.fromEntries(Object.entries(days || {}).filter(([d]) => d >= from && d <= to));
      if (Object.keys(kept).length) open[rid] = kept;
    }
    // Days without seeded windows open as the schedule's weekly hours say.
    for (const [rid, hours] of Object.entries(st.hours)) {
      if (!inSchedules(rid) || !Array.isArray(hours) || !hours.length) continue;
      for (const d of datesBetween(from, to)) {
        if (open[rid] && open[rid][d]) continue;
        const weekday = new Date(`${d}T00:00:00Z`).getUTCDay();
        const intervals = hours.filter((h) => Number(h.day_of_week) === weekday)
          .map((h) => ({ startMin: minutesOf(h.start_time), endMin: minutesOf(h.end_time) }))
          .filter((w) => w.startMin >= 0 && w.endMin > w.startMin);
        if (!intervals.length) continue;
        open[rid] = open[rid] || {};
        open[rid][d] = intervals;
      }
    }
  }
  const blocks = st.exceptions.filter((e) => inSchedules(e.resource_id)
    && (!e.date_start || e.date_start <= to) && (!e.date_end || e.date_end >= from)).map(exceptionForBundle);
  return { from, to, appointments, windows: open, blocks };
}

// The instant (ms) at which the clocks of `zone` show minute m of a date.
function clockInstant(date, m, zone) {
  const hhmm = `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
  return Date.parse(instantOf(date, hhmm, zone) || `${date}T${hhmm}:00Z`);
}

// Whether a schedule has a place for an appointment of `duration` minutes from minute m of a date
// (on the schedule's clocks, `zone`): it holds slot_capacity (1 by default) at once; the
// appointments in `booked` that overlap that time and the events of its external calendars (by
// their seats) take places; its blocks of that day shut it ("CLOSED"), leave at most their
// capacity at once ("LIMIT"; none without one) or take their capacity away ("REF"; one without
// one). An exception without a time span covers the whole day.
function placeTest(st, r, date, booked, zone) {
  const capacity = Math.max(1, Number(r.slot_capacity) || 1);
  const own = st.exceptions.filter((e) => Number(e.resource_id) === Number(r.rid) && exceptionOnDate(e, date));
  const covers = (e, m, duration) => minutesOf(e.time_start) < 0 || minutesOf(e.time_end) <= minutesOf(e.time_start)
    || (minutesOf(e.time_start) < m + duration && minutesOf(e.time_end) > m);
  const count = (e) => (e.capacity === null || e.capacity === undefined || e.capacity === ''
    || Number.isNaN(Number(e.capacity)) ? null : Number(e.capacity));
  return (m, duration) => {
    const covering = own.filter((e) => covers(e, m, duration));
    let room = capacity;
    for (const e of covering) {
      const kind = exceptionKind(e).toUpperCase();
      if (kind === 'CLOSED') room = 0;
      else if (kind === 'LIMIT') room = Math.min(room, count(e) === null ? 0 : Math.max(0, count(e)));
      else if (kind === 'REF') room -= count(e) === null ? 1 : Math.max(1, count(e));
    }
    const start = clockInstant(date, m, zone);
    const end = start + duration * 60000;
    const taken = booked.filter((a) => Date.parse(a.start_at) < end && Date.parse(a.end_at || a.start_at) > start).length
      + covering.reduce((n, e) => n + feedSeats(st, e, capacity), 0);
    return taken < room;
  };
}

const scheduleClock = (st, r) => r.timezone || (st.auth && st.auth.timezone) || 'America/New_York';

// Open start times when no list of them is seeded: every half hour of a schedule's open hours on
// each day (the range bundle's windows: seeded windows, else the weekly hours) where the type's
// length fits and the schedule has a place for it (placeTest), from now on: a start already past,
// or under way, is open to nobody. The appointment being edited (exclude_appt_id) takes no place,
// and its own start stays offered to it, past or not (keeping its time is no new booking).
const SLOT_STEP_MIN = 30;
function openSlots(st, q) {
  const from = String(q.from || '');
  const to = String(q.to || '');
  const typeId = num(q.appt_type_id);
  const type = byRid(st.appt_types, typeId);
  const duration = type && Number(type.duration_minutes) >= 1 ? Number(type.duration_minutes) : 30;
  const excluded = byRid(st.appointments, num(q.exclude_appt_id));
  const schedules = st.resources.filter((r) => r.active !== false
    && (q.resource_id === undefined || Number(r.rid) === num(q.resource_id))
    && (!type || !Array.isArray(type.resource_ids) || type.resource_ids.map(Number).includes(Number(r.rid))));
  const open = (rangeBundle(st, from, to) || {}).windows || {};
  const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
  const now = nowOf(st);
  const slots = [];
  for (const r of schedules) {
    const zone = scheduleClock(st, r);
    const slot = (date, startAt) => ({ start_local: localText(startAt, zone) || `${date} 00:00`, start_at: startAt,
      resource_id: Number(r.rid), resource_name: r.name || '', appt_type_id: typeId });
    const booked = st.appointments.filter((a) => Number(a.resource_id) === Number(r.rid) && a !== excluded
      && !/CANCEL/i.test(String(a.status || '')));
    const mine = [];
    for (const [date, intervals] of Object.entries(open[String(r.rid)] || {})) {
      const fits = placeTest(st, r, date, booked, zone);
      for (const w of intervals) {
        for (let m = w.startMin; m + duration <= w.endMin; m += SLOT_STEP_MIN) {
          const start = clockInstant(date, m, zone);
          if (start >= now && fits(m, duration)) mine.push(slot(date, iso(start)));
        }
      }
    }
    if (excluded && Number(excluded.resource_id) === Number(r.rid) && excluded.start_at
      && (typeId === undefined || Number(excluded.appt_type_id) === typeId)) {
      const own = slot(localDate(excluded), iso(Date.parse(excluded.start_at)));
      const day = own.start_local.slice(0, 10);
      if (day >= from && day <= to && !mine.some((x) => x.start_local === own.start_local)) mine.push(own);
    }
    slots.push(...mine);
  }
  return slots.sort((a, b) => a.start_local.localeCompare(b.start_local) || a.resource_id - b.resource_id);
}

// The open times of GET /api/availability: the seeded list when there is one (less the starts
// that an appointment holds; otherwise as seeded, past or not), else openSlots.
function availableSlots(st, q) {
  if (!st.availability.length) return openSlots(st, q);
  const from = String(q.from || '');
  const to = String(q.to || '');
  const taken = new Set(st.appointments.filter((a) => Number(a.rid) !== num(q.exclude_appt_id))
    .map((a) => `${a.resource_id}|${a.start_at}`));
  return st.availability.filter((s) => {
    const d = String(s.start_local || '').slice(0, 10);
    return d >= from && d <= to && (q.resource_id === undefined || Number(s.resource_id) === num(q.resource_id))
      && (s.appt_type_id === undefined || Number(s.appt_type_id) === num(q.appt_type_id))
      && !taken.has(`${s.resource_id}|${s.start_at}`);
  });
}

function tasksSummary(st) {
  const today = todayOf(st);
  const open = st.tasks.filter((t) => t.status !== 'DONE' && t.due_date);
  return { overdue: open.filter((t) => t.due_date < today).length,
    due_today: open.filter((t) => t.due_date === today).length };
}

function bootBundle(st) {
  const out = {};
  for (const key of ['auth', 'accounts', 'calendars', 'resources', 'appt_types', 'column_orders']) {
    if (has(st, key)) out[key] = clone(st[key]);
  }
  out.tasks_summary = tasksSummary(st);
  return out;
}

function icsText(a) {
  const stamp = (iso) => new Date(iso).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
  const text = (s) => String(s || '').replace(/[\\;,]/g, (c) => `\\${c}`).replace(/\r?\n/g, '\\n');
  return ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Keltrano stand-in//Appointments//EN', 'BEGIN:VEVENT',
    `UID:appointment-${a.rid}@standin`, `DTSTAMP:${stamp(a.created_at || a.start_at)}`,
    `DTSTART:${stamp(a.start_at)}`, `DTEND:${stamp(a.end_at || a.start_at)}`,
    `SUMMARY:${text(a.title || a.appt_type_name || 'Appointment')}`, 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
}

// ---- requests ----

function fail(res, status, error, code) {
  res.status(status).json({ error, code });
}

const num = (v) => (v === undefined ? undefined : Number(v));
const byRid = (list, id) => list.find((x) => Number(x.rid) === Number(id));

// ---- calendar import (POST /api/import/ics) ----
// The body's "ics" text, or the text seeded under its "url" in the store's icsSources (the
// stand-in fetches nothing from outside), is parsed with ical.js. A preview answers "events"
// ({ref, summary, start_local, status, matched}), "skipped" (reason → count) and "truncated" (the
// store's importLimit, default 500, cut the list); a commit ("commit": true) books the events of
// "selected" on "resource_id" and answers "imported" and "failed" ({summary, error}); refs listed
// in the store's importFailures fail with "That time is already taken". Booked refs are
// remembered per schedule, so a later preview marks them "duplicate".
const ICAL = require('ical.js');

function pad2(n) { return String(n).padStart(2, '0'); }

function icsEvents(text) {
  const root = new ICAL.Component(ICAL.parse(text));
  const events = [];
  const skipped = {};
  const skip = (why) => { skipped[why] = (skipped[why] || 0) + 1; };
  root.getAllSubcomponents('vevent').forEach((vevent, index) => {
    const status = String(vevent.getFirstPropertyValue('status') || '').toUpperCase();
    const start = vevent.getFirstPropertyValue('dtstart');
    if (status === 'CANCELLED') return skip('cancelled');
    if (!start) return skip('no_start');
    if (start.isDate) return skip('all_day');
    const rrule = vevent.getFirstPropertyValue('rrule');
    if (rrule && !['DAILY', 'WEEKLY'].includes(String(rrule.freq))) return skip('unsupported_rrule');
    const end = vevent.getFirstPropertyValue('dtend');
    const uid = vevent.getFirstPropertyValue('uid');
    events.push({
      ref: uid ? String(uid) : `event-${index}`,
      summary: String(vevent.getFirstPropertyValue('summary') || ''),
      start_local: `${start.year}-${pad2(start.month)}-${pad2(start.day)} ${pad2(start.hour)}:${pad2(start.minute)}`,
      start_at: start.toJSDate().toISOString(),
      end_at: (end || start).toJSDate().toISOString(),
    });
  });
  return { events, skipped };
}

function importIcs(req, res) {
  const st = req.appt;
  const body = req.body || {};
  let text = typeof body.ics === 'string' ? body.ics : '';
  if (typeof body.url === 'string' && body.url) {
    const sources = st.icsSources || {};
    if (!has(sources, body.url)) return fail(res, 400, 'The calendar address could not be fetched', 'bad_url');
    text = String(sources[body.url]);
  }
  if (!text) return fail(res, 400, 'A calendar file or address is needed', 'bad_import');
  let parsed;
  try {
    parsed = icsEvents(text);
  } catch (e) {
    return fail(res, 400, 'The calendar could not be read', 'bad_ics');
  }
  const resourceId = Number(body.resource_id) || 0;
  const done = new Set(st.imports.filter((i) => Number(i.resource_id) === resourceId).map((i) => String(i.ref)));
  const contacts = st.contacts || [];
  if (body.commit !== true) {
    const limit = Number(st.importLimit) || 500;
    const events = parsed.events.slice(0, limit).map((e) => {
      const name = contacts.map((c) => [c.firstname, c.lastname].filter(Boolean).join(' '))
        .find((n) => n && e.summary.toLowerCase().includes(n.toLowerCase()));
      return { ref: e.ref, summary: e.summary, start_local: e.start_local,
        status: done.has(e.ref) ? 'duplicate' : 'new', matched: name ? { label: name } : {} };
    });
    return res.json({ events, skipped: parsed.skipped, truncated: parsed.events.length > limit ? limit : 0 });
  }
  const selected = new Set((Array.isArray(body.selected) ? body.selected : []).map(String));
  const failures = new Set((st.importFailures || []).map(String));
  let imported = 0;
  const failed = [];
  for (const e of parsed.events) {
    if (!selected.has(e.ref) || done.has(e.ref)) continue;
    if (failures.has(e.ref)) {
      failed.push({ summary: e.summary, error: 'That time is already taken' });
      continue;
    }
    st.appointments.push({ rid: nextId(st), resource_id: resourceId, appt_type_id: Number(body.appt_type_id) || null,
      title: e.summary, start_at: e.start_at, end_at: e.end_at, timezone: 'UTC' });
    st.imports.push({ ref: e.ref, resource_id: resourceId });
    imported += 1;
  }
  res.json({ imported, failed });
}

// ---- video meetings booked as appointments (the video screen's schedule form) ----
// A booking with "video_enabled": true gets a meeting room with it: the appointment carries
// video_room_code, video_code_display, video_link and video_policy, and the reply an object
// "video" {code, display, link}. The code is registered with the video module's meetings (when
// that module runs) so that it can be joined, opening five minutes before the start (start_at, or
// start_date and start_time on the clocks of the appointment's zone).
const VIDEO_CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
// The instant at which the clocks of `zone` read `date` (yyyy-MM-dd) `time` (HH:mm), or null.
function instantOf(date, time, zone) {
  const wall = Date.parse(`${date}T${time}:00Z`);
  if (Number.isNaN(wall)) return null;
  let guess = wall;
  for (let i = 0; i < 2; i++) {
    const shown = localText(new Date(guess).toISOString(), zone);
    if (!shown) return null;
    guess -= Date.parse(`${shown.replace(' ', 'T')}:00Z`) - wall;
  }
  return new Date(guess).toISOString();
}

function attachVideoRoom(ctx, a) {
  const crypto = require('crypto');
  const bytes = crypto.randomBytes(8);
  let code = '';
  for (const b of bytes) code += VIDEO_CODE_ALPHABET[b % VIDEO_CODE_ALPHABET.length];
  const display = `${code.slice(0, 4)}-${code.slice(4)}`;
  const link = `https://${ctx.hosts.primary}/r/${display}`;
  Object.assign(a, { video_room_code: code, video_code_display: display, video_link: link,
    video_policy: 'invited', video_state: 'scheduled' });
  const video = ctx.state.video;
  const startAt = a.start_at || (a.start_date && a.start_time && instantOf(a.start_date, a.start_time, a.timezone));
  if (video && video.meetings && startAt) {
    const start = Date.parse(startAt);
    const minutes = Number(a.duration_minutes) > 0 ? Number(a.duration_minutes) : 30;
    if (!Number.isNaN(start)) {
      video.meetings[code] = { code, room: `sched-${code}`, title: String(a.title || ''), policy: 'open',
        participants: [], startAt: new Date(start).toISOString(),
        endAt: new Date(start + minutes * 60000).toISOString(),
        originalEndAt: new Date(start + minutes * 60000).toISOString(), host: { handle: '', name: '' }, closed: false };
    }
  }
  return { code, display, link };
}

// ---- the public booking page (GET /book/<code> on port 443 of both hosts) ----
// What a booking link opens: the page of the schedule whose link has that code, in any account.
// It names the schedule and lists, for the link's horizon_days (1 to 31; else 7) from today on the
// schedule's clocks, the times a guest can book inside its booking windows (exceptions of kind or
// mode BOOKING): the open times the program is offered by /api/availability, within the windows
// (bookingTimes). A link turned off, or one without windows, says so in the words the program
// uses; an unknown code answers 404. Every text from the store is escaped. The page is
// standin/demo/booking.html. The demo's Appointments widget page shows the same offer
// (ctx.bookingOffer, which the widget host fills it from), so the two never disagree.
const fs = require('fs');
const path = require('path');

const BOOKING_PAGE = path.join(__dirname, '..', 'demo', 'booking.html');

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;',
    "'": '&#39;' })[c]);
}

// A link's days ahead: a whole number from 1 to 31, else null (the program reads anything else as 7).
function horizonDays(value) {
  const n = typeof value === 'number' || (typeof value === 'string' && /^\s*\d+\s*$/.test(value)) ? Number(value) : NaN;
  return Number.isInteger(n) && n >= 1 && n <= 31 ? n : null;
}

function bookingWindowsOf(st, r) {
  return st.exceptions.filter((e) => Number(e.resource_id) === Number(r.rid)
    && String(e.kind || e.mode || '').toUpperCase() === 'BOOKING');
}

// The weekdays (0 Sunday) a window is open on: "1,2,3", [1, 2, 3], or every day when absent.
function windowWeekdays(e) {
  const list = Array.isArray(e.days_of_week) ? e.days_of_week : String(e.days_of_week || '').split(',');
  const days = list.map((d) => String(d).trim()).filter((d) => /^[0-6]$/.test(d)).map(Number);
  return new Set(days.length ? days : [0, 1, 2, 3, 4, 5, 6]);
}

// The self-service bookings (the booking website's and the AI attendant's) a window already took
// on a date: the schedule's appointments of that day made that way, inside the window's hours.
function selfServiceBookings(st, r, date, from, to) {
  return st.appointments.filter((a) => Number(a.resource_id) === Number(r.rid) && localDate(a) === date
    && /^(WEB|AI)$/i.test(String(a.created_via || '')) && !/CANCEL/i.test(String(a.status || ''))
    && (() => {
      const m = minutesOf(String(localText(a.start_at, scheduleClock(st, r)) || '').slice(11));
      return m >= from && m < to;
    })()).length;
}

const clockText = (m) => `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;

// [{date, from, to, label}] in date and time order: for each day of the horizon and each booking
// window open that day (its own hours, else the schedule's weekly hours), the stretches of time
// that the window's appointment types (all the schedule offers when it names none) can be booked
// in: the open times of the availability (availableSlots, which leaves out what is taken:
// appointments, blocks, the schedule's capacity, and what has begun) that lie inside the window,
// joined where they meet. A window whose daily maximum of self-service bookings is reached offers
// nothing more that day.
function bookingTimes(st, r, today, horizonDays) {
  const last = new Date(`${today}T00:00:00Z`);
  last.setUTCDate(last.getUTCDate() + Math.max(1, horizonDays) - 1);
  const offered = st.appt_types.filter((t) => t.active !== false && Array.isArray(t.resource_ids)
    && t.resource_ids.map(Number).includes(Number(r.rid)));
  const out = [];
  for (const date of datesBetween(today, last.toISOString().slice(0, 10))) {
    const weekday = new Date(`${date}T00:00:00Z`).getUTCDay();
    for (const e of bookingWindowsOf(st, r)) {
      if ((e.date_start && date < e.date_start) || (e.date_end && date > e.date_end)) continue;
      if (!windowWeekdays(e).has(weekday)) continue;
      const spans = minutesOf(e.time_start) >= 0 && minutesOf(e.time_end) > minutesOf(e.time_start)
        ? [{ from: minutesOf(e.time_start), to: minutesOf(e.time_end) }]
        : (st.hours[String(r.rid)] || []).filter((h) => Number(h.day_of_week) === weekday)
          .map((h) => ({ from: minutesOf(h.start_time), to: minutesOf(h.end_time) }));
      const named = Array.isArray(e.appt_type_ids) && e.appt_type_ids.length ? e.appt_type_ids.map(Number) : null;
      const types = named ? offered.filter((t) => named.includes(Number(t.rid))) : offered;
      for (const span of spans) {
        const most = Number(e.capacity) > 0 ? Number(e.capacity) : 0;
        if (most && selfServiceBookings(st, r, date, span.from, span.to) >= most) continue;
        const taken = [];
        for (const t of types) {
          const duration = Number(t.duration_minutes) >= 1 ? Number(t.duration_minutes) : 30;
          for (const slot of availableSlots(st, { from: date, to: date, appt_type_id: t.rid, resource_id: r.rid })) {
            const m = minutesOf(slot.start_local.slice(11));
            if (slot.start_local.slice(0, 10) === date && m >= span.from && m + duration <= span.to)
              taken.push([m, m + duration]);
          }
        }
        taken.sort((a, b) => a[0] - b[0]);
        const joined = [];
        for (const [a, b] of taken) {
          if (joined.length && a <= joined[joined.length - 1][1]) joined[joined.length - 1][1] = Math.max(joined[joined.length - 1][1], b);
          else joined.push([a, b]);
        }
        for (const [a, b] of joined) out.push({ date, from: clockText(a), to: clockText(b), label: e.label || '' });
      }
    }
  }
  return out.sort((a, b) => (a.date + a.from).localeCompare(b.date + b.from));
}

// A day on the page as "Thursday 31 December", spelt here: what the runtime's locale data makes of
// it differs between versions ("Thursday, 31 December" with Debian 12's Node.js and ICU 72).
const WEEKDAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTH_NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
  'October', 'November', 'December'];

// What the booking page of schedule r offers now, its texts escaped for HTML: the page's title,
// the schedule's name, the lead, the list of open times and the link's address.
function bookingOffer(st, r) {
  const link = r.booking_link || {};
  const name = r.name || 'Booking';
  const noun = link.noun || 'appointment';
  const zone = r.timezone || (st.auth && st.auth.timezone) || 'UTC';
  const now = new Date(nowOf(st)).toISOString();
  const today = (localText(now, zone) || now).slice(0, 10);
  const horizon = horizonDays(link.horizon_days) || 7;
  const times = link.enabled === false ? [] : bookingTimes(st, r, today, horizon);
  let lead = `Choose a time for your ${noun}.`;
  let list;
  if (link.enabled === false) {
    lead = 'This booking link is turned off.';
    list = '';
  } else if (!bookingWindowsOf(st, r).length) {
    lead = 'Online booking is closed until an admin opens time for it in the calendar.';
    list = '';
  } else if (!times.length) {
    list = `<p>No open times in the next ${horizon} days.</p>`;
  } else {
    const day = (d) => {
      const t = new Date(`${d}T00:00:00Z`);
      return `${WEEKDAY_NAMES[t.getUTCDay()]} ${t.getUTCDate()} ${MONTH_NAMES[t.getUTCMonth()]}`;
    };
    list = `<ul>${times.map((t) => `<li><span>${escapeHtml(day(t.date))}, ${escapeHtml(t.from)}–${escapeHtml(t.to)}</span>`
      + `<span class="what">${escapeHtml(t.label)}</span></li>`).join('')}</ul>`;
  }
  return { title: escapeHtml(`Book with ${name}`), name: escapeHtml(name), lead: escapeHtml(lead), times: list,
    url: escapeHtml(link.url || '') };
}

// The offer of the booking link with that code, in any account; null when no schedule has it.
function bookingOfferOf(ctx, code) {
  for (const account of Object.keys(area(ctx).accounts)) {
    const st = storeOf(ctx, account);
    const r = st.resources.find((x) => x.booking_link && String(x.booking_link.code) === String(code));
    if (r) return bookingOffer(st, r);
  }
  return null;
}

module.exports = function appointmentsModule(ctx) {
  const api = ctx.https(PORT);
  const overrides = [];

  ctx.bookingOffer = (code) => bookingOfferOf(ctx, code);
  ctx.https(443).get('/book/:code', (req, res) => {
    const fill = bookingOfferOf(ctx, req.params.code);
    if (fill) {
      return res.type('html').send(fs.readFileSync(BOOKING_PAGE, 'utf8')
        .replace(/\{\{(\w+)\}\}/g, (m, key) => (has(fill, key) ? fill[key] : m)));
    }
    res.status(404).type('html').send('<!doctype html><title>Not found</title><p>No booking page at this address.</p>');
  });
  let pushDelayMs = 0; // the push-delay control's
  let pushesOff = false; // the push-delay control's "off"
  const waitingPushes = new Set(); // timers of delayed pushes not sent yet

  // Per-path answers a test asked for.
  api.use('/api', (req, res, next) => {
    const pathname = req.originalUrl.split('?')[0];
    const i = overrides.findIndex((o) => (!o.method || o.method === '*' || o.method === req.method)
      && (o.path.endsWith('*') ? pathname.startsWith(o.path.slice(0, -1)) : pathname === o.path));
    if (i < 0) return next();
    const o = overrides[i];
    if (Number(o.skip) > 0) {
      o.skip = Number(o.skip) - 1;
      return next();
    }
    if (o.count !== undefined && --o.count <= 0) overrides.splice(i, 1);
    if (o.hold !== undefined) return ctx.atGate(o.hold, () => answer(o, res, next));
    answer(o, res, next);
  });
  function answer(o, res, next) {
    if (o.pass) return setTimeout(next, Number(o.delayMs || 0)); // delay only, then the real answer
    setTimeout(() => {
      res.status(o.status || 200);
      for (const [k, v] of Object.entries(o.headers || {})) res.set(k, v);
      if (o.body === undefined || o.body === null) res.end();
      else if (typeof o.body === 'string') res.send(o.body);
      else res.json(o.body);
    }, Number(o.delayMs || 0));
  }

  // The account of the key (and of X-Account-Id when given).
  api.use('/api', (req, res, next) => {
    const key = String(req.headers['x-api-key'] || '');
    const profiles = (ctx.state.account && ctx.state.account.profiles) || {};
    if (!key || !has(profiles, key)) return fail(res, 401, 'Not authenticated', 'unauthorized');
    const profile = profiles[key];
    const shape = profile.shape === 'legacy' ? profile.legacy : profile.v2;
    const account = shape && shape.account && shape.account.id !== undefined ? String(shape.account.id) : key;
    const asked = req.headers['x-account-id'];
    if (asked !== undefined && String(asked) !== account) {
      return fail(res, 403, 'This key has no access to that account', 'account_not_allowed');
    }
    req.appt = storeOf(ctx, account);
    req.apptAccount = account;
    next();
  });

  // ---- real-time: the account's push room on the "appointment" socket.io service ----
  // "join" {api_key, account_id} with a known key (and its own account id, when given) puts the
  // socket in its account's room; every change made through this interface then pushes
  // "appt_changed" to that room: {scope: "tasks"} for to-dos, {scope: "settings"} for calendars,
  // schedules, types and the like, {dates: [...]} (the local dates the appointment had before and
  // has after) for an appointment, and {} (no dates: refetch) for blocks, series and imports.
  const room = (account) => `appt:${account}`;
  let realtime = null;
  const roomSockets = (account) => (realtime ? realtime.sockets(PORT).filter((s) => s.data.appt === String(account))
    : []);
  function pushTo(account, payload) {
    const sockets = roomSockets(account);
    for (const s of sockets) s.emit('appt_changed', payload);
    return sockets.length;
  }
  function hook(rt) {
    realtime = rt;
    rt.on(PORT, 'join', ({ socket, args }) => {
      const p = args[0] && typeof args[0] === 'object' ? args[0] : {};
      const key = typeof p.api_key === 'string' ? p.api_key : '';
      const profiles = (ctx.state.account && ctx.state.account.profiles) || {};
      if (!key || !has(profiles, key)) return;
      const profile = profiles[key];
      const shape = profile.shape === 'legacy' ? profile.legacy : profile.v2;
      const account = shape && shape.account && shape.account.id !== undefined ? String(shape.account.id) : key;
      if (p.account_id !== undefined && String(p.account_id) !== account) return;
      if (socket.data.appt) socket.leave(room(socket.data.appt));
      socket.data.appt = account;
      socket.join(room(account));
    });
  }
  if (ctx.realtime) hook(ctx.realtime);
  else (ctx.realtimeHooks = ctx.realtimeHooks || []).push(hook);

  const apptDate = (st, id) => {
    const a = byRid(st.appointments, id);
    return a ? localDate(a) : '';
  };
  api.use('/api', (req, res, next) => {
    const path = req.path;
    if (req.method === 'GET' || path.startsWith('/contacts/')) return next();
    const st = req.appt;
    const m = /^\/appointments\/(\d+)/.exec(path);
    const before = m ? apptDate(st, m[1]) : '';
    const count = st.appointments.length;
    res.on('finish', () => {
      if (res.statusCode < 200 || res.statusCode >= 300) return;
      let payload;
      if (path.startsWith('/tasks')) payload = { scope: 'tasks' };
      else if (path === '/appointments' || m) {
        const dates = new Set();
        if (before) dates.add(before);
        if (m) {
          const after = apptDate(st, m[1]);
          if (after) dates.add(after);
        }
        for (const a of st.appointments.slice(count)) dates.add(localDate(a));
        payload = { dates: [...dates].filter(Boolean) };
      } else if (/^\/(series|exceptions|import)/.test(path) || /^\/resources\/\d+\/exceptions/.test(path)) {
        payload = {};
      } else if (path.startsWith('/recipients')) payload = {};
      else payload = { scope: 'settings' };
      if (pushesOff) return;
      if (pushDelayMs > 0) {
        const timer = setTimeout(() => {
          waitingPushes.delete(timer);
          pushTo(req.apptAccount, payload);
        }, pushDelayMs);
        waitingPushes.add(timer);
      } else {
        pushTo(req.apptAccount, payload);
      }
    });
    next();
  });

  // A change's reply, with the range bundle it asked for.
  function reply(req, res, body, status = 200) {
    const q = req.query;
    if (req.headers['x-bundle'] === '1' && q.bundle_from && q.bundle_to) {
      const bundle = rangeBundle(req.appt, String(q.bundle_from), String(q.bundle_to),
        { calendarId: q.bundle_calendar !== undefined ? Number(q.bundle_calendar) : undefined });
      if (bundle) body = Object.assign({}, body, { bundle });
    }
    res.status(status).json(body);
  }

  // ---- bundles and availability ----
  api.get('/api/bundle/boot', (req, res) => res.json(bootBundle(req.appt)));
  api.get('/api/bundle/range', (req, res) => {
    const q = req.query;
    const bundle = rangeBundle(req.appt, String(q.from || ''), String(q.to || ''),
      { resourceId: num(q.resource_id), calendarId: num(q.calendar_id), windows: q.windows !== '0' });
    if (!bundle) return fail(res, 404, 'Calendar not found', 'calendar_not_found');
    res.json(bundle);
  });
  api.get('/api/bundle/year', (req, res) => {
    const q = req.query;
    const from = String(q.from || '');
    const to = String(q.to || '');
    const members = scheduleFilter(req.appt, num(q.resource_id), num(q.calendar_id));
    if (members === undefined) return fail(res, 404, 'Calendar not found', 'calendar_not_found');
    const days = {};
    for (const a of req.appt.appointments) {
      const d = localDate(a);
      if (d >= from && d <= to && (!members || members.has(Number(a.resource_id)))) days[d] = (days[d] || 0) + 1;
    }
    res.json({ from, to, days });
  });
  api.get('/api/availability', (req, res) => res.json({ slots: availableSlots(req.appt, req.query) }));

  // ---- appointments, recipients, series ----
  function appointment(req, res) {
    const a = byRid(req.appt.appointments, req.params.id);
    if (!a) fail(res, 404, 'Appointment not found', 'not_found');
    return a;
  }
  api.post('/api/appointments', (req, res) => {
    if (editSheetBooking(req, res)) return;
    const st = req.appt;
    const a = Object.assign({}, req.body, { rid: nextId(st) });
    if (!a.timezone) {
      const schedule = byRid(st.resources, a.resource_id);
      a.timezone = (schedule && schedule.timezone) || (st.auth && st.auth.timezone) || 'America/New_York';
    }
    if (a.status === undefined) a.status = 'BOOKED';
    const video = a.video_enabled === true ? attachVideoRoom(ctx, a) : null;
    st.appointments.push(a);
    reply(req, res, video ? Object.assign(appointmentView(a), { video }) : appointmentView(a), 201);
  });
  api.put('/api/appointments/:id', (req, res) => {
    const a = appointment(req, res);
    if (!a) return;
    if (editSheetMoveConflict(req, res, a)) return;
    if (!applyMove(req, res, a)) return;
    Object.assign(a, req.body);
    if (has(req.body, 'start_at') && !has(req.body, 'start_local')) delete a.start_local;
    if (has(req.body, 'end_at') && !has(req.body, 'end_local')) delete a.end_local;
    reply(req, res, appointmentView(a));
  });
  api.delete('/api/appointments/:id', (req, res) => {
    const a = appointment(req, res);
    if (!a) return;
    req.appt.appointments.splice(req.appt.appointments.indexOf(a), 1);
    reply(req, res, { ok: true, rid: a.rid });
  });
  api.post('/api/appointments/:id/invite', (req, res) => inviteAppointment(req, res));
  api.post('/api/appointments/:id/leave', (req, res) => {
    const a = appointment(req, res);
    if (!a) return;
    const me = a.my_recipient_rid;
    req.appt.recipients = req.appt.recipients.filter((r) => Number(r.rid) !== Number(me));
    delete a.my_recipient_rid;
    res.json({ ok: true });
  });
  api.get('/api/appointments/:id/recipients', (req, res) => recipientHistory(req, res));
  api.get('/api/appointments/:id/ics', (req, res) => {
    const a = appointment(req, res);
    if (!a) return;
    res.type('text/calendar').send(icsText(a));
  });
  api.put('/api/recipients/:id', (req, res) => {
    const r = byRid(req.appt.recipients, req.params.id);
    if (!r) return fail(res, 404, 'Recipient not found', 'not_found');
    res.json(Object.assign(r, req.body));
  });
  api.delete('/api/series/:id', (req, res) => {
    const before = req.appt.appointments.length;
    req.appt.appointments = req.appt.appointments.filter((a) => Number(a.series_id) !== Number(req.params.id));
    res.json({ ok: true, deleted: before - req.appt.appointments.length });
  });
  api.post('/api/series/:id/extend', (req, res) => {
    const until = String((req.body || {}).until || '');
    if (!/^\d{4}-\d{2}-\d{2}$/.test(until)) return fail(res, 400, 'until must be a date', 'bad_until');
    for (const a of req.appt.appointments) {
      if (Number(a.series_id) === Number(req.params.id)) a.series = Object.assign({}, a.series, { until_date: until });
    }
    res.json(extendSeries(req.appt, Number(req.params.id), until));
  });

  // ---- the detail popover's invitation and reminder history ----
  // The recipients of an appointment: its own "recipients" list when it has one (what the range
  // bundle shows), else the store's recipients naming it.
  function recipientsOf(st, a) {
    return Array.isArray(a.recipients) ? a.recipients
      : st.recipients.filter((r) => Number(r.appointment_id) === Number(a.rid));
  }
  // Invites every recipient but the schedules by e-mail: one without an address is skipped
  // ("no_email"), all are skipped with "no_mailer" when the store says mailer: false, and one
  // with invite_error set fails with "<address>: <error>". Sent ones get invite_sent_at (and
  // PENDING when they had not answered) and a line in the store's messageLog.
  function inviteAppointment(req, res) {
    const a = appointment(req, res);
    if (!a) return;
    const st = req.appt;
    const now = new Date().toISOString();
    const out = { sent: [], skipped: [], failed: [] };
    if (!Array.isArray(st.messageLog)) st.messageLog = [];
    for (const r of recipientsOf(st, a)) {
      if (r.kind === 'RESOURCE') continue;
      const who = r.contact_name ? { name: r.contact_name } : {};
      if (!r.contact_email) out.skipped.push(Object.assign(who, { reason: 'no_email' }));
      else if (st.mailer === false) out.skipped.push(Object.assign(who, { reason: 'no_mailer' }));
      else if (r.invite_error) out.failed.push(`${r.contact_email}: ${r.invite_error}`);
      else {
        r.invite_sent_at = now;
        if (!['ACCEPTED', 'DECLINED'].includes(r.rsvp_status)) r.rsvp_status = 'PENDING';
        out.sent.push({ rid: r.rid, email: r.contact_email });
        st.messageLog.push({ appointment_id: a.rid, recipient_id: r.rid, kind: 'INVITE', status: 'SENT',
          channel: 'EMAIL', created_at: now });
      }
    }
    a.invites_sent = (a.invites_sent || 0) + 1;
    reply(req, res, out);
  }
  // {recipients, log}: the log is the store's messageLog lines of the appointment, as stored.
  function recipientHistory(req, res) {
    const a = appointment(req, res);
    if (!a) return;
    const st = req.appt;
    const log = (Array.isArray(st.messageLog) ? st.messageLog : [])
      .filter((l) => l && typeof l === 'object' && Number(l.appointment_id) === Number(a.rid));
    res.json({ recipients: recipientsOf(st, a), log });
  }

  // ---- collections kept as the calling screens send them ----
  // The created or changed object is the reply; an unknown id is 404. `defaults` fill what a
  // created object leaves out.
  // `inUse` (store, item) refuses a delete with 409 "HAS_APPTS" while appointments refer to the item.
  function collection(list, base, { create = true, update = true, remove = true, defaults = {}, inUse } = {}) {
    if (create) {
      api.post(base, (req, res) => {
        const item = Object.assign({}, defaults, req.body, { rid: nextId(req.appt) });
        req.appt[list].push(item);
        res.status(201).json(item);
      });
    }
    if (update) {
      api.put(`${base}/:id`, (req, res) => {
        const item = byRid(req.appt[list], req.params.id);
        if (!item) return fail(res, 404, 'Not found', 'not_found');
        res.json(Object.assign(item, req.body));
      });
    }
    if (remove) {
      api.delete(`${base}/:id`, (req, res) => {
        const item = byRid(req.appt[list], req.params.id);
        if (!item) return fail(res, 404, 'Not found', 'not_found');
        if (inUse && inUse(req.appt, item)) return fail(res, 409, 'It has appointments', 'HAS_APPTS');
        req.appt[list].splice(req.appt[list].indexOf(item), 1);
        res.json({ ok: true, rid: item.rid });
      });
    }
  }

  // ---- schedules ----
  collection('resources', '/api/resources',
    { inUse: (st, r) => st.appointments.some((a) => Number(a.resource_id) === Number(r.rid)) });
  function schedule(req, res) {
    const r = byRid(req.appt.resources, req.params.id);
    if (!r) fail(res, 404, 'Schedule not found', 'not_found');
    return r;
  }
  api.post('/api/resources/:id/copy', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    const copy = Object.assign(clone(r), req.body, { rid: nextId(req.appt) });
    delete copy.booking_link;
    req.appt.resources.push(copy);
    res.status(201).json(copy);
  });
  api.get('/api/resources/:id/hours', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    res.json({ hours: req.appt.hours[String(r.rid)] || [],
      exceptions: req.appt.exceptions.filter((e) => Number(e.resource_id) === Number(r.rid)).map(exceptionForSheet) });
  });
  api.put('/api/resources/:id/hours', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    const hours = (req.body || {}).hours;
    if (!Array.isArray(hours)) return fail(res, 400, 'hours must be a list', 'bad_hours');
    req.appt.hours[String(r.rid)] = hours;
    res.json({ ok: true, hours });
  });
  for (const [list, sub, single] of [['refs', 'refs', 'resource-refs'], ['feeds', 'feeds', 'resource-feeds']]) {
    api.get(`/api/resources/:id/${sub}`, (req, res) => {
      const r = schedule(req, res);
      if (!r) return;
      res.json(req.appt[list].filter((x) => Number(x.resource_id) === Number(r.rid)));
    });
    api.post(`/api/resources/:id/${sub}`, (req, res) => {
      const r = schedule(req, res);
      if (!r) return;
      const item = Object.assign({}, req.body, { rid: nextId(req.appt), resource_id: r.rid });
      req.appt[list].push(item);
      res.status(201).json(list === 'feeds' ? feedReply(req.appt, item) : item);
    });
    collection(list, `/api/${single}`, { create: false });
  }
  api.post('/api/resource-feeds/:id/refresh', (req, res) => {
    const feed = byRid(req.appt.feeds, req.params.id);
    if (!feed) return fail(res, 404, 'Feed not found', 'not_found');
    feed.refreshed = (feed.refreshed || 0) + 1;
    res.json({ ok: true, events: req.appt.feedEvents.filter((e) => Number(e.feed_id) === Number(feed.rid)).length });
  });
  api.get('/api/resources/:id/booking-link', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    res.json(r.booking_link || {});
  });
  api.post('/api/resources/:id/booking-link', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    const old = r.booking_link;
    if (!old || (req.body || {}).rotate === true) {
      const code = `b${r.rid}-${nextId(req.appt)}`;
      r.booking_link = Object.assign({ enabled: true, has_windows: false, noun: 'appointment', horizon_days: 7 },
        old || {}, { code, display: code.toUpperCase(), url: `https://${req.hostname}/book/${code}` });
    }
    res.json(r.booking_link);
  });
  api.put('/api/resources/:id/booking-link', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    if (!r.booking_link) return fail(res, 404, 'No booking link', 'not_found');
    if (has(req.body, 'horizon_days') && horizonDays(req.body.horizon_days) === null) {
      return fail(res, 400, 'Days ahead must be a whole number from 1 to 31', 'invalid_horizon');
    }
    res.json(Object.assign(r.booking_link, req.body));
  });
  api.post('/api/resources/:id/booking-link/send', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    const body = req.body || {};
    if (!r.booking_link) return fail(res, 404, 'No booking link', 'not_found');
    if (!String(body.phone || '').trim()) return fail(res, 400, 'A phone number is needed', 'bad_phone');
    (r.sent_links = r.sent_links || []).push({ phone: body.phone, name: body.name });
    res.json({ ok: true });
  });
  // Every calendar of the account, marked "member" when the schedule is on it; "kind" OWNED for
  // the signed-in user's own calendars, else SHARED; "can_toggle" as stored, else its "can_add"
  // (true when absent).
  api.get('/api/resources/:id/calendars', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    const me = req.appt.auth ? Number(req.appt.auth.user_rid) : undefined;
    res.json(req.appt.calendars.map((c) => Object.assign(clone(c), {
      kind: me !== undefined && Number(c.owner_user_rid) === me ? 'OWNED' : 'SHARED',
      member: calendarMembers(req.appt, c).has(Number(r.rid)),
      can_toggle: has(c, 'can_toggle') ? c.can_toggle : c.can_add !== false,
    })));
  });
  api.post('/api/resources/:id/exceptions', (req, res) => {
    const r = schedule(req, res);
    if (!r) return;
    const e = writeException({}, Object.assign({}, req.body, { exception_rid: nextId(req.appt), resource_id: r.rid }));
    req.appt.exceptions.push(e);
    res.status(201).json(e);
  });
  const exceptionOf = (req) => req.appt.exceptions.find((e) => Number(e.exception_rid) === Number(req.params.id));
  api.put('/api/exceptions/:id', (req, res) => {
    const e = exceptionOf(req);
    if (!e) return fail(res, 404, 'Exception not found', 'not_found');
    res.json(writeException(e, req.body || {}));
  });
  api.delete('/api/exceptions/:id', (req, res) => {
    const e = exceptionOf(req);
    if (!e) return fail(res, 404, 'Exception not found', 'not_found');
    req.appt.exceptions.splice(req.appt.exceptions.indexOf(e), 1);
    res.json({ ok: true });
  });

  // ---- calendars, membership, column order, viewers ----
  api.get('/api/calendars', (req, res) => res.json(clone(req.appt.calendars)));
  collection('calendars', '/api/calendars');
  function calendar(req, res) {
    const c = byRid(req.appt.calendars, req.params.id);
    if (!c) fail(res, 404, 'Calendar not found', 'calendar_not_found');
    return c;
  }
  api.post('/api/calendars/:id/resources', (req, res) => {
    const c = calendar(req, res);
    if (!c) return;
    const rid = Number((req.body || {}).resource_id);
    c.resource_ids = [...calendarMembers(req.appt, c)];
    if (!c.resource_ids.includes(rid)) c.resource_ids.push(rid);
    res.json(c);
  });
  api.delete('/api/calendars/:id/resources/:rid', (req, res) => {
    const c = calendar(req, res);
    if (!c) return;
    c.resource_ids = [...calendarMembers(req.appt, c)].filter((x) => x !== Number(req.params.rid));
    res.json(c);
  });
  api.put('/api/calendars/:id/resources', (req, res) => {
    const c = calendar(req, res);
    if (!c) return;
    const ids = (req.body || {}).resource_ids;
    if (!Array.isArray(ids)) return fail(res, 400, 'resource_ids must be a list', 'bad_resource_ids');
    c.resource_ids = ids.map(Number);
    res.json(c);
  });
  api.put('/api/column-order', (req, res) => {
    const body = req.body || {};
    if (!Array.isArray(body.resource_order)) return fail(res, 400, 'resource_order must be a list', 'bad_order');
    req.appt.column_orders[String(Number(body.calendar_id) || 0)] = body.resource_order.map(Number);
    res.json({ ok: true, column_orders: req.appt.column_orders });
  });
  for (const kind of ['calendars', 'resources']) {
    const list = (req) => {
      const key = `${kind}/${Number(req.params.id)}`;
      if (!Array.isArray(req.appt.viewers[key])) req.appt.viewers[key] = [];
      return req.appt.viewers[key];
    };
    const users = (req) => list(req).map((rid) => byRid(req.appt.accountUsers, rid) || { rid });
    api.get(`/api/${kind}/:id/users`, (req, res) => res.json(users(req)));
    api.post(`/api/${kind}/:id/users`, (req, res) => {
      const rid = Number((req.body || {}).user_rid);
      if (!rid) return fail(res, 400, 'user_rid is needed', 'bad_user');
      if (!list(req).includes(rid)) list(req).push(rid);
      res.json(users(req));
    });
    api.delete(`/api/${kind}/:id/users/:rid`, (req, res) => {
      const l = list(req);
      const i = l.indexOf(Number(req.params.rid));
      if (i < 0) return fail(res, 404, 'Not a viewer', 'not_found');
      l.splice(i, 1);
      res.json(users(req));
    });
  }

  // ---- appointment types, to-dos, import, directory lists ----
  collection('appt_types', '/api/appt-types',
    { inUse: (st, t) => st.appointments.some((a) => Number(a.appt_type_id) === Number(t.rid)) });
  api.get('/api/tasks/summary', (req, res) => res.json(tasksSummary(req.appt)));
  api.get('/api/tasks', (req, res) => {
    const done = req.query.view === 'done';
    res.json({ tasks: req.appt.tasks.filter((t) => (t.status === 'DONE') === done) });
  });
  // ---- to-dos panel: completing a to-do together with its sub-tasks ----
  // "complete_children" in an update is an instruction, not a field: true also marks the to-do's
  // open sub-tasks done. Runs before the to-dos' own update, which then stores the rest.
  api.put('/api/tasks/:id', (req, res, next) => {
    const body = req.body || {};
    if (has(body, 'complete_children') && byRid(req.appt.tasks, req.params.id)) {
      if (body.complete_children === true) {
        for (const t of req.appt.tasks) {
          if (Number(t.parent_id) === Number(req.params.id) && t.status !== 'DONE') t.status = 'DONE';
        }
      }
      delete body.complete_children;
    }
    next();
  });
  // ---- end of the to-dos panel's block ----
  collection('tasks', '/api/tasks', { defaults: { status: 'OPEN' } });
  api.post('/api/import/ics', (req, res) => importIcs(req, res));
  api.get('/api/account-users', (req, res) => res.json(clone(req.appt.accountUsers)));
  api.get('/api/organizations', (req, res) => res.json(clone(req.appt.organizations)));
  api.get('/api/phone-schedules', (req, res) => res.json(clone(req.appt.phoneSchedules)));
  api.get('/api/feed-events/:id', (req, res) => {
    const e = byRid(req.appt.feedEvents, req.params.id);
    if (!e) return fail(res, 404, 'Event not found', 'not_found');
    res.json(e);
  });
  api.get('/api/notes/:number', (req, res) => {
    const notes = req.appt.notes;
    res.json(has(notes, req.params.number) ? notes[req.params.number] : []);
  });
  api.post('/api/contacts/search/mobile/like', (req, res) => {
    const digits = String((req.body || {}).mobile_phone || '').replace(/\D/g, '');
    res.json(digits ? req.appt.contacts.filter((c) => String(c.mobile_phone || '').replace(/\D/g, '').includes(digits))
      : []);
  });
  api.post('/api/contacts/search/nameandorg', (req, res) => {
    const text = String((req.body || {}).searchString || '').trim().toLowerCase();
    res.json(text ? req.appt.contacts.filter((c) => [c.firstname, c.lastname, c.organization]
      .some((s) => String(s || '').toLowerCase().includes(text))) : []);
  });
  // ---- moves, resizes and series extension (the appointments screen's direct changes) ----
  // A PUT of an appointment may carry "start_at", or "start_date" and "start_time" (local to the
  // appointment's zone), "resource_id", "duration_minutes" and "override". The new start must lie
  // inside the target schedule's weekly hours (when it has any) unless "override" is true and the
  // schedule's "can_override_hours" allows it: else 409 {"error", "code": "OUTSIDE_HOURS",
  // "can_override"}. The end follows the start with the old length, or "duration_minutes".
  function utcFromLocal(date, hhmm, zone) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(date || ''));
    const minutes = minutesOf(hhmm);
    if (!m || minutes < 0) return null;
    const wall = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Math.floor(minutes / 60), minutes % 60);
    const offsetAt = (t) => {
      const text = localText(new Date(t).toISOString(), zone);
      if (!text) return 0;
      const [d, hm] = text.split(' ');
      const [y, mo, da] = d.split('-').map(Number);
      return Date.UTC(y, mo - 1, da, Number(hm.slice(0, 2)), Number(hm.slice(3, 5))) - t;
    };
    let t = wall - offsetAt(wall);
    t = wall - offsetAt(t);
    return new Date(t).toISOString().replace('.000Z', 'Z');
  }
  function applyMove(req, res, a) {
    const body = req.body || {};
    const st = req.appt;
    const oldStart = new Date(a.start_at).getTime();
    const oldLength = a.end_at ? new Date(a.end_at).getTime() - oldStart : 30 * 60000;
    let start = has(body, 'start_at') ? String(body.start_at) : null;
    if (!start && has(body, 'start_date') && has(body, 'start_time')) {
      start = utcFromLocal(body.start_date, body.start_time, a.timezone || 'America/New_York');
      if (!start) {
        fail(res, 400, 'start_date and start_time are not a time', 'bad_start');
        return false;
      }
    }
    if (start || has(body, 'resource_id')) {
      const rid = has(body, 'resource_id') ? Number(body.resource_id) : Number(a.resource_id);
      const schedule = byRid(st.resources, rid);
      const hours = st.hours[String(rid)];
      if (start && Array.isArray(hours) && hours.length) {
        const zone = (schedule && schedule.timezone) || a.timezone || 'America/New_York';
        const local = localText(start, zone) || '';
        const weekday = new Date(`${local.slice(0, 10)}T00:00:00Z`).getUTCDay();
        const minute = minutesOf(local.slice(11));
        const open = hours.some((h) => Number(h.day_of_week) === weekday && minute >= minutesOf(h.start_time)
          && minute < minutesOf(h.end_time));
        const canOverride = !!(schedule && schedule.can_override_hours === true);
        if (!open && !(body.override === true && canOverride)) {
          res.status(409).json({ error: `${(schedule && schedule.name) || 'This schedule'} is closed then`,
            code: 'OUTSIDE_HOURS', can_override: canOverride });
          return false;
        }
      }
      if (schedule) a.resource_name = schedule.name;
    }
    if (start) {
      a.start_at = start;
      a.end_at = new Date(new Date(start).getTime() + oldLength).toISOString().replace('.000Z', 'Z');
      delete a.start_local;
      delete a.end_local;
    }
    if (has(body, 'duration_minutes')) {
      a.end_at = new Date(new Date(a.start_at).getTime() + Number(body.duration_minutes) * 60000).toISOString()
        .replace('.000Z', 'Z');
      delete a.end_local;
    }
    for (const k of ['start_date', 'start_time', 'override']) delete body[k];
    return true;
  }
  // Weekly repeats after the series' last appointment up to "until": a date whose slot another
  // appointment of the schedule holds is a conflict, every other one is booked.
  function extendSeries(st, seriesId, until) {
    const members = st.appointments.filter((a) => Number(a.series_id) === seriesId)
      .sort((x, y) => String(x.start_at).localeCompare(String(y.start_at)));
    const out = { booked: 0, conflicts: [] };
    const last = members[members.length - 1];
    if (!last) return out;
    const length = new Date(last.end_at).getTime() - new Date(last.start_at).getTime();
    for (let t = new Date(last.start_at).getTime() + 7 * 86400000; ; t += 7 * 86400000) {
      const start = new Date(t).toISOString().replace('.000Z', 'Z');
      const date = (localText(start, last.timezone) || '').slice(0, 10);
      if (!date || date > until) break;
      const busy = st.appointments.some((a) => Number(a.resource_id) === Number(last.resource_id)
        && new Date(a.start_at).getTime() < t + length && new Date(a.end_at).getTime() > t);
      if (busy) {
        out.conflicts.push(date);
        continue;
      }
      const copy = Object.assign(clone(last), { rid: nextId(st), start_at: start,
        end_at: new Date(t + length).toISOString().replace('.000Z', 'Z') });
      delete copy.start_local;
      delete copy.end_local;
      st.appointments.push(copy);
      out.booked += 1;
    }
    return out;
  }

  // ---- the edit sheet's bookings: series preview and booking, custom times, conflicts ----
  // A create body with "repeat" {freq: WEEKLY|BIWEEKLY|MONTHLY, until} covers every date from the
  // start's local date to until; a date is full when the schedule already has an appointment
  // starting at the same local time. With "preview": true the answer is {ok_count, occurrences:
  // [{date, status: "ok"|"full"}]} and nothing is booked; without it the open dates are booked as
  // one series. A start ("start_at", or "start_date" + "start_time" in the schedule's zone) that
  // the schedule already holds is refused with SLOT_UNAVAILABLE (create, unless "override") or
  // AT_CAPACITY (a move of an existing appointment).
  function scheduleZone(st, resourceId) {
    const schedule = byRid(st.resources, resourceId);
    return (schedule && schedule.timezone) || (st.auth && st.auth.timezone) || 'America/New_York';
  }
  // The UTC instant of a local "yyyy-MM-dd" and "HH:mm" in a zone.
  function utcOfLocal(date, time, zone) {
    const target = `${date} ${time}`;
    let guess = Date.parse(`${date}T${time}:00Z`);
    for (let i = 0; i < 3; i += 1) {
      const shown = localText(new Date(guess).toISOString(), zone);
      if (!shown) return null;
      const diff = Date.parse(`${target.replace(' ', 'T')}:00Z`) - Date.parse(`${shown.replace(' ', 'T')}:00Z`);
      if (diff === 0) break;
      guess += diff;
    }
    return new Date(guess).toISOString();
  }
  function startOf(st, body) {
    if (body.start_at) return String(body.start_at);
    if (body.start_date && body.start_time) {
      return utcOfLocal(String(body.start_date), String(body.start_time).slice(0, 5),
        scheduleZone(st, body.resource_id));
    }
    return null;
  }
  function takenAt(st, resourceId, startAt, exceptRid) {
    const at = Date.parse(startAt);
    return st.appointments.some((x) => Number(x.rid) !== Number(exceptRid) && Number(x.resource_id) === Number(resourceId)
      && x.status !== 'CANCELED' && Date.parse(x.start_at) === at);
  }
  function seriesDates(first, freq, until) {
    const out = [];
    const d = new Date(`${first}T00:00:00Z`);
    const day = d.getUTCDate();
    for (let i = 0; i < 400; i += 1) {
      const text = d.toISOString().slice(0, 10);
      if (text > until) break;
      out.push(text);
      if (freq === 'MONTHLY') {
        d.setUTCDate(1);
        d.setUTCMonth(d.getUTCMonth() + 1);
        d.setUTCDate(Math.min(day, new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 0)).getUTCDate()));
      } else {
        d.setUTCDate(d.getUTCDate() + (freq === 'BIWEEKLY' ? 14 : 7));
      }
    }
    return out;
  }
  function editSheetBooking(req, res) {
    const st = req.appt;
    const body = req.body || {};
    const start = startOf(st, body);
    if (!body.repeat) {
      if (start && !body.override && takenAt(st, body.resource_id, start)) {
        fail(res, 409, 'That slot is no longer available', 'SLOT_UNAVAILABLE');
        return true;
      }
      if (start && !body.start_at) req.body = Object.assign({}, body, { start_at: start });
      return false;
    }
    const zone = scheduleZone(st, body.resource_id);
    const local = start ? localText(start, zone) : null;
    if (!local) {
      fail(res, 400, 'A series needs a start', 'bad_request');
      return true;
    }
    const [firstDate, time] = local.split(' ');
    const occurrences = seriesDates(firstDate, String(body.repeat.freq || 'WEEKLY'), String(body.repeat.until || ''))
      .map((date) => {
        const at = utcOfLocal(date, time, zone);
        return { date, at, status: at && !takenAt(st, body.resource_id, at) ? 'ok' : 'full' };
      });
    const open = occurrences.filter((o) => o.status === 'ok');
    if (body.preview === true) {
      res.json({ ok_count: open.length, occurrences: occurrences.map(({ date, status }) => ({ date, status })) });
      return true;
    }
    const seriesId = nextId(st);
    const made = open.map((o) => {
      const fields = Object.assign({}, body);
      delete fields.repeat;
      delete fields.start_date;
      delete fields.start_time;
      const a = Object.assign(fields, { rid: nextId(st), start_at: o.at, timezone: zone, series_id: seriesId,
        status: body.status || 'BOOKED', series: { freq: body.repeat.freq, until_date: body.repeat.until } });
      st.appointments.push(a);
      return a;
    });
    reply(req, res, Object.assign(made.length ? appointmentView(made[0]) : {}, { series_id: seriesId,
      created: made.length }), 201);
    return true;
  }
  function editSheetMoveConflict(req, res, a) {
    const st = req.appt;
    const body = req.body || {};
    const start = startOf(st, body);
    if (!start) return false;
    const resourceId = has(body, 'resource_id') ? body.resource_id : a.resource_id;
    if (!body.override && takenAt(st, resourceId, start, a.rid)) {
      fail(res, 409, 'Not enough room at that time', 'AT_CAPACITY');
      return true;
    }
    return false;
  }

  // ---- the schedule sheet's external calendars ----
  // A new feed's reply carries its first sync ("refreshed": {error, events}), as the service runs
  // one at once; the stand-in fetches nothing, so the events are the seeded feedEvents of the feed.
  function feedReply(st, feed) {
    const events = st.feedEvents.filter((e) => Number(e.feed_id) === Number(feed.rid)).length;
    return Object.assign({ refreshed: { error: '', events } }, feed);
  }
  // ---- end of the schedule sheet's block ----

  api.use('/api', (req, res) => fail(res, 404, 'No such path', 'not_found'));

  // ---- test controls ----
  const c = ctx.control;
  c.post('/appointments/seed', (req, res) => {
    const { account, store = {}, replace = false } = req.body || {};
    if (account === undefined) return res.status(400).json({ error: 'account is needed' });
    if (replace) area(ctx).accounts[String(account)] = {};
    Object.assign(storeOf(ctx, account), clone(store));
    res.json({ ok: true });
  });
  c.get('/appointments/store', (req, res) => res.json(storeOf(ctx, req.query.account)));
  c.post('/appointments/override', (req, res) => {
    const o = Object.assign({}, req.body || {});
    if (!o.path) return res.status(400).json({ error: 'path is needed' });
    if (o.hold !== undefined) ctx.armGate(o.hold);
    overrides.push(o);
    res.json({ ok: true });
  });
  c.delete('/appointments/override', (req, res) => { overrides.length = 0; res.json({ ok: true }); });
  // Pushes "appt_changed" with any payload (absent: none) to the sockets in one account's room.
  c.post('/appointments/push', (req, res) => {
    const { account, payload } = req.body || {};
    if (account === undefined) return res.status(400).json({ error: 'account is needed' });
    const sockets = roomSockets(account);
    for (const s of sockets) {
      if (payload === undefined) s.emit('appt_changed');
      else s.emit('appt_changed', payload);
    }
    res.json({ ok: true, sockets: sockets.length });
  });
  // Delays every "appt_changed" that a change pushes after its answer by `ms` (0: at once), or
  // sends none with "off": true. The pushes still waiting under the earlier setting are dropped:
  // a late push of an earlier test (or of before "off") never reaches the screen of a later one,
  // whose set-up sets this again.
  c.post('/appointments/push-delay', (req, res) => {
    const dropped = waitingPushes.size;
    for (const timer of waitingPushes) clearTimeout(timer);
    waitingPushes.clear();
    pushDelayMs = Math.max(0, Number((req.body || {}).ms) || 0);
    pushesOff = (req.body || {}).off === true;
    res.json({ ok: true, ms: pushDelayMs, off: pushesOff, dropped });
  });
  c.get('/appointments/room', (req, res) => res.json({ count: roomSockets(req.query.account).length }));
};

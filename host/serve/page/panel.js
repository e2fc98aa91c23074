// The panel page: the panel's picture, its flight's timeline and its shared
// variables, kept in step with the server through /api/panel. One request
// in flight at a time; a change made meanwhile is sent when it returns.
'use strict';

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch('/api/panel' + path, init);
  const answer = await res.json();
  if (!res.ok) throw new Error(answer.error || 'HTTP ' + res.status);
  return answer;
}

const $ = (id) => document.getElementById(id);
const img = $('panel-img');
const svg = document.querySelector('#panel-pic svg');
const timeline = $('timeline');
const controls = new Map();  // id -> {range, field}
let state = null;
let busy = false;
let pending = null;          // {kind: 'time'|'values', body}
let playing = null;          // {start: performance.now(), from: seconds}

// What the page shows now, read by the browser test.
window.panelPage = { shown: () => state };

function fmt(v) { return typeof v === 'number' ? String(Math.round(v * 1000) / 1000) : String(v); }

function show(s) {
  state = s;
  // After a fault the panel has no new picture: the last one stays, greyed,
  // with the gauge that failed outlined, and the rows of the gauges that
  // were not refreshed through are marked as not current.
  $('fault').hidden = !s.fault;
  $('fault').textContent = s.fault
    ? s.fault.message + ' (the picture and the gauges marked below are from before it, not current)'
    : '';
  $('panel-pic').classList.toggle('stale', Boolean(s.fault));
  $('panel-pic').dataset.stale = s.fault ? 'yes' : 'no';
  markFault(s);
  if (!s.fault) img.src = '/api/panel/picture.png?v=' + s.refreshes;
  if (s.time !== null) {
    if (!playing && document.activeElement !== timeline) timeline.value = s.time;
    $('time').textContent = fmt(s.time) + ' s of ' + fmt(s.flight.end);
  }
  const body = $('frame').tBodies[0];
  body.replaceChildren();
  s.frame.forEach((g, i) => {
    const row = body.insertRow();
    row.dataset.gauge = i;
    row.dataset.current = g.current ? 'yes' : 'no';
    row.classList.toggle('stale', !g.current);
    row.title = g.current ? '' : 'not current: not refreshed since the fault';
    row.insertCell().textContent = `${g.module} at [${g.at.join(', ')}]`;
    const texts = row.insertCell();
    texts.className = 'texts';
    texts.textContent = g.texts.map((t) => JSON.stringify(t)).join(' ');
    row.insertCell().textContent = g.states.join(' ');
    row.insertCell().textContent = g.positions.map((p) => '(' + p.map(fmt).join(', ') + ')').join(' ');
  });
  for (const c of s.controls) {
    const control = controls.get(c.id);
    if (control && document.activeElement !== control.range && document.activeElement !== control.field) {
      control.range.value = c.value;
      control.field.value = c.value;
    }
  }
}

async function send() {
  if (busy || !pending) return;
  const job = pending;
  pending = null;
  busy = true;
  try {
    show(await (job.kind === 'time' ? api('POST', '/time', job.body) : api('POST', '/variables', job.body)));
  } catch (e) {
    $('fault').hidden = false;
    $('fault').textContent = e.message;
  }
  busy = false;
  send();
}

function seek(t) {
  pending = { kind: 'time', body: { time: Number(t) } };
  send();
}

function setVariable(id, value) {
  const values = pending && pending.kind === 'values' ? pending.body.values : {};
  values[String(id)] = Number(value);
  pending = { kind: 'values', body: { values } };
  send();
}

function buildControls(s) {
  const box = $('panel-vars');
  for (const c of s.controls) {
    const row = document.createElement('div');
    row.className = 'var';
    row.innerHTML = '<label><span class="var-id"></span> <span class="var-desc"></span></label>' +
      '<div class="var-controls"><input type="range" step="any"><input type="number" step="any"></div>';
    row.querySelector('.var-id').textContent = (c.name ? c.name + ' ' : '') + c.id;
    row.querySelector('.var-desc').textContent = (c.gauges.join(', ') || 'no gauge reads it') + (c.stepped ? ' (stepped)' : '');
    const range = row.querySelector('input[type=range]');
    const field = row.querySelector('input[type=number]');
    range.min = c.min;
    range.max = c.max;
    range.value = c.value;
    field.value = c.value;
    range.dataset.variable = c.id;
    range.addEventListener('input', () => { field.value = range.value; setVariable(c.id, range.value); });
    field.addEventListener('change', () => { range.value = field.value; setVariable(c.id, field.value); });
    controls.set(c.id, { range, field });
    box.appendChild(row);
  }
}

function drawZones(s) {
  svg.setAttribute('viewBox', '0 0 ' + s.size[0] + ' ' + s.size[1]);
  svg.replaceChildren();
  for (const z of s.zones) {
    const r = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
    for (const k of ['x', 'y', 'width', 'height']) r.setAttribute(k, z[k]);
    svg.appendChild(r);
  }
  const fault = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
  fault.id = 'fault-gauge';
  svg.appendChild(fault);
}

// Outlines the gauge whose refresh failed, over the picture.
function markFault(s) {
  const r = document.getElementById('fault-gauge');
  if (!r) return;
  const g = s.fault_gauge === null ? null : s.gauges[s.fault_gauge];
  r.setAttribute('visibility', g ? 'visible' : 'hidden');
  if (!g) return;
  r.setAttribute('x', g.at[0]);
  r.setAttribute('y', g.at[1]);
  r.setAttribute('width', g.size[0]);
  r.setAttribute('height', g.size[1]);
}

function tick(now) {
  if (!playing) return;
  let t = playing.from + (now - playing.start) / 1000;
  if (t >= state.flight.end) {
    t = state.flight.end;
    stop();
  }
  timeline.value = t;
  if (!busy) seek(t);
  if (playing) requestAnimationFrame(tick);
}

function stop() {
  playing = null;
  $('play').textContent = 'play';
}

$('play').addEventListener('click', () => {
  if (playing) return stop();
  let from = Number(timeline.value);
  if (from >= state.flight.end) from = state.flight.start;
  playing = { start: performance.now(), from };
  $('play').textContent = 'pause';
  requestAnimationFrame(tick);
});
timeline.addEventListener('input', () => { stop(); seek(timeline.value); });

img.addEventListener('click', async (e) => {
  const x = Math.floor(e.offsetX * state.size[0] / img.clientWidth);
  const y = Math.floor(e.offsetY * state.size[1] / img.clientHeight);
  try {
    const a = await api('POST', '/click', { x, y });
    $('panel-event').textContent = a.gauge === null ? `(${x}, ${y}): no gauge there`
      : `(${x}, ${y}): ${a.place}, its pixel (${a.gauge_point.join(', ')}): ` +
        (a.event === null ? 'no zone' : 'event 0x' + (a.event >>> 0).toString(16).toUpperCase());
  } catch (err) {
    $('panel-event').textContent = err.message;
  }
});

// A live feed (serve --live): the page follows the server's event stream,
// a "state" event for each refresh the feed's lines make and a "feed"
// event with the feed's status in between; no polling.
function showFeed(f) {
  if (!f) return;
  $('feed').hidden = false;
  $('feed-source').textContent = f.source;
  $('feed-sender').textContent = f.sender || 'nobody yet';
  $('feed-rate').textContent = f.per_second + ' lines/s, ' + f.lines + ' lines';
  $('feed-age').textContent = f.age === null ? 'no line yet' : 'last ' + f.age.toFixed(1) + ' s ago';
  const reasons = Object.entries(f.refused).filter(([k, n]) => k !== 'total' && n > 0).map(([k, n]) => k + ' ' + n);
  $('feed-refused').textContent = f.refused.total + ' refused' + (reasons.length ? ' (' + reasons.join(', ') + ')' : '') +
    (f.last_refused ? ', the last: ' + f.last_refused.detail : '') + (f.dropped ? ', ' + f.dropped + ' dropped for newer' : '');
  $('feed-recording').textContent = f.recording ? 'recording ' + f.recording.file + ': ' + f.recording.rows + ' rows' : '';
  $('feed-silent').hidden = !f.silent;
  $('feed-silent').textContent = !f.silent ? '' : f.silent_since === null ? 'silent: no line has come'
    : 'silent since ' + new Date(f.silent_since * 1000).toLocaleTimeString() + '; the panel keeps its last values';
}

function follow() {
  const events = new EventSource('/api/panel/events');
  events.addEventListener('state', (e) => {
    const s = JSON.parse(e.data);
    if (!busy) show(s);
    showFeed(s.live);
  });
  events.addEventListener('feed', (e) => showFeed(JSON.parse(e.data)));
}

(async () => {
  const s = await api('GET', '');
  // The workbench's page, when it has gauges of its own to show.
  const listed = await (await fetch('/api/gauges')).json();
  $('gauges-link').hidden = !(listed.gauges && listed.gauges.length);
  $('panel-name').textContent = s.name;
  if (s.flight) {
    $('timeline-row').hidden = false;
    timeline.min = s.flight.start;
    timeline.max = s.flight.end;
  }
  buildControls(s);
  drawZones(s);
  show(s);
  if (s.live) {
    showFeed(s.live);
    follow();
  }
})();

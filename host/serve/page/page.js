// The workbench page: one card per gauge, kept in step with the server
// through the JSON API under /api/. No library; nothing is fetched from
// anywhere but this server.
'use strict';

const hex = (n) => '0x' + (n >>> 0).toString(16).toUpperCase().padStart(8, '0');
const show = (v) => (typeof v === 'string' ? v : String(v));

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch('/api/' + path, init);
  const answer = await res.json();
  if (!res.ok) throw new Error(answer.error || 'HTTP ' + res.status);
  return answer;
}

// Every picture's time from a control change to its new picture on screen,
// in milliseconds, newest last (read by the browser test).
const latencies = [];
window.workbench = { latencies };

class Card {
  // previous: the card this one replaces, if any; its place on the page and
  // its chosen zoom are kept.
  constructor(state, previous) {
    this.ref = String(state.index);
    const node = document.getElementById('card').content.firstElementChild.cloneNode(true);
    if (previous) {
      this.node = previous.node;
      this.node.replaceChildren(...node.childNodes);
    } else {
      this.node = node;
    }
    this.node.dataset.gauge = state.gauge;
    this.q = (sel) => this.node.querySelector(sel);
    this.q('.name').textContent = state.gauge;
    this.q('.file').textContent = state.file;
    this.q('.shows').textContent = state.shows;
    this.img = this.q('.pic img');
    this.svg = this.q('.zones');
    this.controls = new Map();
    this.pending = null;     // values not yet sent
    this.changedAt = null;   // when the oldest of them was set
    this.busy = false;
    this.playing = null;
    this.generation = 0;     // of the newest state applied
    this.chosenZoom = previous ? previous.chosenZoom : null;  // null: the gauge's default zoom
    this.img.addEventListener('mousemove', (e) => this.hover(e));
    this.img.addEventListener('mouseleave', () => this.hover(null));
    this.img.addEventListener('click', (e) => this.click(e));
    this.q('.reload').addEventListener('click', () => this.reload());
    this.q('.reset').addEventListener('click', () => this.reset());
    this.q('.zoom').addEventListener('change', (e) => this.setZoom(Number(e.target.value)));
    this.q('.play-button').addEventListener('click', () => this.togglePlay());
    this.buildControls(state);
    this.apply(state);
    this.loadPicture(state, null);
  }

  buildControls(state) {
    const vars = this.q('.vars');
    const select = this.q('.play select');
    for (const v of state.controls) {
      const row = document.getElementById('var').content.firstElementChild.cloneNode(true);
      row.querySelector('.var-id').textContent = v.id;
      row.querySelector('.var-desc').textContent = v.description || v.where.join(', ');
      const range = row.querySelector('input[type=range]');
      const field = row.querySelector('input[type=number]');
      range.min = v.min;
      range.max = v.max;
      range.step = (v.max - v.min) / 1000;
      range.dataset.var = field.dataset.var = v.id;
      range.addEventListener('input', () => {
        field.value = range.value;
        this.set(v.id, Number(range.value));
      });
      field.addEventListener('change', () => {
        if (field.value.trim() === '' || !Number.isFinite(Number(field.value))) return;
        range.value = field.value;
        this.set(v.id, Number(field.value));
      });
      for (const b of row.querySelectorAll('button'))
        b.addEventListener('click', () => this.set(v.id, b.dataset.value));
      vars.appendChild(row);
      this.controls.set(v.id, { range, field, info: v });
      const option = document.createElement('option');
      option.value = v.id;
      option.textContent = v.id + (v.description ? ' — ' + v.description : '');
      select.appendChild(option);
    }
    if (state.controls.length) {
      this.q('.play').hidden = false;
      if (state.sweep !== null) select.value = state.sweep;
    }
  }

  // Queues a value; one request is in flight at a time and the newest
  // values win, so a dragged slider never builds a backlog.
  set(id, value) {
    this.pending = Object.assign(this.pending || {}, { [id]: value });
    if (this.changedAt === null) this.changedAt = performance.now();
    this.pump();
  }

  async pump() {
    if (this.busy || !this.pending) return;
    this.busy = true;
    const values = this.pending, since = this.changedAt;
    this.pending = null;
    this.changedAt = null;
    try {
      const state = await api('POST', `gauges/${this.ref}/variables`, { values });
      this.apply(state);
      await this.loadPicture(state, since);
    } catch (e) {
      this.q('.event').textContent = e.message;
    }
    this.busy = false;
    this.pump();
  }

  // The zoom pictures are drawn at: the one chosen, within what the gauge
  // allows now, else the gauge's default.
  zoomOf(state) {
    return this.chosenZoom ? Math.min(this.chosenZoom, state.max_zoom) : state.zoom;
  }

  async loadPicture(state, since) {
    if (state.fault || !state.size) return;
    const zoom = this.zoomOf(state);
    const res = await fetch(`/api/gauges/${this.ref}/picture.png?zoom=${zoom}&r=${state.refreshes}`);
    if (!res.ok) return;
    const url = URL.createObjectURL(await res.blob());
    const next = new Image();
    next.src = url;
    await next.decode();
    const old = this.img.src;
    this.img.src = url;
    this.img.width = state.size[0] * zoom;
    this.img.height = state.size[1] * zoom;
    this.shownZoom = zoom;
    const link = this.q('.download');
    link.href = url;
    link.download = `${state.gauge}-${state.refreshes}-x${zoom}.png`;
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
    this.node.dataset.size = JSON.stringify(state.size);
    this.node.dataset.picture = state.refreshes;
    this.node.dataset.pictureAt = Date.now();  // wall-clock ms, for timing a rebuild
    if (since !== null) {
      const ms = performance.now() - since;
      latencies.push(ms);
      this.latency = ms;
    }
  }

  apply(state) {
    this.state = state;
    this.generation = Math.max(this.generation, state.generation || 0);
    this.showBuild(state.build);
    this.zoomChoices(state);
    const fault = this.q('.fault');
    fault.hidden = !state.fault;
    this.q('.fault-text').textContent = state.fault ? state.fault.message : '';
    // After a fault the picture is the last one drawn and the values are
    // what the failed refresh left: shown as such, not as current.
    this.node.classList.toggle('stale', Boolean(state.fault));
    this.node.dataset.stale = state.fault ? 'yes' : 'no';
    for (const v of state.controls) {
      const c = this.controls.get(v.id);
      if (!c || document.activeElement === c.field) continue;
      c.field.value = typeof v.value === 'number' ? v.value : '';
      c.field.placeholder = typeof v.value === 'string' ? v.value : '';
      if (typeof v.value === 'number' && document.activeElement !== c.range) c.range.value = v.value;
    }
    this.readout(state);
    this.zones(state);
    const latency = this.latency === undefined ? '' : `, new picture ${this.latency.toFixed(1)} ms after the change`;
    this.q('.counts').textContent =
      `refresh ${state.refreshes}: ${state.instructions} guest instructions, ${state.trace.length} service calls${latency}`;
    const list = this.q('.services ol');
    list.replaceChildren(...state.trace.map((c) => {
      const li = document.createElement('li');
      li.textContent = `slot ${c.slot} ${c.name}(${c.args.map(hex).join(', ')}) → ${c.failed ? 'failed' : hex(c.result)}`;
      return li;
    }));
  }

  readout(state) {
    const rows = [];
    const group = (label, g) => `${label} ${show(g.number)} × ${show(g.scale)} = ${show(g.displacement)}`;
    // What each kind shows; a kind not listed here (a static image) has no
    // readout.
    const readouts = {
      string: (e) => `text "${e.text}", result ${show(e.result)}`,
      icon: (e) => `state ${e.state} of ${e.state_count}`,
      slider: (e) => [group('x', e.x), group('y', e.y)].join('; '),
      sprite: (e) => [group('x', e.x), group('y', e.y), group('turn', e.turn)].join('; '),
    };
    for (const e of state.elements) {
      const what = readouts[e.kind];
      if (what) rows.push([`[${e.index}] ${e.kind}`, what(e)]);
    }
    this.q('.readout').replaceChildren(...rows.map(([a, b]) => {
      const tr = document.createElement('tr');
      for (const text of [a, b]) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.appendChild(td);
      }
      return tr;
    }));
    this.node.querySelector('.readout').dataset.texts =
      state.elements.filter((e) => e.kind === 'string').map((e) => e.text).join('|');
  }

  zones(state) {
    if (!state.size) return;
    this.svg.setAttribute('viewBox', `0 0 ${state.size[0]} ${state.size[1]}`);
    const ns = 'http://www.w3.org/2000/svg';
    this.svg.replaceChildren(...state.zones.map((z) => {
      const g = document.createElementNS(ns, 'g');
      const r = document.createElementNS(ns, 'rect');
      for (const k of ['x', 'y', 'width', 'height']) r.setAttribute(k, z[k]);
      const t = document.createElementNS(ns, 'text');
      // Labels a steady 10 pixels high on screen, whatever the zoom.
      const unit = 1 / this.zoomOf(state);
      t.setAttribute('font-size', 10 * unit);
      t.setAttribute('x', z.x + 2 * unit);
      t.setAttribute('y', z.y + 11 * unit);
      t.textContent = hex(z.event);
      g.append(r, t);
      return g;
    }));
  }

  // The gauge pixel under a mouse event.
  pixel(e) {
    const zoom = this.shownZoom || this.zoomOf(this.state);
    return { x: Math.floor(e.offsetX / zoom), y: Math.floor(e.offsetY / zoom) };
  }

  zoneAt(p) {
    let found = null;  // the last zone in list order wins, as in the host
    for (const z of this.state.zones)
      if (p.x >= z.x && p.y >= z.y && p.x < z.x + z.width && p.y < z.y + z.height) found = z;
    return found;
  }

  hover(e) {
    const line = this.q('.hover');
    const rects = this.svg.querySelectorAll('rect');
    if (!e || !this.state) {
      line.textContent = '\u00a0';
      rects.forEach((r) => r.classList.remove('under'));
      return;
    }
    const p = this.pixel(e);
    const z = this.zoneAt(p);
    this.state.zones.forEach((zone, i) => rects[i].classList.toggle('under', zone === z));
    this.img.style.cursor = z ? 'pointer' : 'crosshair';
    line.textContent = z
      ? `(${p.x}, ${p.y}): zone event ${hex(z.event)} (${z.event}), cursor ${z.cursor}, help ${hex(z.help)} (${z.help})`
      : `(${p.x}, ${p.y}): no click zone`;
  }

  async click(e) {
    const p = this.pixel(e);
    try {
      const c = await api('POST', `gauges/${this.ref}/click`, p);
      const [x, y] = c.point;
      this.q('.event').textContent = !c.inside
        ? `click at (${x}, ${y}): outside the gauge`
        : c.zone
          ? `click at (${x}, ${y}): the host fires event ${hex(c.event)} (${c.event}); cursor ${c.zone.cursor}, help ${hex(c.help)}`
          : `click at (${x}, ${y}): no click zone; help ${hex(c.help)}`;
    } catch (err) {
      this.q('.event').textContent = err.message;
    }
  }

  async reload() {
    try {
      this.update(await api('POST', `gauges/${this.ref}/reload`, {}));
    } catch (err) {
      this.q('.event').textContent = err.message;
    }
  }

  async reset() {
    try {
      const state = await api('POST', `gauges/${this.ref}/reset`, {});
      this.apply(state);
      await this.loadPicture(state, null);
    } catch (err) {
      this.q('.event').textContent = err.message;
    }
  }

  // A state this card did not ask for (a rebuild, a reload, another page):
  // a module loaded again may read other variables and its gauge.json other
  // controls, so the card is built afresh, keeping its zoom.
  update(state) {
    if (state.loads !== this.state.loads) {
      if (this.playing) this.togglePlay();
      cards[state.index] = new Card(state, this);
      return;
    }
    this.apply(state);
    this.loadPicture(state, null);
  }

  zoomChoices(state) {
    const select = this.q('.zoom');
    const current = this.zoomOf(state);
    if (select.options.length !== state.max_zoom) {
      select.replaceChildren(...Array.from({ length: state.max_zoom }, (_, i) =>
        Object.assign(document.createElement('option'), { value: i + 1, textContent: `${i + 1}×` })));
    }
    select.value = current;
  }

  setZoom(zoom) {
    this.chosenZoom = zoom;
    this.zones(this.state);
    this.loadPicture(this.state, null);
  }

  // The live loop's last build of this gauge: under way, done, or failed
  // with the build's output.
  showBuild(build) {
    const box = this.q('.build');
    box.hidden = !build;
    this.node.dataset.build = build ? build.state : '';
    if (!build) return;
    box.classList.toggle('failed', build.state === 'failed');
    const took = build.seconds === null ? '' : ` in ${build.seconds.toFixed(1)} s`;
    this.q('.build-state').textContent = {
      building: `building: ${build.changed} changed…`,
      built: `rebuilt and reloaded${took} after ${build.changed} changed`,
      failed: `the build failed${took} after ${build.changed} changed; the module shown is the last one built`,
    }[build.state];
    const log = this.q('.build-log');
    log.hidden = build.state !== 'failed';
    log.textContent = build.log;
  }

  // Sweeps the chosen variable from its min to its max and back until
  // stopped, as fast as new pictures arrive.
  togglePlay() {
    const button = this.q('.play-button');
    if (this.playing) {
      cancelAnimationFrame(this.playing);
      this.playing = null;
      button.textContent = 'play';
      return;
    }
    button.textContent = 'stop';
    const id = Number(this.q('.play select').value);
    const c = this.controls.get(id);
    const start = performance.now(), period = 4000;
    const step = (now) => {
      const phase = ((now - start) % period) / period;
      const t = phase < 0.5 ? phase * 2 : 2 - phase * 2;
      const value = c.info.min + (c.info.max - c.info.min) * t;
      c.range.value = value;
      c.field.value = Number(value.toPrecision(6));
      this.set(id, value);
      this.playing = requestAnimationFrame(step);
    };
    this.playing = requestAnimationFrame(step);
  }
}

// The cards by gauge index.
const cards = [];

// Follows changes the page did not make (a rebuild under `serve --watch`, a
// reload from another page): polls the workbench's change counter and
// updates the cards whose state is newer than they show.
async function follow(seen) {
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    try {
      const { generation } = await api('GET', 'changes');
      if (generation === seen) continue;
      const { gauges } = await api('GET', 'gauges');
      // A card with a request in flight gets its state from the answer;
      // should that answer be older, the next round brings this one.
      let waiting = false;
      for (const state of gauges) {
        const card = cards[state.index];
        if (!card || state.generation <= card.generation) continue;
        if (card.busy) waiting = true;
        else card.update(state);
      }
      if (!waiting) seen = generation;
    } catch (e) {
      // The server is away (restarting, say): try again on the next round.
    }
  }
}

// With `serve --panel` the panel's page is a link away; with the panel
// alone, this page has nothing to show and goes there.
async function panelLink(gauges) {
  let panel;
  try {
    panel = await api('GET', 'panel');
  } catch (e) {
    return;  // no panel served
  }
  if (!gauges.length) return location.replace('/panel.html');
  const note = document.getElementById('panel-link');
  note.querySelector('a').textContent = `the panel ${panel.name}`;
  note.hidden = false;
}

async function main() {
  const main = document.getElementById('cards');
  try {
    const { generation } = await api('GET', 'changes');
    const { gauges } = await api('GET', 'gauges');
    await panelLink(gauges);
    for (const g of gauges) cards[g.index] = new Card(g);
    main.replaceChildren(...cards.map((c) => c.node));
    document.body.dataset.ready = 'yes';
    follow(generation);
  } catch (e) {
    main.replaceChildren(Object.assign(document.createElement('p'), { className: 'note', textContent: e.message }));
  }
}

main();

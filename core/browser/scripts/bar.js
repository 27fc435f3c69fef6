(() => {
  // Runs in the bar's own world: the page's scripts see neither this object nor the binding. Frames
  // inside the page have this world too and reach the top window through parent; so the binding is
  // taken off every window, and kept only by the top frame's bar, here.
  let binding = null;
  try {
    binding = window.parviselBar;
    delete window.parviselBar;
  } catch (e) { /* no binding: nothing to tell */ }
  if (window.top !== window) return;
  // Run again in a world whose bar is already up (the binding may arrive after the first run): the bar
  // keeps the binding, once it has one.
  if (window.__parviselBar) {
    if (typeof binding === 'function') window.__parviselBar.bind(binding);
    return;
  }
  const call = Reflect.apply;
  // A new document's bar runs before the application hands it the binding; the owner's presses meanwhile
  // are kept, the newest few, and told once it arrives.
  const early = [];
  const send = (m) => {
    if (typeof binding !== 'function') {
      early.push(m);
      if (early.length > 8) early.shift();
      return;
    }
    try { call(binding, undefined, [m]); } catch (e) { /* gone */ }
  };
  // Only the owner's real input, as it is being delivered to the bar's own element, counts: read with
  // the browser's own accessors taken now, so that a made-up object or an old event handed to a handler
  // later is not one.
  const trustedOf = Object.getOwnPropertyDescriptor(new Event('x'), 'isTrusted').get;
  const targetOf = Object.getOwnPropertyDescriptor(Event.prototype, 'currentTarget').get;
  const real = (ev, at) => {
    try { return call(trustedOf, ev, []) === true && call(targetOf, ev, []) === at; } catch (e) { return false; }
  };
  const page = window.__parviselPage;
  let erasedTold = false;
  const state = { who: 'Your agent', mode: 'idle', text: '', size: 'normal', at: null, log: [], held: false };
  const MODES = {
    idle: [(w) => w + ' can use this browser', [['Pause', 'pause'], ['Take over', 'take']]],
    busy: [(w, t) => w + ' \u00b7 ' + t, [['Pause', 'pause'], ['Take over', 'take']]],
    paused: [(w) => w + ' is paused', [['Resume', 'resume']]],
    yours: [(w) => 'You have the browser \u00b7 ' + w + ' waits', [['Hand back', 'handback']]],
    waiting: [(w) => w + ' is waiting for you in Parvisel', [['Open Parvisel', 'focus'], ['Pause', 'pause']]],
  };
  const CSS = `
    :host { all: initial; }
    :host::backdrop { display: none !important; }
    * { box-sizing: border-box; font: 13px system-ui, -apple-system, sans-serif; }
    .pill, .big, .mini { background: #2b2118; color: #f6efe6; border-radius: 18px; box-shadow: 0 4px 18px rgba(0,0,0,.35);
      display: flex; align-items: center; gap: 8px; padding: 5px 6px 5px 12px; opacity: .96; cursor: grab; user-select: none; }
    .pill { max-width: 70vw; }
    .pill.faded { opacity: .8; }
    .text { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; min-width: 0; flex: 1; }
    .dot { width: 8px; height: 8px; border-radius: 50%; background: #e0a050; flex: none; }
    .dot.pulse { animation: pulse 1s infinite; }
    @keyframes pulse { 50% { opacity: .25; } }
    button { background: #e0a050; color: #2b2118; border: 0; border-radius: 12px; padding: 3px 10px; cursor: pointer; flex: none; }
    button.small { background: transparent; color: #f6efe6; padding: 3px 6px; }
    .mini { width: 30px; height: 30px; padding: 0; border-radius: 50%; justify-content: center; position: relative; font-weight: 700; }
    .mini .dot { position: absolute; top: 0; right: 0; }
    .big { flex-direction: column; align-items: stretch; width: 340px; max-width: 80vw; border-radius: 12px; padding: 10px; }
    .head { display: flex; align-items: center; gap: 8px; }
    .log { max-height: 200px; overflow-y: auto; margin: 8px 0; }
    .log div { padding: 2px 0; }
    .log .first { font-weight: 700; }
    .buttons { display: flex; justify-content: flex-end; gap: 6px; }
    .ring { position: absolute; border: 3px solid #e0a050; outline: 2px solid rgba(43,33,24,.8);
      box-shadow: 0 0 14px #e0a050; animation: ring 1.1s 4; pointer-events: none; }
    @keyframes ring { 50% { box-shadow: 0 0 2px #e0a050; } }
    .x { position: absolute; width: 20px; height: 20px; border-radius: 50%; padding: 0; pointer-events: auto; }
    .note { position: absolute; background: #2b2118; color: #f6efe6; border-radius: 8px; padding: 6px 9px;
      pointer-events: auto; cursor: pointer; box-shadow: 0 4px 18px rgba(0,0,0,.35); }
    .note b { color: #e0a050; }`;
  // The host's place and looks, held in the bar's own closed tree: important rules there win over the
  // page's, even important ones in its sheets or in the host's style attribute.
  const spot = { left: '50%', top: '8px', transform: 'translateX(-50%)', display: 'block' };
  let pinned = null;
  const pin = () => {
    if (!pinned) return;
    pinned.replaceSync(`:host { all: initial !important; position: fixed !important; z-index: 2147483647 !important;
      touch-action: none !important; margin: 0 !important; inset: auto !important; width: auto !important; height: auto !important;
      overflow: visible !important; border: 0 !important; padding: 0 !important; background: transparent !important;
      left: ${spot.left} !important; top: ${spot.top} !important; transform: ${spot.transform} !important; display: ${spot.display} !important; }`);
  };
  // Every closed tree of the bar opens with this comment: markup that shows it shows the bar's inside.
  // The application looks for the same text.
  const INSIDE = 'parvisel-bar-inside';
  const sheet = (root, own) => {
    root.appendChild(document.createComment(INSIDE));
    try {
      const s = new CSSStyleSheet();
      s.replaceSync(CSS);
      if (own) {
        pinned = new CSSStyleSheet();
        pin();
      }
      root.adoptedStyleSheets = own ? [s, pinned] : [s];
    } catch (e) {
      const el = document.createElement('style');
      el.textContent = CSS;
      root.appendChild(el);
    }
  };
  // What the page names after the bar or a mark (a label, a description, the name of an element that
  // holds it) reads this, never the words drawn there, which the page cannot read itself.
  const named = (e, role) => {
    if (role) e.setAttribute('role', role);
    e.setAttribute('aria-label', 'Parvisel');
    return e;
  };
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = String(text);
    return e;
  };

  const host = document.createElement('div');
  host.id = 'parvisel-bar';
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = 'all: initial; position: fixed; top: 8px; left: 50%; transform: translateX(-50%); z-index: 2147483647; touch-action: none;';
  host.popover = 'manual';
  const root = host.attachShadow({ mode: 'closed' });
  sheet(root, true);
  const box = named(el('div'), 'group');
  root.appendChild(box);
  let hidden = false;
  let busyTimer = 0;
  let silentTimer = 0;
  let notice = '';
  const marks = [];
  // Every node the bar ever drew, kept here after a drawing replaced it too: none is the page's. A
  // pointer mark is the one the page can keep hold of once it is taken down: it is emptied then, and
  // is the bar's no more.
  const drawn = new WeakSet();
  const adopt = (n) => {
    drawn.add(n);
    for (const c of n.childNodes) adopt(c);
  };
  adopt(host);
  adopt(root);
  if (page) page.own(() => [host, ...marks], (n) => drawn.has(n));

  const modeOf = (m) => MODES[m] || MODES.idle;
  const who = () => String(state.who || '');
  const line = () => notice || modeOf(state.mode)[0](who() || 'Your agent', String(state.text || ''));

  // A press the application never answers means it is gone or stuck; the owner should know.
  const press = (message) => {
    // Whatever the owner types from now on is theirs, even before the application's answer arrives.
    if (page && (message === 'pause' || message === 'take')) page.held(true);
    send(message);
    clearTimeout(silentTimer);
    silentTimer = setTimeout(() => { notice = 'Parvisel is not answering; is it still running?'; draw(); }, 4000);
  };
  const sizeTo = (size) => { state.size = size; send('size:' + size); draw(); };
  // What the owner can press, by a key that outlives a drawing: a push may draw the bar anew between
  // the press and the release.
  let parts = [];
  let markParts = [];
  const part = (into, node, key, run) => { into.push({ node, key, run }); return node; };
  const button = (label, key, onClick, cls, tip) => {
    const b = el('button', cls, label);
    b.title = tip || label;
    b.tabIndex = -1;  // no key of the agent's reaches it
    return part(parts, b, key, onClick);
  };
  const modeButtons = (into) => {
    for (const [label, message] of modeOf(state.mode)[1]) into.appendChild(button(label, message, () => press(message)));
  };
  const dot = () => el('span', 'dot' + (state.mode === 'busy' ? ' pulse' : ''));

  const draw = () => {
    box.replaceChildren();
    parts = [];
    const size = state.size;
    if (size === 'mini') {
      const m = el('div', 'mini', (who().trim().charAt(0) || '?').toUpperCase());
      m.title = line();
      m.appendChild(dot());
      box.appendChild(m);
    } else if (size === 'big') {
      const b = el('div', 'big');
      const head = el('div', 'head');
      head.append(dot(), el('span', 'text', line()), button('\u25b4', 'size:normal', () => sizeTo('normal'), 'small', 'Smaller'),
        button('\u2013', 'size:mini', () => sizeTo('mini'), 'small', 'Minimize'));
      const log = el('div', 'log');
      const lines = Array.isArray(state.log) ? state.log : [];
      if (!lines.length) log.appendChild(el('div', '', 'Nothing yet on this browser.'));
      lines.forEach((t, i) => log.appendChild(el('div', i === 0 && state.mode === 'busy' ? 'first' : '', t)));
      const buttons = el('div', 'buttons');
      modeButtons(buttons);
      b.append(head, log, buttons);
      box.appendChild(b);
    } else {
      const p = el('div', 'pill' + (state.mode === 'idle' ? ' faded' : ''));
      p.append(dot(), el('span', 'text', line()));
      modeButtons(p);
      p.append(button('\u22ef', 'size:big', () => sizeTo('big'), 'small', 'Show details'),
        button('\u2013', 'size:mini', () => sizeTo('mini'), 'small', 'Minimize'));
      box.appendChild(p);
    }
    adopt(box);
    clearTimeout(busyTimer);
    if (state.mode === 'busy') busyTimer = setTimeout(() => { state.mode = 'idle'; draw(); }, 6000);
    requestAnimationFrame(place);
  };

  const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi));
  const place = () => {
    const w = host.offsetWidth, h = host.offsetHeight;
    const vw = document.documentElement.clientWidth || innerWidth, vh = innerHeight;
    if (!Array.isArray(state.at)) {
      Object.assign(spot, { left: '50%', top: '8px', transform: 'translateX(-50%)' });
      pin();
      return;
    }
    spot.transform = 'none';
    spot.left = clamp(state.at[0] * vw, 0, Math.max(0, vw - w)) + 'px';
    spot.top = clamp(state.at[1] * vh, 0, Math.max(0, vh - h)) + 'px';
    pin();
  };
  addEventListener('resize', () => requestAnimationFrame(place));

  // The owner's presses are taken at the window, where this world listens before any script of the
  // page can (its listeners were added first), and by where they land rather than by their target:
  // a page that stops events or lays something over the bar changes nothing, and never sees them.
  // The agent's own input never counts: the guard has it in hand while it is in flight.
  const within = (n, x, y) => {
    const r = n.getBoundingClientRect();
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  };
  const onBar = (x, y) => !hidden && host.isConnected && within(host, x, y);
  // The bar is drawn over the pointer marks: a press where it lies is the bar's, whatever of a mark the
  // agent laid beneath it.
  const inParts = (list, x, y) => list.find((p) => p.node.isConnected && within(p.node, x, y));
  const partAt = (x, y) => inParts(parts, x, y) || (onBar(x, y) ? null : inParts(markParts, x, y)) || null;
  // Dragging: a move once the pointer travelled more than 4 px; a press and release on the mini bubble opens it.
  let drag = null;
  let down = null;  // the key of the part a press began on
  const moveTo = (ev) => {
    const dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
    if (!drag.moved && Math.abs(dx) + Math.abs(dy) <= 4) return;
    drag.moved = true;
    const vw = document.documentElement.clientWidth || innerWidth, vh = innerHeight;
    spot.transform = 'none';
    spot.left = clamp(drag.left + dx, 0, Math.max(0, vw - host.offsetWidth)) + 'px';
    spot.top = clamp(drag.top + dy, 0, Math.max(0, vh - host.offsetHeight)) + 'px';
    pin();
  };
  const dropped = () => {
    const d = drag;
    drag = null;
    if (d.moved) {
      const r = host.getBoundingClientRect();
      const vw = document.documentElement.clientWidth || innerWidth, vh = innerHeight;
      state.at = [r.left / vw, r.top / vh];
      send('at:' + state.at[0].toFixed(4) + ',' + state.at[1].toFixed(4));
    } else if (state.size === 'mini') {
      sizeTo('normal');
    }
  };
  const onPointer = (ev) => {
    if (!real(ev, window) || (page && page.agentInput())) return;
    const x = ev.clientX, y = ev.clientY;
    const at = partAt(x, y);
    // A release over the bar of a press that began on the page is the page's.
    const ending = ev.type === 'pointerup' || ev.type === 'mouseup' || ev.type === 'pointercancel';
    if (!drag && !down && (ending || (!at && !onBar(x, y)))) return;
    ev.stopImmediatePropagation();
    if (ev.cancelable) ev.preventDefault();
    if (ev.type === 'pointerdown' && ev.button === 0) {
      if (at) {
        down = at.key;
        return;
      }
      const r = host.getBoundingClientRect();
      drag = { x, y, left: r.left, top: r.top, moved: false };
      try { box.setPointerCapture(ev.pointerId); } catch (e) { /* followed at the window all the same */ }
    } else if (ev.type === 'pointermove' && drag) {
      moveTo(ev);
    } else if (ev.type === 'pointerup') {
      const key = down;
      down = null;
      if (key) {
        if (at && at.key === key) at.run();
      } else if (drag) {
        dropped();
      }
    } else if (ev.type === 'pointercancel') {
      down = null;
      drag = null;
    }
  };
  for (const t of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'mousedown', 'mousemove', 'mouseup', 'click',
    'dblclick', 'auxclick', 'contextmenu']) addEventListener(t, onPointer, true);

  const markRoots = new WeakMap();
  const takeDown = (mark) => {
    mark.remove();
    const shadow = markRoots.get(mark);
    shadow.replaceChildren();
    shadow.adoptedStyleSheets = [];
    drawn.delete(mark);
    drawn.delete(shadow);
  };
  const clearMarks = () => {
    while (marks.length) takeDown(marks.pop());
    markParts = [];
  };
  const point = (p) => {
    clearMarks();
    if (!p || p.clear) return;
    const de = document.documentElement;
    const cw = de.clientWidth;
    const w = Number(p.w) || 0, h = Number(p.h) || 0, x = Number(p.x) || 0, y = Number(p.y) || 0;
    const pad = w > 0 ? 6 : 14;
    const width = clamp(w + 2 * pad, 4, cw);
    const left = clamp(x - pad, scrollX, scrollX + cw - width);
    const top = Math.max(0, y - pad);
    const height = h + 2 * pad;
    const mark = document.createElement('div');
    mark.setAttribute('aria-hidden', 'true');
    mark.style.cssText = `all: initial; position: absolute; left: ${left}px; top: ${top}px; width: ${width}px; height: ${height}px; z-index: 2147483646; pointer-events: none;` + (hidden ? ' display: none;' : '');
    const shadow = mark.attachShadow({ mode: 'closed' });
    markRoots.set(mark, shadow);
    sheet(shadow);
    const ring = el('div', 'ring');
    ring.style.cssText = `left: 0; top: 0; width: ${width}px; height: ${height}px; border-radius: ${w > 0 ? '10px' : '50%'};`;
    const dismiss = part(markParts, named(el('button', 'x', '\u00d7')), 'dismiss', clearMarks);
    dismiss.title = 'Dismiss';
    dismiss.tabIndex = -1;
    const atRight = left - scrollX + width >= innerWidth - 1;
    const nearTop = top - scrollY < 10;
    dismiss.style.cssText = atRight || nearTop ? `left: ${width - 24}px; top: 4px;` : `left: ${width - 10}px; top: -10px;`;
    shadow.append(ring, dismiss);
    if (p.note) {
      const note = named(el('div', 'note'), 'note');
      note.append(el('b', '', who()), document.createTextNode(': ' + Array.from(String(p.note)).slice(0, 240).join('')));
      note.title = 'Click to dismiss';
      note.style.maxWidth = Math.min(300, innerWidth - 16) + 'px';
      part(markParts, note, 'note', clearMarks);
      shadow.appendChild(note);
      requestAnimationFrame(() => {
        const nh = note.offsetHeight, nw = note.offsetWidth;
        const pageLeft = Math.min(left, scrollX + innerWidth - 8 - nw);
        let nt = height + 10;
        if (top - scrollY + height + 10 + nh > innerHeight && top - scrollY - 10 - nh >= 0) nt = -10 - nh;
        note.style.left = Math.max(scrollX + 8, pageLeft) - left + 'px';
        note.style.top = nt + 'px';
      });
    }
    de.appendChild(mark);
    adopt(mark);
    adopt(shadow);
    marks.push(mark);
    const secs = Number(p.secs);
    if (secs > 0) setTimeout(() => { const i = marks.indexOf(mark); if (i >= 0) { marks.splice(i, 1); takeDown(mark); } }, clamp(secs, 3, 600) * 1000);
  };

  const api = Object.freeze({
    set(s) {
      const before = JSON.stringify(state);
      if (s && typeof s === 'object') Object.assign(state, s);
      // The page rewrote its document and with it dropped this world's listeners, the owner's presses
      // among them; those the page added since would come first, so only a fresh document mends it. The
      // application reloads it, once told: it then knows what an agent's action under way met.
      // Not while the owner holds the browser: what they do on the page is theirs.
      if (page && !page.intact() && state.held !== true) {
        if (!erasedTold) send('erased');
        erasedTold = true;
        return;
      }
      if (page) page.held(state.held === true);
      clearTimeout(silentTimer);
      // Drawing anew under the owner's pointer would swallow a click; only a change is drawn.
      if (JSON.stringify(state) === before && !notice && box.firstChild) return;
      notice = '';
      draw();
    },
    bind(b) {
      if (typeof binding === 'function' || typeof b !== 'function') return;
      binding = b;
      for (const m of early.splice(0)) send(m);
    },
    hide(h) {
      hidden = !!h;
      spot.display = hidden ? 'none' : 'block';
      pin();
      for (const m of marks) m.style.display = hidden ? 'none' : '';
      if (!hidden) raise();  // a place chosen while it was hidden may not draw it
    },
    point,
  });
  Object.defineProperty(window, '__parviselBar', { value: api, writable: false, configurable: false, enumerable: false });

  // The bar stays over anything of the page, frames included: in the top layer, raised again when the
  // page puts something of its own there, inside the page's modal element (its open modal dialog or
  // its fullscreen element, which make all else inert) unless that draws nothing it holds (a picture or
  // a video), and put back when the page takes it out or puts it anywhere else (a few times a second at
  // most, so that a page fighting over it does not hang itself). Its home is the root element, after the
  // body: few of the page's own selectors weigh the root's children, so few find otherwise for it.
  let mounts = [];
  let waiting = null;  // what is put off while the page fights over the bar
  let home = null;  // where the bar was put last
  const inPlace = () => host.isConnected && host.parentNode === home;
  // The page's moves, by the bar's place or by the top layer, are answered together: a page that answers
  // back at once gets no loop out of the bar.
  const answerPage = (f) => {
    const now = performance.now();
    mounts = mounts.filter((t) => now - t < 1000);
    if (mounts.length < 5) {
      mounts.push(now);
      f();
      return;
    }
    // Drawn anew only where the page moved the bar: a drawing under the owner's pointer swallows a click.
    if (!waiting) {
      setTimeout(() => {
        const put = waiting === mount && inPlace() ? raise : waiting;
        waiting = null;
        answerPage(put);
      }, 1000);
    }
    if (waiting !== mount) waiting = f;
  };
  const watchRemoval = new MutationObserver(() => { if (!inPlace()) answerPage(mount); });
  const raise = () => {
    const modals = document.querySelectorAll(':modal');
    const rootElement = document.documentElement;
    for (const at of modals.length ? [modals[modals.length - 1], rootElement] : [rootElement]) {
      if (host.parentNode !== at) at.appendChild(host);
      if (at === rootElement || host.checkVisibility()) break;
    }
    if (host.parentNode !== home) {
      home = host.parentNode;
      watchRemoval.disconnect();
      watchRemoval.observe(document, { childList: true });
      for (let n = home; n && n !== document; n = n.parentNode) watchRemoval.observe(n, { childList: true });
    }
    try {
      host.popover = 'manual';  // the page may have taken it away, and with it the top layer
      if (host.matches(':popover-open')) host.hidePopover();
      host.showPopover();
    } catch (e) { /* no top layer here: the z-index alone */ }
  };
  // Also when the page takes the bar out of the top layer; a raise leaves it there.
  addEventListener('toggle', (ev) => {
    if (ev.target !== host || !host.matches(':popover-open')) answerPage(raise);
  }, true);
  document.addEventListener('fullscreenchange', () => answerPage(raise), true);
  const mount = () => {
    raise();
    draw();
  };
  if (document.body) mount();
  else if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount, { once: true });
  else mount();
})();

(() => {
  // The owner's guard in the page. It lives in the bar's world, where the page's scripts can neither
  // see nor replace it, and starts before them: which fields hold the owner's secrets, which elements
  // the agent's latest snapshot numbered, what the owner can see of an element, and a check on the
  // agent's own input as the page receives it.
  if (window.top !== window || window.__parviselPage) return;

  // Rewriting the document (document.open) drops every listener of the window, this world's too, while
  // the window and this world stay: a listener under a name only this world knows tells whether they
  // are still there.
  const CANARY = 'parvisel-' + Math.random().toString(36).slice(2);
  let heard = false;
  addEventListener(CANARY, () => { heard = true; });
  const intact = () => {
    heard = false;
    dispatchEvent(new Event(CANARY));
    return heard;
  };

  const lower = (s) => String(s == null ? '' : s).toLowerCase();
  const SECRET_AUTOCOMPLETE = ['cc-', 'one-time-code', 'new-password', 'current-password'];
  const secretAutocomplete = (v) => SECRET_AUTOCOMPLETE.some((t) => lower(v).includes(t));
  const secretNow = (e) => e instanceof Element && (lower(e.type) === 'password' || secretAutocomplete(e.getAttribute('autocomplete')));
  const NOT_TYPED = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'image', 'range', 'color', 'hidden']);
  const typedInto = (e) => e instanceof HTMLTextAreaElement || (e instanceof HTMLInputElement && !NOT_TYPED.has(lower(e.type))) ||
    (e instanceof HTMLElement && e.isContentEditable);

  // Marks last for the page's life and only this world holds them: a field that ever was a password or
  // card field, or that the owner typed into while holding the browser, never shows its value again,
  // whatever its type becomes.
  const KEPT = 64;
  const kinds = new WeakMap();  // element -> 'secret' | 'owner'
  const secretValues = [];      // {field: WeakRef, value}: what secret fields held, to know copies of it
  const ownerTexts = [];        // WeakRefs of editable areas (no value of their own) the owner wrote in
  const keep = (list, item) => { list.push(item); if (list.length > KEPT) list.shift(); };
  const remember = (e) => {
    if (typeof e.value !== 'string' || !e.value) return;
    const known = secretValues.find((s) => s.field.deref() === e);
    if (known) known.value = e.value;
    else keep(secretValues, { field: new WeakRef(e), value: e.value });
  };
  const mark = (e, kind) => {
    if (kind === 'secret') {
      kinds.set(e, 'secret');
      remember(e);
    } else if (!kinds.has(e)) {
      kinds.set(e, 'owner');
      if (typeof e.value !== 'string') keep(ownerTexts, new WeakRef(e));
    }
  };
  new MutationObserver((records) => {
    for (const r of records) {
      const was = r.attributeName === 'type' ? lower(r.oldValue) === 'password' : secretAutocomplete(r.oldValue);
      if (was || secretNow(r.target)) mark(r.target, 'secret');
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['type', 'autocomplete'], attributeOldValue: true });

  // The agent can act only while the owner does not hold the browser, so trusted typing while they
  // hold it is the owner's.
  // Until the application says, a new document counts as held: it may come while the owner holds.
  let held = null;
  const watchTyping = (ev) => {
    if (!ev.isTrusted) return;
    const e = ev.composedPath()[0];
    if (!(e instanceof Element)) return;
    if (secretNow(e)) mark(e, 'secret');
    else if (kinds.get(e) === 'secret') remember(e);
    // Only a change of the text: a field the agent filled loses the focus (and sends change) too.
    if (held !== false && (ev.type === 'input' || ev.type === 'beforeinput') && typedInto(e)) mark(e, 'owner');
  };

  // The bar's host and the pointer marks, as the bar lists them: never the agent's target, never
  // counted as the page.
  let ourNodes = () => [];
  let ourDrawing = () => false;
  const ours = (n) => n instanceof Node && ourNodes().includes(n);
  const onOurs = (x, y) => inAny(ourBoxes(), x, y);
  // A node's parent through shadow roots, and from a frame's document to the frame.
  const climb = (at) => at.parentNode || (at instanceof ShadowRoot ? at.host : null) ||
    (at.nodeType === Node.DOCUMENT_NODE && at.defaultView ? at.defaultView.frameElement : null);

  // The agent's input in flight: the first event of it that the page gets must land on what was
  // checked; when it does not, it and the rest of that input are stopped here, before any listener
  // of the page (this world's listeners were added first).
  const CLICK = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'auxclick', 'dblclick', 'contextmenu'];
  const KEYS = ['keydown', 'keypress', 'beforeinput', 'input', 'keyup'];
  // Outlasts the three dispatches of a click (5 s each) and the check between them.
  const ARMED_MS = 20000;
  let armed = null;
  const live = () => armed && performance.now() <= armed.until;
  const guardInput = (ev) => {
    if (!armed || !ev.isTrusted || !armed.types.includes(ev.type)) return;
    if (!live()) { armed = null; return; }
    if (!armed.first) {
      const t = ev.target;
      armed.first = t instanceof Node && !ours(t) && (t === armed.e || armed.e.contains(t)) ? 'hit' : 'miss';
    }
    if (armed.first === 'miss') {
      ev.preventDefault();
      ev.stopImmediatePropagation();
    }
  };
  for (const t of new Set([...CLICK, ...KEYS])) addEventListener(t, guardInput, true);
  for (const t of ['focusin', 'keydown', 'beforeinput', 'input', 'change']) addEventListener(t, watchTyping, true);

  // The window and the page as they are now, read once for many elements.
  const frameNow = () => {
    // A document without a root element (as a navigation swaps it, or taken away) is the window alone.
    const se = document.scrollingElement || document.documentElement || {};
    return {
      w: Math.min(innerWidth, se.clientWidth || innerWidth), h: Math.min(innerHeight, se.clientHeight || innerHeight),
      sx: scrollX, sy: scrollY, pw: Math.max(se.scrollWidth || 0, innerWidth), ph: Math.max(se.scrollHeight || 0, innerHeight),
      clear: new Map(),
    };
  };
  // Whether the element or a box it is drawn in (through slots and shadow roots) is see-through;
  // f.clear remembers the answer for each box, as siblings share theirs.
  const flatParent = (n) => n.assignedSlot || n.parentElement || (n.parentNode instanceof ShadowRoot ? n.parentNode.host : null);
  // Faint is as good as unseen: opacity and filter opacity multiply down through the boxes.
  const FAINT = 0.1;
  const ownAlpha = (s) => {
    let a = Number(s.opacity);
    if (!(a >= 0)) a = 1;
    if (s.filter && s.filter !== 'none' && s.filter.includes('opacity('))
      for (const m of s.filter.matchAll(/opacity\(\s*([\d.]+)(%?)\s*\)/g)) a *= m[2] ? Number(m[1]) / 100 : Number(m[1]);
    return a;
  };
  const alphaOf = (n, f, style) => {
    const a = ownAlpha(style || getComputedStyle(n));
    if (a < FAINT) return a;
    const p = flatParent(n);
    if (!p) return a;
    let known = f.clear.get(p);
    if (known === undefined) f.clear.set(p, known = alphaOf(p, f));
    return a * known;
  };
  const seeThrough = (n, f, style) => alphaOf(n, f, style) < FAINT;
  // What the owner sees of an element. 'none': not drawn at all; 'hidden': drawn see-through, too
  // small to see, or outside the page; else ''.
  // A box with nothing in it but a faint colour: the owner sees what lies under it.
  const tint = (e) => {
    if (e.childElementCount || String(e.textContent || '').trim() || e instanceof HTMLImageElement || FRAMES.has(e.tagName)) return false;
    const s = getComputedStyle(e);
    if (s.backgroundImage !== 'none' || (s.borderStyle !== 'none' && parseFloat(s.borderWidth) > 0)) return false;
    const rgba = /rgba?\(([^)]*)\)/.exec(s.backgroundColor);
    const parts = rgba ? rgba[1].split(/[\s,/]+/).filter(Boolean) : [];
    const alpha = parts.length > 3 ? (parts[3].endsWith('%') ? parseFloat(parts[3]) / 100 : parseFloat(parts[3])) : 1;
    return alpha * alphaOf(e, frameNow()) < 0.5;
  };
  // Whatever paints in a layer of its own can lie over an element that comes before it. Among the
  // elements the agent acts on only the commonest are asked for (each costs a style read for every
  // one of them); the check before a click asks the browser itself.
  const ownLayer = (s, all) => s.position !== 'static' || s.zIndex !== 'auto' ||
    (all && (s.transform !== 'none' || s.filter !== 'none' || s.opacity !== '1' || s.willChange !== 'auto'));
  const drawnIn = (e, r, f, style) => {
    if (!(r.width > 0 && r.height > 0)) return 'none';
    const s = style || getComputedStyle(e);
    if (s.visibility === 'hidden' || s.display === 'none') return 'none';
    if (r.width <= 1 || r.height <= 1 || seeThrough(e, f, s)) return 'hidden';
    if (r.right + f.sx <= 0 || r.bottom + f.sy <= 0 || r.left + f.sx >= f.pw || r.top + f.sy >= f.ph) return 'hidden';
    return '';
  };
  // Where in its part inside the window a click would reach it: the middle, else the point nearest to
  // it that does (the bar may lie over part of it). 'away': outside the window; 'ours': under the bar
  // or a pointer mark; 'covered': something else takes a click everywhere.
  const SPOTS = [];
  for (const fx of [0.5, 0.25, 0.75, 0.1, 0.9]) for (const fy of [0.5, 0.25, 0.75]) SPOTS.push([fx, fy]);
  SPOTS.sort((a, b) => Math.hypot(a[0] - 0.5, a[1] - 0.5) - Math.hypot(b[0] - 0.5, b[1] - 0.5));
  const inWindow = (r, f) => {
    const v = { x0: Math.max(r.left, 0), x1: Math.min(r.right, f.w), y0: Math.max(r.top, 0), y1: Math.min(r.bottom, f.h) };
    return v.x0 < v.x1 && v.y0 < v.y1 ? v : null;
  };
  const ourBoxes = () => ourNodes().filter((n) => n.isConnected).map((n) => n.getBoundingClientRect());
  const inAny = (boxes, x, y) => boxes.some((r) => x >= r.left && x < r.right && y >= r.top && y < r.bottom);
  const hitTest = (e, v, mineNow) => {
    let under = '';
    for (const [fx, fy] of SPOTS) {
      const x = v.x0 + (v.x1 - v.x0) * fx, y = v.y0 + (v.y1 - v.y0) * fy;
      if (inAny(mineNow, x, y)) { under = under || 'ours'; continue; }
      const hit = document.elementFromPoint(x, y);
      if (ours(hit)) under = under || 'ours';
      else if (hit && (hit === e || e.contains(hit))) return { seen: '', x, y };
      else under = under || 'covered';
    }
    return { seen: under };
  };
  const look = (e) => {
    const f = frameNow();
    const r = e.getBoundingClientRect();
    const seen = drawnIn(e, r, f);
    if (seen) return { seen };
    const v = inWindow(r, f);
    return v ? hitTest(e, v, ourBoxes()) : { seen: 'away' };
  };
  // For a whole page at once: only elements under something that can paint over others (positioned, a
  // frame, the bar or a pointer mark) are hit-tested, as a hit test for each element costs more than
  // the rest of the reading. Such layers are found among the candidates as they are read and in the
  // rest of the page, leaving out what candidates hold and hidden subtrees. The check before a click
  // hit-tests whatever it is.
  // The page's size adds to the work, never multiplies it: the rest of the page is read once (its style
  // only where a box reaches into the window), and whether one element holds another is two
  // comparisons of their places in document order, never a climb through the tree.
  const FRAMES = new Set(['IFRAME', 'FRAME', 'OBJECT', 'EMBED']);
  // Content may spill out of a box of no size of its own, to the right and down.
  const reach = (c, r) => ({ left: r.left, top: r.top, right: Math.max(r.right, r.left + c.scrollWidth), bottom: Math.max(r.bottom, r.top + c.scrollHeight) });
  const outside = (box, f) => box.right <= 0 || box.bottom <= 0 || box.left >= f.w || box.top >= f.h;
  // The same, asking what spills out only where that can bring it into the window.
  const away = (c, r, f) => r.left >= f.w || r.top >= f.h || (r.right <= 0 && r.left + c.scrollWidth <= 0) ||
    (r.bottom <= 0 && r.top + c.scrollHeight <= 0);
  // A place {pre, end}: where an element comes in document order, and where what it holds ends.
  const holds = (a, b) => a.pre < b.pre && b.pre < a.end;
  const survey = (candidates, limit) => {
    const f = frameNow();
    const mineNow = ourNodes();
    const places = new Map();
    const place = (n) => {
      let p = places.get(n);
      if (!p) places.set(n, p = { pre: -1, end: -1 });
      return p;
    };
    const layers = [];
    const ghosts = [];
    const layer = (c, r, s, all) => {
      const mine = mineNow.includes(c);
      if (!ownLayer(s, all) && !FRAMES.has(c.tagName) && !mine) return;
      const box = reach(c, r);
      if (outside(box, f)) return;
      const l = { c, box, place: place(c), mine, drawsOut: undefined };
      layers.push(l);
      // Drawn over what lies under it, yet letting clicks through: the hit test does not see it.
      if (!mine && s.pointerEvents === 'none' && s.visibility !== 'hidden' && !seeThrough(c, f, s)) ghosts.push(l);
    };
    // An element never lies over what it holds, but what it draws before or after it can.
    const drawsOut = (l) => l.drawsOut ?? (l.drawsOut = ['::before', '::after'].some((p) => {
      const ps = getComputedStyle(l.c, p);
      return ps.content !== 'none' && ps.position !== 'static';
    }));

    const read = new Set();
    const listed = [];
    const found = new Map();
    for (const c of candidates) {
      if (listed.length >= limit) break;
      read.add(c);
      const r = c.getBoundingClientRect();
      const s = getComputedStyle(c);
      const seen = drawnIn(c, r, f, s);
      if (seen === 'none') continue;
      listed.push(c);
      found.set(c, { seen, r, s, place: place(c) });
      layer(c, r, s);
    }

    // The rest of the page, with the chain of elements holding the one at hand: whether each leaves out
    // what it holds, and the places to close once the walk is past them.
    const root = document.documentElement;
    if (!root) return { listed, at: (e) => found.get(e) };  // nothing in it to list
    const all = root.getElementsByTagName('*');
    const chain = [root], skipping = [false], open = [place(root)];
    open[0].end = all.length;
    for (let i = 0; i < all.length; i++) {
      const n = all[i];
      while (chain.length > 1 && chain[chain.length - 1] !== n.parentNode) {
        const p = open.pop();
        if (p) p.end = i;
        chain.pop();
        skipping.pop();
      }
      let skip = skipping[skipping.length - 1] || read.has(n);
      if (!skip) {
        const r = n.getBoundingClientRect();
        // A box of no size may be one not drawn at all, and then neither is anything it holds.
        if (!(r.width || r.height) || !away(n, r, f)) {
          const s = getComputedStyle(n);
          if (s.display === 'none') skip = true;
          else if (ownLayer(s, true) || FRAMES.has(n.tagName) || mineNow.includes(n)) layer(n, r, s, true);
        }
      }
      const p = places.get(n);
      if (p) p.pre = i;
      chain.push(n);
      skipping.push(skip);
      open.push(p);
    }
    for (const p of open) if (p) p.end = all.length;

    const ourBoxesNow = mineNow.filter((n) => n.isConnected).map((n) => n.getBoundingClientRect());
    for (const [e, at] of found) {
      if (at.seen) continue;
      const v = inWindow(at.r, f);
      if (!v) { at.seen = 'away'; continue; }
      // One layer of the page's over it settles it; the bar's and the marks' only where nothing else is.
      let over = false, foreign = false;
      for (const l of layers) {
        const { box } = l;
        if (l.c === e || box.left >= v.x1 || box.right <= v.x0 || box.top >= v.y1 || box.bottom <= v.y0) continue;
        if (holds(at.place, l.place) || (holds(l.place, at.place) && !drawsOut(l))) continue;
        over = true;
        if (!l.mine) { foreign = true; break; }
      }
      if (!over) continue;
      if (foreign) {
        const hit = hitTest(e, v, ourBoxesNow);
        at.seen = hit.seen;
        // A see-through cover that comes later in the page, and neither holds it nor is held by it.
        if (!hit.seen && ghosts.some(({ box, place: g }) => g.pre >= at.place.end &&
          hit.x >= box.left && hit.x < box.right && hit.y >= box.top && hit.y < box.bottom)) at.seen = 'covered';
        continue;
      }
      // Only the bar or a mark over it: where they are not, it is there to click.
      at.seen = SPOTS.some(([fx, fy]) => !inAny(ourBoxesNow, v.x0 + (v.x1 - v.x0) * fx, v.y0 + (v.y1 - v.y0) * fy)) ? '' : 'ours';
    }
    return { listed, at: (e) => found.get(e) };
  };

  let refs = new Map();
  const readers = new Map();
  const api = Object.freeze({
    // 'secret', 'owner' or ''; values: secretValues() when asked for many elements at once.
    kind(e, values) {
      if ((e.type === 'password' || e.hasAttribute('autocomplete')) && secretNow(e)) mark(e, 'secret');
      const k = kinds.get(e);
      if (k) return k;
      return typeof e.value === 'string' && e.value && (values || api.secretValues()).has(e.value) ? 'secret' : '';
    },
    secretValues() {
      const out = new Set();
      for (const s of secretValues) {
        const f = s.field.deref();
        if (f && typeof f.value === 'string' && f.value) out.add(f.value);
        if (s.value) out.add(s.value);
      }
      return out;
    },
    // The page's text without what the owner wrote in editable areas or copies of secrets in it.
    intact,
    // What the browser found at the agent's point, to the armed input: 'hit' when it is the element
    // checked or inside it, 'ours' for the bar and its marks, 'faint' for a bare tint drawn over it
    // (asked when pointer-events:none ones count), else 'other'.
    under(n, drawn) {
      while (n && n.ownerDocument !== document) n = n.ownerDocument && n.ownerDocument.defaultView ? n.ownerDocument.defaultView.frameElement : null;
      for (let at = n; at; at = at.parentNode || (at instanceof ShadowRoot ? at.host : null))
        if (ours(at)) return 'ours';
      if (n && n.nodeType !== Node.ELEMENT_NODE) n = n.parentNode;
      if (armed && n instanceof Node && (n === armed.e || armed.e.contains(n))) return 'hit';
      return drawn && n instanceof Element && tint(n) ? 'faint' : 'other';
    },
    withheld(text, values) { return api.withholding(values)(text); },
    // The same for many texts (names, labels) read at once: a function of a text. The owner's words
    // are also found with their spaces folded, as names show them.
    withholding(values) {
      const cuts = [];
      for (const ref of ownerTexts) {
        const e = ref.deref();
        const t = e && e.isConnected ? String(e.innerText || '').trim() : '';
        if (!t) continue;
        cuts.push([t, '[typed by the owner]']);
        const folded = t.replace(/\s+/g, ' ');
        if (folded !== t) cuts.push([folded, '[typed by the owner]']);
      }
      for (const v of values || api.secretValues()) if (v.length >= 4) cuts.push([v, '[secret]']);
      if (!cuts.length) return (text) => text;
      return (text) => {
        if (text == null) return text;
        text = String(text);
        for (const [t, r] of cuts) if (text.includes(t)) text = text.split(t).join(r);
        return text;
      };
    },
    // A reading of the agent's, kept for the page's life once made, so that it runs as fast as the
    // page's own code after the first few times.
    reader(name, make) {
      let f = readers.get(name);
      if (!f) readers.set(name, f = make());
      return f;
    },
    numbered(map) { refs = map; },
    element(ref) {
      const e = refs.get(String(ref));
      return e && e.isConnected ? e : null;
    },
    // f: frame() once for many elements.
    drawn: (e, f) => drawnIn(e, e.getBoundingClientRect(), f || frameNow()),
    frame: frameNow,
    look,
    // The candidates drawn on the page, up to limit (candidates: any iterable, taken only as far as that);
    // at(e): {seen, s: its computed style}.
    survey,
    ours,
    onOurs,
    // nodes: a function listing the bar's host and its pointer marks as they are now; drawing: whether
    // the bar drew a node, then or since.
    own(nodes, drawing) {
      ourNodes = nodes;
      if (drawing) ourDrawing = drawing;
    },
    // The bar's host and marks, whose trees no DevTools answer to the agent may show.
    ourNodes: () => ourNodes().slice(),
    // Whether the bar drew n, or n is in the tree of its host or a mark.
    isOurs(n) {
      if (!(n instanceof Node)) return false;
      if (ourDrawing(n)) return true;
      for (let at = n; at; at = climb(at)) if (ours(at)) return true;
      return false;
    },
    held(h) { held = !!h; },
    // The application's word as a reading arrives, where no push came before it.
    heldUnlessTold(h) { if (held === null) held = !!h; },
    arm(e, how) {
      const token = Math.random().toString(36).slice(2);
      armed = { e, types: how === 'keys' ? KEYS : CLICK, first: '', until: performance.now() + ARMED_MS, token };
      return token;
    },
    // What the armed input met: 'hit', 'miss' or '' (nothing of it reached this page). then: 'keep'
    // changes nothing, 'again' checks the next input to the same element afresh, 'end' disarms.
    verdict(token, then) {
      const a = armed;
      const same = !!a && a.token === token;
      const first = same ? a.first : '';
      if (same && then === 'keep') return { same, first };
      if (same && then === 'again') Object.assign(a, { first: '', until: performance.now() + ARMED_MS });
      else if (same) armed = null;
      return { same, first };
    },
    agentInput: () => !!live(),
  });
  Object.defineProperty(window, '__parviselPage', { value: api, writable: false, configurable: false, enumerable: false });
})();

(() => {
  // The agent's DevTools selectors and searches, answered as the page without the owner's control bar
  // answers them. This lives in the bar's world beside the guard, whose list of the bar's nodes it reads,
  // and makes each answer in one step of this world, which no script of the page can interleave: the
  // answer holds for the page as it stood then.
  if (window.top !== window || window.__parviselAnswers) return;
  const page = window.__parviselPage;
  if (!page) return;

  // A pseudo-class whose truth for an element depends on its neighbours or on what it holds: with a node
  // of the bar among them it may answer otherwise. So may a combinator that takes a neighbour.
  const RELATIONAL = new Set(['first-child', 'last-child', 'only-child', 'nth-child', 'nth-last-child',
    'first-of-type', 'last-of-type', 'only-of-type', 'nth-of-type', 'nth-last-of-type', 'empty', 'has']);
  // Kept as they are in a copy of the page: the relational ones, those that only combine others, and
  // those a copy answers as the page does. Any other pseudo-class (a state: :hover, :checked, :defined,
  // ...) is asked of the page itself, and its answer written into the copy.
  const KEPT = new Set([...RELATIONAL, 'is', 'where', 'not', 'any', '-webkit-any', 'root', 'scope']);
  const OLD_PSEUDO_ELEMENTS = new Set(['before', 'after', 'first-line', 'first-letter']);

  // The selector as the browser reads it, so that escapes and comments hide nothing; null when it is not
  // a selector at all, undefined when this reading does not take it. The latest readings are kept.
  const READINGS_KEPT = 256;
  const readings = new Map();
  const readSelector = (selector) => {
    selector = String(selector);
    if (readings.has(selector)) return readings.get(selector);
    const text = readAnew(selector);
    readings.set(selector, text);
    if (readings.size > READINGS_KEPT) readings.delete(readings.keys().next().value);
    return text;
  };
  const readAnew = (selector) => {
    try {
      document.createDocumentFragment().querySelector(selector);
    } catch (e) {
      return null;
    }
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(':not(*) {}');
    const rule = sheet.cssRules[0];
    rule.selectorText = selector;
    if (rule.selectorText === ':not(*)' && selector.replace(/\s+/g, '') !== ':not(*)') return undefined;
    return rule.selectorText;
  };

  // Walks a selector as the browser writes it: each pseudo-class outside strings and attribute brackets
  // goes to visit(name, whole text), whose text takes its place (undefined: kept, its arguments walked
  // in turn); sees tells whether a neighbour is taken (+ or ~).
  const walk = (text, visit, sees) => {
    const skipQuoted = (j) => {
      const q = text[j];
      for (j++; j < text.length && text[j] !== q; j++) if (text[j] === '\\') j++;
      return j + 1;
    };
    const closing = (j) => {
      let depth = 0;
      for (; j < text.length; j++) {
        const c = text[j];
        if (c === '\\') j++;
        else if (c === '"' || c === "'") j = skipQuoted(j) - 1;
        else if (c === '(') depth++;
        else if (c === ')' && --depth === 0) return j + 1;
      }
      return text.length;
    };
    let out = '';
    for (let i = 0; i < text.length;) {
      const c = text[i];
      if (c === '\\') {
        out += text.slice(i, i + 2);
        i += 2;
      } else if (c === '"' || c === "'") {
        const j = skipQuoted(i);
        out += text.slice(i, j);
        i = j;
      } else if (c === '[') {
        let j = i + 1;
        while (j < text.length && text[j] !== ']') j = text[j] === '"' || text[j] === "'" ? skipQuoted(j) : text[j] === '\\' ? j + 2 : j + 1;
        out += text.slice(i, j + 1);
        i = j + 1;
      } else if (c === ':') {
        const element = text[i + 1] === ':';
        const name = /^::?(-?[-\w\u0080-\uffff]+)/.exec(text.slice(i));
        if (!name) {
          out += c;
          i++;
          continue;
        }
        let j = i + name[0].length;
        const open = text[j] === '(';
        const end = open ? closing(j) : j;
        const lower = name[1].toLowerCase();
        if (element || OLD_PSEUDO_ELEMENTS.has(lower)) {
          out += text.slice(i, end);
        } else {
          const instead = visit(lower, text.slice(i, end));
          if (instead !== undefined) out += instead;
          else out += text.slice(i, j) + (open ? '(' + walk(text.slice(j + 1, end - 1), visit, sees) + ')' : '');
        }
        i = end;
      } else {
        if ((c === '+' || c === '~') && sees) sees();
        out += c;
        i++;
      }
    }
    return out;
  };
  // What in a selector (as the browser writes it) the bar's place among the page's nodes could change:
  // a relational pseudo-class or a neighbour taken, named; '' for none.
  const relational = (text) => {
    let which = '';
    walk(text, (name) => {
      if (!which && RELATIONAL.has(name)) which = ':' + name;
      return undefined;
    }, () => { which = which || '+ or ~'; });
    return which;
  };

  // A copy of the document out of any window (nothing in it loads or runs, no script of the page sees
  // it), and each node of one paired with its twin in the other.
  const copyOf = (doc) => {
    const html = doc.contentType === 'text/html';
    const copy = html ? new DOMParser().parseFromString(doc.compatMode === 'BackCompat' ? '' : '<!doctype html>', 'text/html')
      : document.implementation.createDocument(null, null, null);
    const top = copy.importNode(doc.documentElement, true);
    if (copy.documentElement) copy.replaceChild(top, copy.documentElement);
    else copy.appendChild(top);
    const live = new Map([[copy, doc]]);
    const twin = new Map([[doc, copy]]);
    const pairs = [[doc.documentElement, top]];
    while (pairs.length) {
      const [a, c] = pairs.pop();
      live.set(c, a);
      twin.set(a, c);
      for (let x = a.firstChild, y = c.firstChild; x && y; x = x.nextSibling, y = y.nextSibling) pairs.push([x, y]);
    }
    return { copy, live, twin };
  };
  // The selector to ask of a copy: each state the copy cannot know is asked of the page now and written
  // into the copy as an attribute of a name the page cannot guess.
  const forCopy = (doc, text, twins) => {
    const stem = 'data-parvisel-' + Math.random().toString(36).slice(2) + '-';
    let n = 0;
    return walk(text, (name, whole) => {
      if (KEPT.has(name)) return undefined;
      const attribute = stem + n++;
      for (const e of doc.querySelectorAll(whole)) {
        const c = twins.get(e);
        if (c) c.setAttribute(attribute, '');
      }
      return '[' + attribute + ']';
    });
  };
  const same = (a, b) => a.length === b.length && a.every((n, i) => n === b[i]);
  // The bar's nodes in this tree (a document, a shadow root or a fragment), and the nodes of a list that
  // are the page's: not one of them, nor held in one.
  const ourIn = (tree) => page.ourNodes().filter((n) => n.getRootNode() === tree);
  const pagesOwn = (nodes, ours) => (ours.length ? nodes.filter((n) => !ours.some((o) => o.contains(n))) : nodes);

  const UNREADABLE = 'its selector could not be read here, so it could not be checked against the owner\'s control bar';
  const BROWSER = '\u0001browser';  // the browser answers itself: not a selector, or not a node to ask
  const RAW = '\u0001raw';  // the browser's answer, less the bar's nodes it can find (ourFindable)
  const WEIGHED = '\u0001weighed';  // the selector weighs neighbours or content: answer() makes it
  const OURS = '\u0001ours';  // the node asked from is the bar's
  // The bar's nodes a selector can find: its host and pointer marks in the document, and what the page
  // put into them; and a key that names them, the same while they are the same nodes.
  const ourFindable = () => page.ourNodes().filter((n) => n.isConnected).flatMap((n) => [n, ...n.querySelectorAll('*')]);
  const serials = new WeakMap();
  let serial = 0;
  const KEY_STEM = Math.random().toString(36).slice(2) + ':';  // another world's keys name other nodes
  const findableKey = () => KEY_STEM + ourFindable().map((n) => {
    if (!serials.has(n)) serials.set(n, ++serial);
    return serials.get(n);
  }).join(',');
  // How a selector is answered as the page without the bar gives it, with the key of the bar's nodes
  // it can find. One that weighs no neighbour or content finds them only as themselves: RAW. Else
  // WEIGHED: answer() makes it.
  const plan = (selector) => {
    const text = readSelector(selector);
    if (text === undefined || (text !== null && relational(text))) return [WEIGHED, ''];
    return [RAW, findableKey()];
  };
  const answer = (root, selector, all) => (page.isOurs(root) ? [OURS] : select(root, selector, all));
  // The page's nodes the selector finds from root (all of them, or the first), as the page without the
  // bar would find them: first a status ('' for an answer, BROWSER, or why there is none), then the nodes.
  const select = (root, selector, all) => {
    if (!root || typeof root.querySelectorAll !== 'function') return [BROWSER];
    let found;
    try {
      found = [...root.querySelectorAll(selector)];
    } catch (e) {
      return [BROWSER];
    }
    const give = (nodes) => ['', ...(all ? nodes : nodes.slice(0, 1))];
    const tree = root.getRootNode();
    const here = ourIn(tree);
    if (!here.length) return give(found);
    const text = readSelector(selector);
    if (typeof text !== 'string') return [UNREADABLE];
    const which = relational(text);
    // Without a neighbour or a content to weigh, the bar's nodes only ever find themselves.
    if (!which) return give(pagesOwn(found, here));
    if (tree.nodeType !== Node.DOCUMENT_NODE)
      return ['its selector weighs neighbours or content (' + which + ') where the owner\'s control bar stands now ' +
        '(a page\'s own shadow tree or fragment), so it could not be answered as the page without the bar; ask again'];
    let read;
    try {
      read = [...root.querySelectorAll(text)];
    } catch (e) {
      return [UNREADABLE];
    }
    if (!same(read, found)) return [UNREADABLE];
    const { copy, live, twin } = copyOf(tree);
    for (const n of here) twin.get(n).remove();
    let asked;
    try {
      asked = [...(root === tree ? copy : twin.get(root)).querySelectorAll(forCopy(tree, text, twin))];
    } catch (e) {
      return [UNREADABLE];
    }
    return give(asked.map((c) => live.get(c)));
  };

  // A search reads its query as plain text, a selector and an XPath expression, in every document of the
  // page, and lists each node it finds once, in the order it first found them: only a document that
  // holds the bar's nodes can answer otherwise. First a status: '' when its results, less the bar's own
  // nodes, are the page's own; WATCHING when they are once the nodes that follow are left out too (found
  // only for the bar's place, and by no other reading), as a copy of the page showed, which holds while
  // the page does not change (searchSettled() tells); else why neither holds.
  const WATCHING = '\u0001watching';
  const xpathPlain = (query) => !/\[|::|\.\.|\(/.test(query.replace(/\b(text|node|comment)\s*\(\s*\)/g, ''));
  const xpathIn = (doc, query) => {
    try {
      const r = doc.evaluate(query, doc, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
      const out = [];
      for (let i = 0; i < r.snapshotLength; i++) {
        const n = r.snapshotItem(i);
        out.push(n.nodeType === Node.ATTRIBUTE_NODE ? n.ownerElement : n);
      }
      return out;
    } catch (e) {
      return null;  // not a list of nodes: the search leaves it out
    }
  };
  // Whether the search's plain reading could find the node: by its name, an attribute's name or value,
  // or its text, without case; the signs that make it a tag or an exact value are left off, so this
  // finds at least what the search finds.
  const plainMay = (n, query) => {
    const want = query.trim().replace(/^[<"]+|[>"]+$/g, '').toLowerCase();
    if (!want) return true;
    const has = (t) => String(t).toLowerCase().includes(want);
    if (n.nodeType === Node.ELEMENT_NODE)
      return has(n.nodeName) || [...n.attributes].some((a) => has(a.name) || has(a.value));
    return has(n.nodeValue || '');
  };
  let watch = null;
  const searchCheck = (query) => {
    if (watch) watch.observer.disconnect();
    watch = null;
    const docs = [...new Set(page.ourNodes().filter((n) => n.isConnected && n.getRootNode() === n.ownerDocument)
      .map((n) => n.ownerDocument))];
    const spellings = [...new Set([query, query.trim()])];
    const extra = [];
    let copied = false;
    for (const doc of docs) {
      const asks = [];
      for (const q of spellings) {
        const text = readSelector(q);
        if (text === undefined) return [UNREADABLE];
        if (text !== null && relational(text)) asks.push({ css: text });
        let path = false;
        try {
          doc.createExpression(q);
          path = true;
        } catch (e) { /* not XPath */ }
        if (path && !xpathPlain(q)) asks.push({ xpath: q });
      }
      if (!asks.length) continue;
      copied = true;
      const here = ourIn(doc);
      const { copy, live, twin } = copyOf(doc);
      let selectors;
      try {
        selectors = asks.map((a) => a.css && forCopy(doc, a.css, twin));
      } catch (e) {
        return [UNREADABLE];
      }
      const ask = () => asks.map((a, i) => {
        let found;
        try {
          found = a.css ? [...copy.querySelectorAll(selectors[i])] : xpathIn(copy, a.xpath);
        } catch (e) {
          found = null;
        }
        return found ? pagesOwn(found.map((c) => live.get(c)).filter(Boolean), here) : [];
      });
      const before = ask();
      for (const n of here) twin.get(n).remove();
      const after = ask();
      const without = new Set(after.flat());
      for (let i = 0; i < asks.length; i++) {
        const why = 'read as ' + (asks[i].css ? 'a selector' : 'an XPath expression') + ', it finds otherwise with the ' +
          'owner\'s control bar where it stands among the page\'s nodes; ' +
          (asks[i].css ? 'DOM.querySelectorAll answers it as the page without the bar' : 'search without predicates or axes that reach it');
        const had = new Set(before[i]);
        const has = new Set(after[i]);
        // A node found only without the bar cannot be put among the browser's results.
        if (after[i].some((n) => !had.has(n))) return [why];
        for (const n of before[i]) {
          if (has.has(n)) continue;
          // Found for the bar's place alone, it is left out; unless another reading, or the plain one,
          // may find it, in another turn than the browser found it.
          if (without.has(n) || plainMay(n, query)) return [why];
          extra.push(n);
        }
      }
    }
    if (!copied) return [''];
    const w = { changed: false };
    w.observer = new MutationObserver(() => { w.changed = true; });
    for (const doc of docs)
      w.observer.observe(doc, { subtree: true, childList: true, attributes: true, characterData: true });
    watch = w;
    return [WATCHING, ...new Set(extra)];
  };
  // Whether the page stayed as it was when the search was checked.
  const searchSettled = () => {
    const w = watch;
    watch = null;
    if (!w) return false;
    const quiet = !w.changed && !w.observer.takeRecords().length;
    w.observer.disconnect();
    return quiet;
  };

  // The nodes that held or lost one of the bar's nodes (the newest kept), and those that hold one now:
  // a count of children the browser told of them may count the bar's.
  const KEPT_HOLDERS = 1000;
  const held = [];
  const known = new WeakSet();
  const touched = (n) => {
    if (known.has(n)) return;
    known.add(n);
    held.push(new WeakRef(n));
    if (held.length > KEPT_HOLDERS) {
      const old = held.shift().deref();
      if (old) known.delete(old);
    }
  };
  const anyOf = (list, ours) => {
    for (let i = 0; i < list.length; i++) if (ours.has(list[i])) return true;
    return false;
  };
  new MutationObserver((records) => {
    const ours = new Set(page.ourNodes());
    for (const r of records) if (anyOf(r.addedNodes, ours) || anyOf(r.removedNodes, ours)) touched(r.target);
  }).observe(document, { childList: true, subtree: true });
  // As DevTools counts children: without blank text, and here without the bar's.
  const BLANK = /^[\t\n\v\f\r \u1680\u2000-\u200a\u2028\u205f\u3000]*$/;
  const countNow = (n) => {
    let k = 0;
    for (let c = n.firstChild; c; c = c.nextSibling)
      if (!(c.nodeType === Node.TEXT_NODE && BLANK.test(c.data)) && !page.ours(c)) k++;
    return k;
  };
  // Each such node in the document (the connection names no other by a number it keeps) followed by its
  // count of children now, without the bar's.
  const heldCounts = () => {
    const nodes = new Set(page.ourNodes().map((n) => n.parentNode));
    for (const ref of held) nodes.add(ref.deref());
    const out = [];
    for (const n of nodes) if (n && n.isConnected) out.push(n, countNow(n));
    return out;
  };

  Object.defineProperty(window, '__parviselAnswers', {
    value: Object.freeze({ plan, ourFindable, answer, searchCheck, searchSettled, heldCounts }),
    writable: false, configurable: false, enumerable: false,
  });
})();

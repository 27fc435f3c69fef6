() => {
  // Runs in the bar's world: the guard there knows the owner's secret fields and keeps the numbering
  // where the page cannot move it to another element.
  const page = window.__parviselPage;
  const fold = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const cut = (s, n) => Array.from(s).slice(0, n).join('');
  const first = (list) => { for (const c of list) { const f = fold(c); if (f) return f; } return ''; };
  const BUTTON_TYPES = new Set(['submit', 'button', 'reset']);
  const values = page.secretValues();
  // What the owner wrote in an editable area shows in the names of what holds it too.
  const hold = page.withholding(values);
  const selector = 'a[href],button,input,select,textarea,summary,[role=button],[role=link],[role=checkbox],[role=tab],[role=menuitem],[contenteditable=true],[onclick]';
  // Taken only as far as the listing goes.
  const candidates = (function* () {
    for (const e of document.querySelectorAll(selector)) if (String(e.type || '').toLowerCase() !== 'hidden') yield e;
  })();
  const { listed, at } = page.survey(candidates, 400);
  const found = new Set(listed);
  const refs = new Map();
  const elements = [];
  let frame = null;
  let n = 0;
  for (const e of listed) {
    const type = String(e.type || '').toLowerCase();
    const { seen, s } = at(e);
    const ref = 'e' + (++n);
    refs.set(ref, e);
    const tag = e.tagName.toLowerCase();
    let role = e.getAttribute('role');
    if (!role) {
      if (tag === 'a') role = 'link';
      else if (tag === 'input') role = type === 'checkbox' || type === 'radio' ? type : 'textbox';
      else if (tag === 'textarea') role = 'textbox';
      else if (tag === 'select') role = 'combobox';
      else role = tag;
    }
    // A secret field's value, and what the owner wrote in one, is never shown nor used as a name.
    const kind = page.kind(e, values);
    // Text alone, shown as written, reads the same without laying it out again.
    const text = fold(hold(kind && typeof e.value !== 'string' ? '' : e.childElementCount === 0 && s.textTransform === 'none' ?
      e.textContent : e.innerText));
    const labelEl = e.labels && e.labels.length ? e.labels[0] : null;
    const label = fold(hold(labelEl ? labelEl.innerText : ''));
    const aria = fold(hold(e.getAttribute('aria-label')));
    const placeholder = hold(e.getAttribute('placeholder'));
    const candidates = [aria, label, text, placeholder, hold(e.getAttribute('title')), hold(e.getAttribute('alt')), hold(e.getAttribute('name'))];
    if (!kind && typeof e.value === 'string') candidates.push(e.value);
    let line = '[' + ref + '] ' + role + ' "' + cut(first(candidates), 80) + '"';
    // A label only for assistive tools can say something else than what the owner reads on it.
    const shown = aria && first([label, text, tag === 'input' && BUTTON_TYPES.has(type) && !kind ? e.value : '', placeholder]);
    if (aria && aria.toLowerCase() !== shown.toLowerCase())
      line += shown ? ' (aria-label; it shows "' + cut(shown, 80) + '")' : ' (aria-label)';
    // So can a label the owner cannot see.
    if (!aria && label && !labelEl.contains(e) && page.drawn(labelEl, frame || (frame = page.frame()))) {
      const seenText = first([text, tag === 'input' && BUTTON_TYPES.has(type) && !kind ? e.value : '', placeholder]);
      if (seenText.toLowerCase() !== label.toLowerCase())
        line += seenText ? ' (label not shown; it shows "' + cut(seenText, 80) + '")' : ' (label not shown)';
    }
    if (tag === 'input' || tag === 'textarea') {
      const attr = e.getAttribute('name');
      if (attr) line += ' (name=' + hold(attr) + ')';
      if (type === 'password') line += ' [password: the agent never types here]';
      else if (kind === 'secret') line += e.value ? ' [secret: filled]' : ' [secret: empty]';
      else if (type === 'checkbox' || type === 'radio') { if (e.checked) line += ' checked'; }
      else if (kind === 'owner') line += ' [typed by the owner: not shown]';
      else line += ' value="' + cut(String(e.value || ''), 80) + '"';
    } else if (kind === 'owner') {
      line += ' [typed by the owner: not shown]';
    }
    if (tag === 'a' && e.hasAttribute('href')) line += ' -> ' + cut(hold(e.getAttribute('href')), 120);
    if (seen === 'hidden') line += ' [hidden]';
    else if (seen === 'covered' || seen === 'ours') line += ' [covered]';
    elements.push(line);
  }
  // Numbers from an earlier reading go; one that stays the same is not written again.
  for (const e of document.querySelectorAll('[data-parvisel-ref]')) if (!found.has(e)) e.removeAttribute('data-parvisel-ref');
  for (const [ref, e] of refs) if (e.getAttribute('data-parvisel-ref') !== ref) e.setAttribute('data-parvisel-ref', ref);
  page.numbered(refs);
  const body = document.body ? String(document.body.innerText || '') : '';
  const text = page.withheld(body, values).replace(/\n{3,}/g, '\n\n').trim();
  return { title: document.title, url: location.href, elements, text };
}

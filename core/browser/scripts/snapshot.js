(() => {
  const fold = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const cut = (s, n) => Array.from(s).slice(0, n).join('');
  // Card numbers, one-time codes and passwords: their values never leave the page.
  const secret = (e) => {
    const ac = String(e.getAttribute('autocomplete') || '').toLowerCase();
    return String(e.type || '').toLowerCase() === 'password' || ac.includes('cc-') || ac.includes('one-time-code') ||
      ac.includes('new-password') || ac.includes('current-password');
  };
  const visible = (e) => {
    const r = e.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    const s = getComputedStyle(e);
    return s.visibility !== 'hidden' && s.display !== 'none';
  };
  for (const e of document.querySelectorAll('[data-parvisel-ref]')) e.removeAttribute('data-parvisel-ref');
  const selector = 'a[href],button,input,select,textarea,summary,[role=button],[role=link],[role=checkbox],[role=tab],[role=menuitem],[contenteditable=true],[onclick]';
  const elements = [];
  let n = 0;
  for (const e of document.querySelectorAll(selector)) {
    if (n >= 400) break;
    if (String(e.type || '').toLowerCase() === 'hidden') continue;
    if (!visible(e)) continue;
    const ref = 'e' + (++n);
    e.setAttribute('data-parvisel-ref', ref);
    const tag = e.tagName.toLowerCase();
    const type = String(e.type || '').toLowerCase();
    let role = e.getAttribute('role');
    if (!role) {
      if (tag === 'a') role = 'link';
      else if (tag === 'input') role = type === 'checkbox' || type === 'radio' ? type : 'textbox';
      else if (tag === 'textarea') role = 'textbox';
      else if (tag === 'select') role = 'combobox';
      else role = tag;
    }
    const hidden = secret(e);
    const label = e.labels && e.labels.length ? e.labels[0].innerText : '';
    const candidates = [e.getAttribute('aria-label'), label, e.innerText, e.getAttribute('placeholder'),
      e.getAttribute('title'), e.getAttribute('alt'), e.getAttribute('name')];
    if (!hidden && typeof e.value === 'string') candidates.push(e.value);
    let name = '';
    for (const c of candidates) {
      const f = fold(c);
      if (f) { name = cut(f, 80); break; }
    }
    let line = '[' + ref + '] ' + role + ' "' + name + '"';
    if (tag === 'input' || tag === 'textarea') {
      const attr = e.getAttribute('name');
      if (attr) line += ' (name=' + attr + ')';
      if (type === 'password') line += ' [password: the agent never types here]';
      else if (hidden) line += e.value ? ' [secret: filled]' : ' [secret: empty]';
      else if (type === 'checkbox' || type === 'radio') { if (e.checked) line += ' checked'; }
      else line += ' value="' + cut(String(e.value || ''), 80) + '"';
    }
    if (tag === 'a' && e.hasAttribute('href')) line += ' -> ' + cut(e.getAttribute('href'), 120);
    elements.push(line);
  }
  const text = document.body ? String(document.body.innerText || '').replace(/\n{3,}/g, '\n\n').trim() : '';
  return { title: document.title, url: location.href, elements, text };
})()

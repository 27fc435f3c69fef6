(words) => {
  const fold = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const want = fold(words).toLowerCase();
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
  const nameOf = (e) => {
    // A secret field's value is never a name the agent can find it by.
    const value = secret(e) ? '' : e.value;
    for (const c of [e.getAttribute('aria-label'), e.innerText, value, e.getAttribute('title'), e.getAttribute('alt')]) {
      const f = fold(c);
      if (f) return f;
    }
    return '';
  };
  const selector = 'a[href],button,input[type=submit],input[type=button],summary,label,option,[role=button],[role=link],[role=menuitem],[role=tab],[role=option],[role=checkbox],[onclick]';
  const candidates = [];
  for (const e of document.querySelectorAll(selector)) if (visible(e)) candidates.push([e, nameOf(e)]);
  let hits = candidates.filter(([, n]) => n.toLowerCase() === want);
  if (!hits.length) hits = candidates.filter(([, n]) => n.toLowerCase().includes(want));
  if (!hits.length) return { error: 'nothing clickable on this page says "' + words + '"; read the page and use its ref, or try other words' };
  const inner = hits.filter(([e]) => !hits.some(([o]) => o !== e && e.contains(o)));
  const [pick, name] = inner[0];
  pick.scrollIntoView({ block: 'center', inline: 'center' });
  const b = pick.getBoundingClientRect();
  return { x: b.left + b.width / 2, y: b.top + b.height / 2, left: b.left, top: b.top, w: b.width, h: b.height,
    name: Array.from(name).slice(0, 80).join('') };
}

(ref) => {
  const e = document.querySelector('[data-parvisel-ref="' + ref + '"]');
  if (!e) return null;
  const fold = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const type = String(e.type || '');
  const ac = String(e.getAttribute('autocomplete') || '').toLowerCase();
  const secret = type.toLowerCase() === 'password' || ac.includes('cc-') || ac.includes('one-time-code') ||
    ac.includes('new-password') || ac.includes('current-password');
  const candidates = [e.getAttribute('aria-label'), e.innerText, e.getAttribute('placeholder'), e.getAttribute('name')];
  if (!secret && typeof e.value === 'string') candidates.push(e.value);
  let name = '';
  for (const c of candidates) {
    const f = fold(c);
    if (f) { name = Array.from(f).slice(0, 80).join(''); break; }
  }
  return { tag: e.tagName.toLowerCase(), type, name, secret };
}

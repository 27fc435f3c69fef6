(ref) => {
  // Runs in the bar's world, where the numbering and the owner's secret fields are kept.
  const page = window.__parviselPage;
  const e = page.element(ref);
  if (!e) return null;
  const fold = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const type = String(e.type || '');
  const kind = page.kind(e);
  const candidates = [e.getAttribute('aria-label'), kind && typeof e.value !== 'string' ? '' : e.innerText,
    e.getAttribute('placeholder'), e.getAttribute('name')];
  if (!kind && typeof e.value === 'string') candidates.push(e.value);
  let name = '';
  const hold = page.withholding();
  for (const c of candidates) {
    const f = fold(hold(c));
    if (f) { name = Array.from(f).slice(0, 80).join(''); break; }
  }
  return { tag: e.tagName.toLowerCase(), type, name, secret: kind === 'secret' };
}

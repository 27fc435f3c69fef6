(words, act) => {
  // Runs in the bar's world; act, when given, is called with the element found and its name.
  const page = window.__parviselPage;
  const fold = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const want = fold(words).toLowerCase();
  const values = page.secretValues();
  const hold = page.withholding(values);
  const nameOf = (e) => {
    // A secret field's value, or what the owner wrote in one (or in what it holds), is never a name the
    // agent can find it by.
    const kind = page.kind(e, values);
    const text = kind && typeof e.value !== 'string' ? '' : e.innerText;
    for (const c of [e.getAttribute('aria-label'), text, kind ? '' : e.value, e.getAttribute('title'), e.getAttribute('alt')]) {
      const f = fold(hold(c));
      if (f) return f;
    }
    return '';
  };
  const selector = 'a[href],button,input[type=submit],input[type=button],summary,label,option,[role=button],[role=link],[role=menuitem],[role=tab],[role=option],[role=checkbox],[onclick]';
  const candidates = [];
  // Only what the owner can see: a see-through twin of a button never stands in for it.
  const f = page.frame();
  for (const e of document.querySelectorAll(selector)) if (!page.drawn(e, f)) candidates.push([e, nameOf(e)]);
  let hits = candidates.filter(([, n]) => n.toLowerCase() === want);
  if (!hits.length) hits = candidates.filter(([, n]) => n.toLowerCase().includes(want));
  if (!hits.length) return { error: 'nothing clickable on this page says "' + words + '"; read the page and use its ref, or try other words' };
  const inner = hits.filter(([e]) => !hits.some(([o]) => o !== e && e.contains(o)));
  const [pick, full] = inner[0];
  const name = Array.from(full).slice(0, 80).join('');
  if (act) return act(pick, name);
  pick.scrollIntoView({ block: 'center', inline: 'center' });
  const b = pick.getBoundingClientRect();
  return { x: b.left + b.width / 2, y: b.top + b.height / 2, left: b.left, top: b.top, w: b.width, h: b.height, name };
}

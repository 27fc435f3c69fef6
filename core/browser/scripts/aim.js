async (target, o) => {
  // Runs in the bar's world, so nothing the page replaced in its own world (element boxes, the element
  // at a point, styles) answers here. o: {label, say: the label as messages show it, how: 'click' or
  // 'type', clear}.
  const page = window.__parviselPage;
  if (target == null) return null;
  const say = o.say || o.label;
  if (!(target instanceof Element)) {
    const { x, y } = target;
    if (page.onOurs(x, y)) return { error: say + ' is on the owner\'s control bar; the agent never clicks there' };
    const hit = document.elementFromPoint(x, y);
    if (!hit) return { x, y, token: '', label: o.label };
    if (page.drawn(hit) === 'hidden')
      return { error: 'at ' + say + ' lies something the owner cannot see (see-through or hidden); click what is drawn there by its ref or text' };
    const frame = hit instanceof HTMLIFrameElement || hit instanceof HTMLFrameElement || hit instanceof HTMLObjectElement ||
      hit instanceof HTMLEmbedElement;
    return { x, y, token: page.arm(hit, 'click'), frame, label: o.label };
  }
  const e = target;
  if (!e.isConnected) return null;
  // Measured as the owner sees it once scrolled to, after the page had its frames to react to the
  // scroll: a page that moves it on scroll has moved it by then.
  const frame = () => new Promise((done) => { requestAnimationFrame(() => done()); setTimeout(done, 100); });
  e.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  let r = e.getBoundingClientRect();
  for (let i = 0; i < 5; i++) {
    await frame();
    const n = e.getBoundingClientRect();
    if (n.left === r.left && n.top === r.top && n.width === r.width && n.height === r.height) break;
    r = n;
  }
  if (!e.isConnected) return null;
  const { seen, x, y } = page.look(e);
  if (seen === 'none' || seen === 'hidden')
    return { error: say + ' cannot be seen on the page (hidden, see-through, too small or outside it); read the page again' };
  if (seen === 'away') return { error: say + ' stays outside the visible window when scrolled to; read the page again' };
  if (seen === 'ours')
    return { error: say + ' is under the owner\'s control bar; the agent never clicks there. Scroll it clear of the bar, or ask the owner to move the bar' };
  if (seen === 'covered') return { error: say + ' is covered by another element at that point' };
  if (e.matches(':disabled')) return { error: say + ' is disabled' };
  if (o.how !== 'type') return { x, y, token: page.arm(e, 'click'), label: o.label };
  e.focus();
  if (o.clear && 'value' in e && typeof e.select === 'function') e.select();
  if (document.activeElement !== e) return { error: say + ' would not take the keyboard' };
  return { token: page.arm(e, 'keys'), label: o.label };
}

/* ==================== Libraries and the boot error screen ==================== */
// The libraries come from the page's own server (the tags before this script, each checked by
// its digest). Without three.js nothing can be drawn, so instead of a join form that does
// nothing the page says which file failed and what to try, and stops here.

// Why one carried library did not load: fetched again, the answer tells (a body that does not
// match its digest makes only the fetch that checks it fail).
async function libraryFailure(script) {
  const file = script.getAttribute('src');
  const res = await fetch(file, { cache: 'no-store' }).catch(() => null);
  if (!res) return `${file}: no answer from ${location.host || 'the server'}`;
  if (!res.ok) return `${file}: the server answered ${res.status}`;
  const intact = await fetch(file, { integrity: script.integrity, cache: 'no-store' }).then(() => true, () => false);
  return intact ? null : `${file}: its bytes are not the pinned library (damaged or replaced)`;
}

// Runs before records.js declares `$`, hence the plain lookups.
async function showBootError() {
  document.getElementById('join').style.display = 'none';
  document.getElementById('bootError').hidden = false;
  const scripts = [...document.querySelectorAll('script[src][integrity]')];
  const failures = (await Promise.all(scripts.map(libraryFailure))).filter(Boolean);
  document.getElementById('bootErrorWhy').textContent = failures.length ? failures.join('\n')
    : 'three.js loaded but did not run (the browser may be too old for it).';
}

if (typeof THREE === 'undefined') {
  showBootError();
  throw new Error('three.js did not load: the room cannot start');
}

// The landing page as a visitor gets it: served at the site root by the real launcher,
// rendered by headless Chromium. Links, the narrow layout, and no figures it does not have.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext, watchErrors, screenshot } from '../harness/browser.mjs';
import { startLauncher, SITE_URL } from '../harness/launcher.mjs';

const PAGE_URL = `${SITE_URL}/`;
const TITLE = 'Kelto Dovi — Jump into a 3D room and talk to people.';
// Long enough for anything the page changed by itself to show.
const SETTLE_MS = 2800;
const ROOM = 'radidezez-prototype.html';
const ROOM_URL = `${SITE_URL}/${ROOM}`;

// Every link of the page in document order: its text and its href as written.
const LINKS = [
  ['How to play', '#how'], ['Rules', '#rules'], ['More games', '#games'], ['Play free', ROOM],
  ['▶  Start Playing', ROOM], ['Play as Guest', ROOM],
  ['▶  Start Playing', ROOM],
  ['Rules', '#rules'],
];

let launcher;
let browser;

before(async () => {
  launcher = await startLauncher();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await launcher?.stop();
});

async function openPage({ width = 1280, height = 720, beforeLoad, phone = false } = {}) {
  const context = await newContext(browser, { viewport: { width, height }, ...(phone ? { hasTouch: true, isMobile: true } : {}) });
  const page = await context.newPage();
  const errors = watchErrors(page);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(PAGE_URL);
  return { page, errors, close: () => context.close() };
}

describe('page as served at the site root', () => {
  test('has its title, loads nothing but itself and logs no errors', async () => {
    const requests = [];
    const { page, errors, close } = await openPage({
      beforeLoad: (p) => p.on('request', (r) => requests.push(r.url())),
    });
    try {
      assert.equal(await page.title(), TITLE);
      await page.waitForTimeout(SETTLE_MS);
      assert.deepEqual(requests, [PAGE_URL]);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  });

  test('every link has its text and target', async () => {
    const { page, close } = await openPage();
    try {
      const links = await page.$$eval('a', (as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
      assert.deepEqual(links, LINKS);
    } finally { await close(); }
  });
});

// What following a link must do, by its target.
async function opensRoomPage(page, link) {
  await Promise.all([page.waitForURL(ROOM_URL), link.click()]);
  assert.equal(await page.textContent('body'), 'room');
}

async function scrollsToSection(page, link, href) {
  await link.click();
  assert.equal(page.url(), `${PAGE_URL}${href}`);
  // Smooth scrolling: poll until the section lands right under the bar (or give up), then judge.
  const measure = (sel) => ({
    sectionTop: document.querySelector(sel).getBoundingClientRect().top,
    kickerTop: document.querySelector(`${sel} .sec-h`).getBoundingClientRect().top,
    navBottom: document.querySelector('nav').getBoundingClientRect().bottom,
  });
  let m = await page.evaluate(measure, href);
  for (let tries = 0; tries < 50 && Math.abs(m.sectionTop - m.navBottom) >= 1; tries++) {
    await page.waitForTimeout(100);
    m = await page.evaluate(measure, href);
  }
  assert.ok(Math.abs(m.sectionTop - m.navBottom) < 1, `section at ${m.sectionTop}px, bar ends at ${m.navBottom}px`);
  assert.ok(m.kickerTop >= m.navBottom, `kicker at ${m.kickerTop}px is under the bar ending at ${m.navBottom}px`);
}

function followCheck(href) {
  if (href === ROOM) return ['opens the room page next to the landing page', opensRoomPage];
  return ["scrolls its section's heading into view below the bar", scrollsToSection];
}

describe('each link followed', () => {
  LINKS.forEach(([text, href], index) => {
    const [behaviour, check] = followCheck(href);
    test(`link ${index + 1} "${text}" ${behaviour}`, async () => {
      const { page, close } = await openPage({
        // The room page is not under test here; a stand-in keeps it from loading 3D.
        beforeLoad: (p) => p.route(ROOM_URL, (r) => r.fulfill({ contentType: 'text/html', body: 'room' })),
      });
      try {
        await check(page, page.locator('a').nth(index), href);
      } finally { await close(); }
    });
  });
});

describe('on a phone', () => {
  test('"Play free" tapped opens the room, which plays by touch', async () => {
    const { page, close } = await openPage({ width: 390, height: 844, phone: true });
    try {
      await page.tap('nav a.btn.primary');
      await page.waitForURL(ROOM_URL);
      await page.waitForFunction(() => typeof doJoin === 'function' && document.querySelectorAll('#swatches .sw').length > 0);
      await page.tap('#guestBtn');
      await page.waitForFunction(() => !!localAvatar);
      const got = await page.evaluate(() => ({
        stick: getComputedStyle(document.getElementById('touchStick')).display,
        legend: getComputedStyle(document.getElementById('keybinds')).display,
      }));
      assert.deepEqual(got, { stick: 'block', legend: 'none' });
    } finally { await close(); }
  });
});

// Layout at a width: the bar's links, the heading size and the columns of each grid.
async function measureLayout(page) {
  return page.evaluate(() => {
    const columns = (sel) => new Set([...document.querySelector(sel).children]
      .map((c) => Math.round(c.getBoundingClientRect().left))).size;
    const visible = (el) => el.getClientRects().length > 0;
    const barLinks = [...document.querySelectorAll('nav a')].filter(visible);
    // Bar items that wrap, stick out of the bar or overlap the item before them.
    const bar = document.querySelector('nav').getBoundingClientRect();
    let previousRight = 0;
    const misplaced = [document.querySelector('.logo'), ...barLinks].filter((el) => {
      const r = el.getBoundingClientRect();
      const wrong = r.top < bar.top || r.bottom > bar.bottom || r.left < previousRight ||
        r.right > innerWidth || el.getClientRects().length > 1 || r.height > 44;
      previousRight = r.right;
      return wrong;
    }).map((el) => el.textContent);
    return {
      barLinks: barLinks.map((a) => a.textContent), misplaced,
      heading: getComputedStyle(document.querySelector('h1')).fontSize,
      steps: columns('.steps'),
      rules: columns('#rules .two'), games: columns('.games'),
    };
  });
}

describe('layout by width', () => {
  const WIDE = {
    barLinks: ['How to play', 'Rules', 'More games', 'Play free'], misplaced: [],
    heading: '52px', steps: 4, rules: 2, games: 3,
  };
  const NARROW = {
    barLinks: ['Play free'], misplaced: [], heading: '36px', steps: 2, rules: 1, games: 1,
  };
  const cases = [[1280, WIDE, true], [721, WIDE, false], [720, NARROW, false], [600, NARROW, true], [320, NARROW, false]];

  for (const [width, expected, shoot] of cases) {
    test(`at ${width} px: ${expected === WIDE ? 'full bar, multi-column grids' : 'short bar, stacked grids'}, no sideways scroll`, async () => {
      const { page, errors, close } = await openPage({ width });
      try {
        assert.deepEqual(await measureLayout(page), expected);
        const { scrollWidth, clientWidth } = await page.evaluate(() => (
          { scrollWidth: document.documentElement.scrollWidth, clientWidth: document.documentElement.clientWidth }));
        assert.ok(scrollWidth <= clientWidth, `page is ${scrollWidth}px wide in a ${clientWidth}px window`);
        if (shoot) await screenshot(page, `landing-${width}`, { fullPage: true });
        assert.deepEqual(errors, []);
      } finally { await close(); }
    });
  }

  test('the 62 px bar stays at the top while scrolling', async () => {
    const { page, close } = await openPage({ width: 600 });
    try {
      await page.evaluate(() => { document.documentElement.style.scrollBehavior = 'auto'; scrollTo(0, 2000); });
      const bar = await page.evaluate(() => {
        const r = document.querySelector('nav').getBoundingClientRect();
        return { top: r.top, height: r.height, scrollY };
      });
      assert.deepEqual(bar, { top: 0, height: 62, scrollY: 2000 });
    } finally { await close(); }
  });
});

// Without a source of real figures the page claims none: no count of players, rooms or
// accounts, and nothing that changes by itself.
describe('figures', () => {
  test('the page claims no figures and changes nothing by itself', async () => {
    const { page, errors, close } = await openPage();
    try {
      const before = await page.content();
      await page.waitForTimeout(SETTLE_MS);
      assert.equal(await page.content(), before);
      assert.doesNotMatch(await page.textContent('body'), /playing right now|online|active rooms|accounts created|\d,\d{3}/);
      assert.deepEqual(errors, []);
    } finally { await close(); }
  });
});

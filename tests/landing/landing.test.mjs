// The landing page as a visitor gets it: served at the site root by the real launcher,
// rendered by headless Chromium. Links, the narrow layout, the simulated live figures.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext, watchErrors, screenshot } from '../harness/browser.mjs';
import { startLauncher, SITE_URL } from '../harness/launcher.mjs';

const PAGE_URL = `${SITE_URL}/`;
const TITLE = 'Kelto Dovi — Jump into a 3D room and talk to people.';
const TICK_MS = 2500;
const ROOM = 'radidezez-prototype.html';
const ROOM_URL = `${SITE_URL}/${ROOM}`;

// Every link of the page in document order: its text and its href as written.
const LINKS = [
  ['How to play', '#how'], ['Rules', '#rules'], ['More games', '#games'],
  ['Download', '/download'], ['Discord', '#'], ['Log in', '#'], ['Play free', ROOM],
  ['▶  Start Playing', ROOM], ['Play as Guest', ROOM], ['⬇  Download for Windows', '/download'],
  ['▶  Start Playing', ROOM],
  ['Discord', '#'], ['Rules', '#'], ['Privacy', '#'], ['Terms', '#'], ['Support', '#'],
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

async function openPage({ width = 1280, height = 720, beforeLoad } = {}) {
  const context = await newContext(browser, { viewport: { width, height } });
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
      await page.waitForTimeout(TICK_MS + 300);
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

async function showsNotFound(page, link) {
  const [response] = await Promise.all([page.waitForNavigation(), link.click()]);
  assert.equal(response.url(), `${SITE_URL}/download`);
  assert.equal(response.status(), 404);
  assert.equal(response.headers()['content-type'], 'text/plain; charset=utf-8');
  assert.equal(await response.text(), '404 page not found\n');
  assert.equal(await page.textContent('body'), '404 page not found\n');
}

async function staysOnPage(page, link) {
  await page.evaluate(() => { window.stillHere = true; });
  await link.click();
  assert.equal(page.url(), `${PAGE_URL}#`);
  assert.equal(await page.evaluate(() => window.stillHere), true);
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
  if (href === '/download') return ["shows the launcher's 404 text", showsNotFound];
  if (href === '#') return ['stays on the page', staysOnPage];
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
      stats: columns('.stats'), steps: columns('.steps'),
      rules: columns('#rules .two'), games: columns('.games'),
    };
  });
}

describe('layout by width', () => {
  const WIDE = {
    barLinks: ['How to play', 'Rules', 'More games', 'Download', 'Discord', 'Log in', 'Play free'], misplaced: [],
    heading: '52px', stats: 3, steps: 4, rules: 2, games: 3,
  };
  const NARROW = {
    barLinks: ['Log in', 'Play free'], misplaced: [], heading: '36px', stats: 1, steps: 2, rules: 1, games: 1,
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

// The figures as shown, parsed back and checked against the browser's own number format.
async function readFigures(page) {
  return page.evaluate(() => {
    const figures = {};
    for (const id of ['livecount', 's-players', 's-rooms', 's-accounts']) {
      const text = document.getElementById(id).textContent;
      const value = Number(text.replace(/\D/g, ''));
      figures[id] = { text, value, formatted: text === value.toLocaleString() };
    }
    return figures;
  });
}

function figureValues(figures) {
  return {
    players: figures['s-players'].value, pill: figures.livecount.value,
    rooms: figures['s-rooms'].value, accounts: figures['s-accounts'].value,
  };
}

describe('simulated live figures', () => {
  // Math.random answers the page's current `fixedRandom`, so the ends of each range show.
  async function openWithClock({ fixedRandom } = {}) {
    return openPage({
      width: 800,
      beforeLoad: async (page) => {
        if (fixedRandom !== undefined) {
          await page.addInitScript((r) => { window.fixedRandom = r; Math.random = () => window.fixedRandom; }, fixedRandom);
        }
        await page.clock.install({ time: 0 });
        await page.clock.pauseAt(1000);
      },
    });
  }

  test('static figures show until the first tick 2500 ms after load', async () => {
    const { page, close } = await openWithClock({ fixedRandom: 0 });
    try {
      const initial = { players: 1248, pill: 1248, rooms: 86, accounts: 214905 };
      assert.deepEqual(figureValues(await readFigures(page)), initial);
      assert.equal((await readFigures(page))['s-accounts'].text, '214,905');
      await page.clock.runFor(TICK_MS - 1);
      assert.deepEqual(figureValues(await readFigures(page)), initial);
      await page.clock.runFor(1);
      assert.deepEqual(figureValues(await readFigures(page)),
        { players: 1228, pill: 1228, rooms: 83, accounts: 214905 });
    } finally { await close(); }
  });

  test('each tick draws players and rooms from their ranges and adds 0 to 2 accounts', async () => {
    const { page, close } = await openWithClock({ fixedRandom: 0 });
    try {
      // Random number of the tick -> figures after it (accounts accumulate).
      const ticks = [
        [0, { players: 1228, pill: 1228, rooms: 83, accounts: 214905 }],
        [0.9999999, { players: 1267, pill: 1267, rooms: 88, accounts: 214907 }],
        [0.5, { players: 1248, pill: 1248, rooms: 86, accounts: 214908 }],
        [0.34, { players: 1241, pill: 1241, rooms: 85, accounts: 214909 }],
      ];
      for (const [r, expected] of ticks) {
        await page.evaluate((value) => { window.fixedRandom = value; }, r);
        await page.clock.runFor(TICK_MS);
        assert.deepEqual(figureValues(await readFigures(page)), expected, `random ${r}`);
      }
    } finally { await close(); }
  });

  test('over many ticks the pill equals the players box and accounts only grow', async () => {
    const { page, errors, close } = await openWithClock();
    try {
      let accounts = 214905;
      for (let tick = 1; tick <= 30; tick++) {
        await page.clock.runFor(TICK_MS);
        const figures = await readFigures(page);
        const { players, rooms, accounts: now } = figureValues(figures);
        assert.equal(figures.livecount.text, figures['s-players'].text, `tick ${tick}`);
        assert.ok(players >= 1228 && players <= 1267, `players ${players} at tick ${tick}`);
        assert.ok(rooms >= 83 && rooms <= 88, `rooms ${rooms} at tick ${tick}`);
        assert.ok(now - accounts >= 0 && now - accounts <= 2, `accounts ${accounts} -> ${now} at tick ${tick}`);
        for (const [id, f] of Object.entries(figures)) {
          assert.ok(f.formatted, `${id} "${f.text}" is not in the browser's number format`);
        }
        accounts = now;
      }
      assert.deepEqual(errors, []);
    } finally { await close(); }
  });
});

// Prints how the page copes with a large input in chromium: the time to
// convert it, then the longest task the page runs from the moment the listing
// is shown while it is scrolled to its end and back, a line ticked and the
// one-line view opened. Needs the web build and npm ci in web/:
// node web/bench_page.js build/web/site [megabytes of input]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { createSiteServer } from './static_site.js';

const DEFAULT_MEGABYTES = 200;
const RECORD = ':109D9500EF404521A29DEF0A45EF2E45C9484900F0\r\n';
const CHROMIUM = process.env.TVK_CHROMIUM || '/usr/bin/chromium';
const TIMEOUT_MS = 600000;
const SETTLE_MS = 500;

const [siteArgument, megabytes = DEFAULT_MEGABYTES] = process.argv.slice(2);
if (!siteArgument) {
    console.error('usage: node web/bench_page.js path/to/build/web/site [megabytes]');
    process.exit(2);
}
const siteDir = path.resolve(siteArgument);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tvk_hex-bench-'));
const server = createSiteServer(siteDir);
let browser;
try {
    const input = path.join(work, 'large.hex');
    const records = Math.ceil((megabytes * 1e6) / RECORD.length);
    fs.writeFileSync(input, RECORD.repeat(records), 'latin1');
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--headless', '--no-sandbox'],
        env: { ...process.env, HOME: work, XDG_CONFIG_HOME: work, XDG_CACHE_HOME: work } });
    const page = await browser.newPage({ viewport: { width: 390, height: 800 } });
    page.setDefaultTimeout(TIMEOUT_MS);
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.locator('#needs-script').waitFor({ state: 'hidden' });
    await page.evaluate(() => {
        window.benchTasks = [];
        new PerformanceObserver((list) => window.benchTasks.push(...list.getEntries().map(
            (task) => ({ start: task.startTime, duration: task.duration })))).observe({ type: 'longtask' });
    });

    const started = Date.now();
    await page.setInputFiles('#file', input);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Converted'));
    const converted = (Date.now() - started) / 1000;
    const shownAt = await page.evaluate(() => performance.now());

    const lines = await page.evaluate(() => document.getElementById('progress').textContent);
    for (const fraction of [1, 0.5, 0, 1]) {
        await page.evaluate((f) => {
            const box = document.getElementById('listing-box');
            box.scrollTop = f * (box.scrollHeight - box.clientHeight);
        }, fraction);
        await page.waitForTimeout(SETTLE_MS);
    }
    const last = await page.evaluate(() => {
        const drawn = document.querySelectorAll('#listing [data-line]');
        return drawn[drawn.length - 1].dataset.line;
    });
    await page.click(`#listing [data-line="${last}"]`);
    await page.getByRole('button', { name: 'One line at a time' }).click();
    await page.waitForTimeout(SETTLE_MS);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(SETTLE_MS);

    const tasks = await page.evaluate((from) => window.benchTasks.filter((task) => task.start >= from), shownAt);
    const longest = tasks.reduce((most, task) => Math.max(most, task.duration), 0);
    console.log(`input: ${megabytes} MB, ${lines}; converted and shown in ${converted.toFixed(1)} s`);
    console.log(`last line drawn: ${last}; after the listing was shown: ${tasks.length} tasks over 50 ms, ` +
        `the longest ${longest.toFixed(0)} ms`);
} finally {
    await browser?.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
}

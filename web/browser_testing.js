// What the page's tests in Chromium share: the built site served on a local
// origin, Debian's chromium driven by playwright-core with a profile that
// goes at the end, pages that collect their errors, and ways to give a file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

import { createSiteServer } from './static_site.js';
import { webBuildDir } from './testing.js';

let playwright;
try {
    playwright = await import('playwright-core');
} catch (error) {
    throw new Error(`playwright-core is missing (${error.message}): run ` +
        '"PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci" in web/ first');
}

// Whatever happens, the browser and the servers are gone well before ctest's timeout.
const WATCHDOG_MS = 540000;
const ACTION_TIMEOUT_MS = 30000;
const CLOSE_TIMEOUT_MS = 10000;
const CHROMIUM_ARGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-sandbox'];

export const TEST_TIMEOUT_MS = 240000;
export const chromiumPath = process.env.TVK_CHROMIUM || '/usr/bin/chromium';
export const siteDir = path.join(webBuildDir(), 'site');
export const singlePage = path.join(webBuildDir(), 'tvk_hex.html');

// The browser's profile, downloads and temporary files, and this process's,
// all in one directory that goes at the end.
export const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tvk_hex-page-'));
process.env.TMPDIR = work;

const servers = [];
export const browser = { context: undefined, requests: [] };

// The site as a plain static host serves it; the module as bytes of no known type.
export function serveSite() {
    const site = createSiteServer(siteDir);
    servers.push(site);
    return new Promise((resolve, reject) => {
        site.once('error', reject);
        site.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${site.address().port}`));
    });
}

const withTimeout = (promise, ms) => Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms).unref())]);

export async function cleanUp() {
    if (browser.context)
        await withTimeout(browser.context.close().catch(() => {}), CLOSE_TIMEOUT_MS);
    browser.context = undefined;
    for (const server of servers.splice(0)) {
        server.closeAllConnections();
        await withTimeout(new Promise((resolve) => server.close(resolve)), CLOSE_TIMEOUT_MS);
    }
    fs.rmSync(work, { recursive: true, force: true });
}

// Playwright kills the browser when this process exits.
setTimeout(() => {
    console.error(`page tests: still running after ${WATCHDOG_MS} ms, stopping`);
    cleanUp().finally(() => process.exit(1));
}, WATCHDOG_MS).unref();

export async function launch() {
    assert.ok(fs.existsSync(chromiumPath), `${chromiumPath} is missing: apt-get install chromium, or set TVK_CHROMIUM`);
    const home = path.join(work, 'home');
    fs.mkdirSync(home);
    const context = await playwright.chromium.launchPersistentContext(path.join(work, 'profile'), {
        executablePath: chromiumPath,
        headless: true,
        args: CHROMIUM_ARGS,
        acceptDownloads: true,
        downloadsPath: path.join(work, 'downloads'),
        // A UTF-8 locale, or chromium names a download with letters beyond ASCII "download".
        env: { ...process.env, HOME: home, XDG_CONFIG_HOME: home, XDG_CACHE_HOME: home, TMPDIR: work,
               LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' },
        viewport: { width: 1000, height: 1000 },
        timeout: ACTION_TIMEOUT_MS,
    });
    context.setDefaultTimeout(ACTION_TIMEOUT_MS);
    context.on('request', (request) => browser.requests.push(request.url()));
    browser.context = context;
    return context;
}

// A page, with every script error and console error it reports.
export async function openPage(url, viewport) {
    const page = await browser.context.newPage();
    if (viewport)
        await page.setViewportSize(viewport);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
        if (message.type() === 'error')
            errors.push(message.text());
    });
    await page.goto(url);
    await page.locator('#needs-script').waitFor({ state: 'hidden' });
    return { page, errors };
}

export function giveThroughInput(page, name, bytes) {
    return page.setInputFiles('#file', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
}

// A drop as the browser makes it: a DataTransfer carrying the File, made in the page.
export function giveByDrop(page, name, bytes) {
    return page.evaluate(({ fileName, base64 }) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([data], fileName));
        for (const type of ['dragenter', 'dragover', 'drop'])
            document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }, { fileName: name, base64: Buffer.from(bytes).toString('base64') });
}

export async function waitForListing(page, name) {
    await page.waitForFunction((fileName) => document.getElementById('status').textContent.startsWith(
        `Converted ${fileName}:`), name);
}

// The listing's name and bytes as saved by the Download button, pressed with key (or clicked).
export async function checkDownload(page, expected, label, key) {
    const download = page.getByRole('button', { name: /^Download/ });
    assert.equal(await download.textContent(), `Download ${expected.name}`, `${label}: the download's label`);
    const press = key ? download.focus().then(() => page.keyboard.press(key)) : download.click();
    const [saved] = await Promise.all([page.waitForEvent('download'), press]);
    assert.equal(saved.suggestedFilename(), expected.name, `${label}: the download's name`);
    assert.ok(Buffer.from(expected.bytes).equals(fs.readFileSync(await saved.path())), `${label}: the download's bytes`);
    await saved.delete();
}

// axe-core's rules on the page as it is now; every violation, with where it is.
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export async function checkAccessible(page, label) {
    // Evaluated through the debugging protocol, which the page's policy on scripts does not cover.
    if (!(await page.evaluate('typeof window.axe !== "undefined"')))
        await page.evaluate(axeSource);
    const violations = await page.evaluate(async () => {
        const results = await window.axe.run(document, { resultTypes: ['violations'] });
        return results.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
    });
    assert.deepEqual(violations, [], `${label}: axe-core's violations`);
}

// The page in Chromium: a file given through the file input or dropped on the
// window gives the command-line program's listing on screen and in the
// download, under the program's name, and the page asks nothing of any other
// origin. The single-file page is checked the same way from file://.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { cliListing, cliPath, exampleCase, largeCase, latin1, randomCases, webBuildDir } from './testing.js';

let playwright;
try {
    playwright = await import('playwright-core');
} catch (error) {
    throw new Error(`playwright-core is missing (${error.message}): run ` +
        '"PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci" in web/ first');
}

// Whatever happens, the browser and the server are gone well before ctest's timeout.
const WATCHDOG_MS = 300000;
const ACTION_TIMEOUT_MS = 30000;
const TEST_TIMEOUT_MS = 180000;
const CLOSE_TIMEOUT_MS = 10000;
const CHROMIUM_ARGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-sandbox'];
const RANDOM_CASES = 24;
const RANDOM_SEED = 7;
const HEADER_ONLY_BYTES = 'AsmPrgm\r\n'.length;
const MAX_NUMBERED_LINES = 20000;

const chromiumPath = process.env.TVK_CHROMIUM || '/usr/bin/chromium';
const siteDir = path.join(webBuildDir(), 'site');
const singlePage = path.join(webBuildDir(), 'tvk_hex.html');

// The browser's profile, downloads and temporary files, and this process's,
// all in one directory that goes at the end.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tvk_hex-page-'));
process.env.TMPDIR = work;

let server;
let origin;
let context;
const requests = [];

function serveSite() {
    // The module is served as bytes of no known type, as a plain static host may.
    const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
    const site = http.createServer((request, response) => {
        const name = new URL(request.url, 'http://host').pathname.slice(1) || 'index.html';
        const file = path.join(siteDir, name);
        if (path.dirname(file) !== siteDir || !fs.existsSync(file)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
        response.end(fs.readFileSync(file));
    });
    return new Promise((resolve, reject) => {
        site.once('error', reject);
        site.listen(0, '127.0.0.1', () => resolve(site));
    });
}

const withTimeout = (promise, ms) => Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms).unref())]);

async function cleanUp() {
    if (context)
        await withTimeout(context.close().catch(() => {}), CLOSE_TIMEOUT_MS);
    context = undefined;
    if (server) {
        server.closeAllConnections();
        await withTimeout(new Promise((resolve) => server.close(resolve)), CLOSE_TIMEOUT_MS);
    }
    server = undefined;
    fs.rmSync(work, { recursive: true, force: true });
}

// Playwright kills the browser when this process exits.
setTimeout(() => {
    console.error(`page tests: still running after ${WATCHDOG_MS} ms, stopping`);
    cleanUp().finally(() => process.exit(1));
}, WATCHDOG_MS).unref();

before(async () => {
    cliPath();
    assert.ok(fs.existsSync(chromiumPath), `${chromiumPath} is missing: apt-get install chromium, or set TVK_CHROMIUM`);
    server = await serveSite();
    origin = `http://127.0.0.1:${server.address().port}`;
    const home = path.join(work, 'home');
    fs.mkdirSync(home);
    context = await playwright.chromium.launchPersistentContext(path.join(work, 'profile'), {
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
    context.on('request', (request) => requests.push(request.url()));
});

after(cleanUp);

// A page, with every script error and console error it reports.
async function openPage(url) {
    const page = await context.newPage();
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

function giveThroughInput(page, name, bytes) {
    return page.setInputFiles('#file', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
}

// A drop as the browser makes it: a DataTransfer carrying the File, made in the page.
function giveByDrop(page, name, bytes) {
    return page.evaluate(({ fileName, base64 }) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([data], fileName));
        for (const type of ['dragenter', 'dragover', 'drop'])
            document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }, { fileName: name, base64: Buffer.from(bytes).toString('base64') });
}

async function waitForListing(page, name) {
    await page.waitForFunction((fileName) => document.getElementById('status').textContent.startsWith(
        `Converted ${fileName}:`), name);
}

// What the page shows against the program's listing and name.
async function checkShown(page, expected, label) {
    const shown = await page.evaluate(() => ({
        listing: document.getElementById('listing').textContent,
        name: document.getElementById('listing-name').textContent,
        numbers: document.getElementById('gutter').textContent,
        empty: !document.getElementById('empty-note').hidden,
        overlay: !document.getElementById('drop-overlay').hidden,
    }));
    assert.equal(JSON.stringify(shown.listing), JSON.stringify(Buffer.from(expected.bytes).toString('latin1')),
        `${label}: the listing shown`);
    assert.equal(shown.name, expected.name, `${label}: the listing's name shown`);
    // One number for each line after the AsmPrgm line, none past the last;
    // none at all for listings far longer than a calculator holds.
    const lines = Buffer.from(expected.bytes).toString('latin1').replace(/\n$/, '').split('\n').length;
    const numbers = Array.from({ length: lines }, (_, i) => (i === 0 ? '' : String(i)));
    assert.equal(shown.numbers, lines > MAX_NUMBERED_LINES ? '' : numbers.join('\n'), `${label}: the line numbers`);
    assert.equal(shown.empty, expected.bytes.length === HEADER_ONLY_BYTES, `${label}: the note on no data`);
    assert.equal(shown.overlay, false, `${label}: the drop overlay is gone`);
}

// The download's name and bytes against the program's. Chromium holds back a
// tab's downloads that follow one another within milliseconds, so each page
// saves one listing.
async function checkDownload(page, expected, label) {
    const download = page.getByRole('link', { name: /^Download/ });
    assert.equal(await download.textContent(), `Download ${expected.name}`, `${label}: the download's label`);
    const [saved] = await Promise.all([page.waitForEvent('download'), download.click()]);
    assert.equal(saved.suggestedFilename(), expected.name, `${label}: the download's name`);
    assert.ok(Buffer.from(expected.bytes).equals(fs.readFileSync(await saved.path())), `${label}: the download's bytes`);
    await saved.delete();
}

// A fresh page given one file: what it shows and saves is the program's.
async function checkConversion(url, give, name, bytes, label, screenshot) {
    const expected = cliListing(bytes, name);
    const { page, errors } = await openPage(url);
    await give(page, name, bytes);
    await waitForListing(page, name);
    await checkShown(page, expected, label);
    if (screenshot)
        await page.screenshot({ path: screenshot, fullPage: true });
    await checkDownload(page, expected, label);
    assert.deepEqual(errors, [], `${label}: errors in the page`);
    await page.close();
}

// Every request so far went to the site's own origin, and the site's files were among them.
function checkOwnOrigin() {
    assert.deepEqual(requests.filter((url) => new URL(url).origin !== origin), [], 'requests to other origins');
    for (const file of ['/', '/tvk_hex.js', '/tvk_hex.wasm'])
        assert.ok(requests.includes(`${origin}${file}`), `${file} was requested`);
}

// Fixed inputs whose listings show on screen what a page could get wrong:
// a lone CR, bytes above 0x7F, NUL, no data at all.
const FIXED_CASES = [
    ['bytes above 0x7F and a lone CR', ':10000000AB\rCD\xff\xc3\xa9EF\x80\x9f00\r\n:04000000A1B2C3D4\x1a00\r\n'],
    ['a NUL in a record', ':10000000ABCD\0EF12\r\n:0300000012345600\r\n'],
    ['no data records', ':020000040000FA\r\n:00000001FF\r\n'],
];

test('the site: files given through the input or by a drop are shown and saved as the program writes them',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const url = `${origin}/`;
        const example = exampleCase();
        await checkConversion(url, giveThroughInput, 'prog.hex', example.bytes, example.label,
            path.join(webBuildDir(), 'screenshot.png'));
        let conversions = 1;
        for (const [label, text] of FIXED_CASES) {
            await checkConversion(url, giveThroughInput, 'input.hex', latin1(text), `${label}, input`);
            await checkConversion(url, giveByDrop, 'drop.hex', latin1(text), `${label}, drop`);
            conversions += 2;
        }
        for (const [i, { label, bytes }] of randomCases(RANDOM_CASES, RANDOM_SEED).entries()) {
            await checkConversion(url, i % 2 === 0 ? giveThroughInput : giveByDrop, 'random.hex', bytes, label);
            ++conversions;
        }
        const large = largeCase(60000);
        await checkConversion(url, giveThroughInput, 'large.hex', large.bytes, large.label);
        ++conversions;
        // Web names lose their last four UTF-16 units.
        for (const [name, listingName] of [['prog.héx', 'prog_83p.hex'], ['Übung.hex', 'Übung_83p.hex']]) {
            const expected = { name: listingName, bytes: cliListing(example.bytes).bytes };
            const { page, errors } = await openPage(url);
            await giveThroughInput(page, name, example.bytes);
            await waitForListing(page, name);
            await checkShown(page, expected, name);
            await checkDownload(page, expected, name);
            assert.deepEqual(errors, [], `${name}: errors in the page`);
            await page.close();
            ++conversions;
        }
        console.log(`compared ${conversions} conversions in the page, on screen and saved`);
        checkOwnOrigin();
    });

test('the site: one page converts file after file', { timeout: TEST_TIMEOUT_MS }, async () => {
    const { page, errors } = await openPage(`${origin}/`);
    const inputs = [['prog.hex', exampleCase().bytes], ['none.hex', latin1(FIXED_CASES[2][1])],
        ['cr.hex', latin1(FIXED_CASES[0][1])]];
    let expected;
    for (const [i, [name, bytes]] of inputs.entries()) {
        expected = cliListing(bytes, name);
        await (i % 2 === 0 ? giveThroughInput : giveByDrop)(page, name, bytes);
        await waitForListing(page, name);
        await checkShown(page, expected, `${name} after ${i} others`);
    }
    await checkDownload(page, expected, 'the last of several');
    assert.deepEqual(errors, []);
    await page.close();
    checkOwnOrigin();
});

test('the file input and the download are labelled and reached with Tab, with a visible focus',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const { page, errors } = await openPage(`${origin}/`);
        const input = page.getByLabel('Choose an Intel HEX file');
        assert.equal(await input.getAttribute('id'), 'file');
        const focusedId = () => page.evaluate(() => document.activeElement?.id);
        await page.keyboard.press('Tab');
        assert.equal(await focusedId(), 'file', 'the first Tab reaches the file input');
        const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
        assert.notEqual(outline, 'none', 'the focused input shows its focus');

        await giveThroughInput(page, 'prog.hex', exampleCase().bytes);
        await waitForListing(page, 'prog.hex');
        await page.keyboard.press('Tab');
        assert.equal(await focusedId(), 'download', 'the next Tab reaches the download');
        assert.equal(await page.getByRole('link', { name: /^Download/ }).evaluate((e) => e === document.activeElement),
            true, 'the focused link is named Download');
        assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none',
            'the focused download shows its focus');
        const [saved] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
        assert.equal(saved.suggestedFilename(), 'prog_83p.hex', 'Enter on the download saves the listing');
        await saved.delete();
        await page.keyboard.press('Shift+Tab');
        assert.equal(await focusedId(), 'file', 'Shift+Tab goes back to the file input');
        assert.deepEqual(errors, []);
        await page.close();
        checkOwnOrigin();
    });

test('the single-file page converts from file:// and asks for nothing else', { timeout: TEST_TIMEOUT_MS }, async () => {
    const url = pathToFileURL(singlePage).href;
    requests.length = 0;
    const example = exampleCase();
    await checkConversion(url, giveThroughInput, 'prog.hex', example.bytes, `${example.label}, single file`);
    for (const [label, text] of FIXED_CASES)
        await checkConversion(url, giveByDrop, 'drop.hex', latin1(text), `${label}, single file, drop`);
    assert.deepEqual(requests.filter((request) => request !== url && !request.startsWith('blob:')), [],
        'requests for anything but the page');
    assert.ok(requests.includes(url), 'the page was requested');
});

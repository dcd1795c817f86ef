// The page in Chromium: a file given through the file input or dropped on the
// window gives the command-line program's listing on screen and in the
// download, under the program's name, and the page asks nothing of any other
// origin. The single-file page is checked the same way from file://.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import {
    browser, checkDownload, cleanUp, giveByDrop, giveThroughInput, launch, openPage, serveSite, singlePage,
    TEST_TIMEOUT_MS, waitForListing,
} from './browser_testing.js';
import { cliListing, cliPath, exampleCase, largeCase, latin1, randomCases, webBuildDir } from './testing.js';

const RANDOM_CASES = 24;
const RANDOM_SEED = 7;
const HEADER_ONLY_BYTES = 'AsmPrgm\r\n'.length;
// Every line is in the page up to this many lines of digits.
const MAX_DRAWN_LINES = 20000;

let origin;
const requests = browser.requests;

before(async () => {
    cliPath();
    origin = await serveSite();
    await launch();
});

after(cleanUp);

// What the page shows against the program's listing and name: the whole
// listing as its text, a line element for each line of digits numbered from
// 1; a listing far longer than a calculator holds is drawn from its start,
// a window at a time.
async function checkShown(page, expected, label) {
    const text = Buffer.from(expected.bytes).toString('latin1');
    const lines = text.replace(/\n$/, '').split('\n').length - 1;
    // A window of a long listing is drawn once its lines are read, after the status says so.
    if (lines > MAX_DRAWN_LINES)
        await page.waitForFunction(() => document.querySelector('#listing [data-line]') !== null);
    const shown = await page.evaluate(() => ({
        listing: document.getElementById('listing').textContent,
        name: document.getElementById('listing-name').textContent,
        numbers: Array.from(document.querySelectorAll('#listing [data-line]'), (line) => line.dataset.line),
        progress: document.getElementById('progress').textContent,
        empty: !document.getElementById('empty-note').hidden,
        overlay: !document.getElementById('drop-overlay').hidden,
    }));
    if (lines <= MAX_DRAWN_LINES) {
        assert.equal(JSON.stringify(shown.listing), JSON.stringify(text), `${label}: the listing shown`);
        assert.deepEqual(shown.numbers, Array.from({ length: lines }, (_, i) => String(i + 1)),
            `${label}: the line elements`);
    } else {
        assert.ok(shown.numbers.length > 0 && shown.numbers.length < 1000, `${label}: a window of lines`);
        assert.deepEqual(shown.numbers, shown.numbers.map((_, i) => String(i + 1)), `${label}: the first lines`);
        assert.ok(text.startsWith(shown.listing) && shown.listing.endsWith('\n'), `${label}: the first lines' text`);
    }
    assert.equal(shown.progress, `0 of ${lines.toLocaleString('en-US')} line${lines === 1 ? '' : 's'} typed`,
        `${label}: the progress`);
    assert.equal(shown.name, expected.name, `${label}: the listing's name shown`);
    assert.equal(shown.empty, expected.bytes.length === HEADER_ONLY_BYTES, `${label}: the note on no data`);
    assert.equal(shown.overlay, false, `${label}: the drop overlay is gone`);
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
    for (const file of ['/', '/page.js', '/tvk_hex.js', '/tvk_hex.wasm'])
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
        assert.equal(await page.getByRole('button', { name: /^Download/ }).evaluate((e) => e === document.activeElement),
            true, 'the focused button is named Download');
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

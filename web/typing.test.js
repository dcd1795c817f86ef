// The page as a companion for typing a listing in, in Chromium: every digit
// visible on a phone, lines ticked off and kept through a reload, one line at
// a time, the file chosen again, Download from the keyboard, a long listing
// scrolled to its end, the print, the manifest and the site offline, and
// axe-core's rules in each of these states.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import {
    browser, checkAccessible, checkDownload, cleanUp, giveByDrop, giveThroughInput, launch, openPage, serveSite,
    singlePage, TEST_TIMEOUT_MS, waitForListing, work,
} from './browser_testing.js';
import { cliListing, cliPath, exampleCase, largeCase, latin1 } from './testing.js';

const ORIGIN_ADDRESS = 0x9d95;
const BYTES_PER_RECORD = 16;
const BYTES_PER_LINE = 6;
const PHONE_HEIGHT = 740;
const MIN_ONE_LINE_DIGIT_PX = 48;
const A4_PAGES_FOR_300_LINES = 4;
// Far past the 33,554,432 px an element's height stops at, drawn line by line.
const LARGE_RECORDS = 440000;
// Slow enough that converting it takes the page well over half a second.
const SLOW_CPU_RATE = 20;

let origin;

before(async () => {
    cliPath();
    origin = await serveSite();
    await launch();
});

after(cleanUp);

const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');

// A program of lines * 6 bytes at 9D95h in records of 16 bytes with right
// checksums, zeros among its bytes; seed makes programs that differ.
function programHex(lines, seed = 1) {
    const bytes = Array.from({ length: lines * BYTES_PER_LINE }, (_, i) => (i % 5 === 0 ? 0 : (i * 37 + seed * 11) & 0xff));
    const records = [];
    for (let at = 0; at < bytes.length; at += BYTES_PER_RECORD) {
        const address = ORIGIN_ADDRESS + at;
        const data = bytes.slice(at, at + BYTES_PER_RECORD);
        const fields = [data.length, address >> 8, address & 0xff, 0, ...data];
        const sum = (0x100 - (fields.reduce((total, byte) => total + byte, 0) & 0xff)) & 0xff;
        records.push(`:${[...fields, sum].map(hex2).join('')}`);
    }
    records.push(':00000001FF');
    return latin1(`${records.join('\r\n')}\r\n`);
}

const listingText = (expected) => Buffer.from(expected.bytes).toString('latin1');
const listingLines = (expected) => listingText(expected).replace(/\n$/, '').split('\n').slice(1);

async function give(page, name, bytes) {
    await giveThroughInput(page, name, bytes);
    await waitForListing(page, name);
}

function typedLines(page) {
    return page.evaluate(() => Array.from(document.querySelectorAll('#listing [data-typed]'),
        (line) => Number(line.dataset.line)));
}

const progress = (page) => page.evaluate(() => ({
    progress: document.getElementById('progress').textContent,
    current: document.getElementById('current-line').textContent,
    currentLine: document.querySelector('#listing [aria-current]')?.dataset.line ?? null,
}));

// Where each line's digits end against the listing box, and whether anything
// needs scrolling sideways, in the box or the page.
function lineGeometry(page) {
    return page.evaluate(() => {
        const box = document.getElementById('listing-box');
        const frame = box.getBoundingClientRect();
        const left = frame.left + box.clientLeft;
        const right = left + box.clientWidth;
        const range = document.createRange();
        const outside = [];
        const lines = document.querySelectorAll('#listing [data-line]');
        for (const line of lines) {
            range.selectNodeContents(line);
            const rect = range.getBoundingClientRect();
            if (rect.width === 0 || rect.left < left - 0.5 || rect.right > right + 0.5)
                outside.push(line.dataset.line);
        }
        return {
            lines: lines.length,
            outside,
            boxScrolls: box.scrollWidth > box.clientWidth,
            pageScrolls: document.documentElement.scrollWidth > window.innerWidth,
            fontPx: parseFloat(getComputedStyle(document.getElementById('listing')).fontSize),
        };
    });
}

test('every digit of every line is inside the listing box at 320, 360 and 390 px, for 10, 300 and 1,500 lines',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        for (const width of [320, 360, 390]) {
            const { page, errors } = await openPage(`${origin}/`, { width, height: PHONE_HEIGHT });
            for (const lines of [10, 300, 1500]) {
                const label = `${lines} lines at ${width} px`;
                const expected = cliListing(programHex(lines), 'wide.hex');
                await give(page, 'wide.hex', programHex(lines));
                const shown = await lineGeometry(page);
                assert.equal(shown.lines, lines, `${label}: the lines drawn`);
                assert.deepEqual(shown.outside, [], `${label}: lines reaching past the box`);
                assert.equal(shown.boxScrolls, false, `${label}: the box scrolls sideways`);
                assert.equal(shown.pageScrolls, false, `${label}: the page scrolls sideways`);
                assert.equal(await page.evaluate(() => document.getElementById('listing').textContent),
                    listingText(expected), `${label}: the listing's text`);
                if (width === 360 && lines === 10) {
                    await page.click('#listing [data-line="1"]');
                    await page.click('#listing [data-line="2"]');
                    await page.evaluate(() => document.getElementById('result').scrollIntoView());
                    await page.screenshot({ path: path.join(process.env.TVK_WEB_BUILD, 'phone.png') });
                }
            }
            // Each zero is marked, and the pairs are set apart by the style sheet alone.
            const marks = await page.evaluate(() => {
                const line = document.querySelector('#listing [data-line="1"]');
                return {
                    zeros: line.textContent.replace(/\r?\n$/, '').split('0').length - 1,
                    marked: line.querySelectorAll('.zero').length,
                    dot: getComputedStyle(line.querySelector('.zero')).backgroundImage,
                    spaced: Array.from(line.querySelectorAll('.pair'), (pair) =>
                        parseFloat(getComputedStyle(pair).marginLeft) > 0 && pair.textContent.length === 2),
                };
            });
            assert.ok(marks.zeros > 0 && marks.marked === marks.zeros, `${width} px: every zero is marked`);
            assert.notEqual(marks.dot, 'none', `${width} px: the zero's mark is drawn`);
            assert.deepEqual(marks.spaced, [true, true, true], `${width} px: the six pairs set apart`);
            // The rule beside the numbers runs the listing's whole height: each line
            // draws its part, and the lines follow one another with no gap.
            const rule = await page.evaluate(() => {
                const lines = Array.from(document.querySelectorAll('#listing [data-line]'));
                const gaps = lines.slice(1).filter((line, i) =>
                    Math.abs(line.getBoundingClientRect().top - lines[i].getBoundingClientRect().bottom) > 0.5);
                const styles = new Set(lines.map((line) => getComputedStyle(line, '::before').borderRightStyle));
                return { gaps: gaps.length, styles: Array.from(styles) };
            });
            assert.deepEqual(rule, { gaps: 0, styles: ['solid'] }, `${width} px: the line rule`);
            if (width === 320) {
                await page.emulateMedia({ colorScheme: 'dark' });
                await checkAccessible(page, 'dark colours at 320 px');
                await page.emulateMedia({ colorScheme: 'light' });
            }
            assert.deepEqual(errors, [], `${width} px: errors in the page`);
            await page.close();
        }
    });

test('lines are ticked by click and keys, kept through a reload, cleared by Start over; another program starts unmarked',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const example = exampleCase();
        const expected = cliListing(example.bytes, 'prog.hex');
        const lines = listingLines(expected).length;
        const { page, errors } = await openPage(`${origin}/`);
        await checkAccessible(page, 'the page before any file');
        await give(page, 'prog.hex', example.bytes);
        if ((await typedLines(page)).length > 0)
            await page.getByRole('button', { name: 'Start over' }).click();
        assert.deepEqual(await progress(page), { progress: `0 of ${lines} lines typed`, current: 'Next: line 1.',
            currentLine: '1' });

        await page.click('#listing [data-line="1"]');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Space');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await page.keyboard.press('Enter'); // ticked and unticked
        assert.deepEqual(await typedLines(page), [1, 3]);
        assert.deepEqual(await progress(page), { progress: `2 of ${lines} lines typed`, current: 'Next: line 2.',
            currentLine: '2' });
        // What a screen reader hears: the count and the current line, announced as they change.
        assert.equal(await page.getByRole('status').filter({ hasText: 'lines typed' }).textContent(),
            `2 of ${lines} lines typed Next: line 2.`);
        assert.equal(await page.getByRole('checkbox', { name: /^3 / }).getAttribute('aria-checked'), 'true');
        assert.equal(await page.getAttribute('#listing [data-line="2"]', 'aria-current'), 'step');
        assert.equal(await page.getAttribute('#listing [data-line="3"]', 'aria-checked'), 'true');
        assert.equal(await page.getAttribute('#listing [data-line="4"]', 'aria-checked'), 'false');
        await checkAccessible(page, 'a listing with lines ticked');

        await page.reload();
        await page.locator('#listing [data-line="1"]').waitFor();
        assert.equal(await page.textContent('#status'), 'prog_83p.hex, as you left it.');
        assert.equal(await page.textContent('#listing-name'), 'prog_83p.hex');
        assert.equal(await page.evaluate(() => document.getElementById('listing').textContent), listingText(expected));
        assert.deepEqual(await typedLines(page), [1, 3], 'the marks after a reload');
        assert.equal((await progress(page)).progress, `2 of ${lines} lines typed`);
        await checkAccessible(page, 'the listing restored');
        await checkDownload(page, expected, 'the restored listing');

        await page.getByRole('button', { name: 'Start over' }).click();
        assert.deepEqual(await typedLines(page), []);
        assert.equal((await progress(page)).progress, `0 of ${lines} lines typed`);
        await page.click('#listing [data-line="2"]');

        // The same program converted again keeps its marks; another one starts unmarked.
        await give(page, 'prog.hex', example.bytes);
        assert.deepEqual(await typedLines(page), [2], 'the same program again');
        await give(page, 'other.hex', programHex(4));
        assert.deepEqual(await typedLines(page), [], 'another program');
        assert.equal((await progress(page)).progress, '0 of 4 lines typed');
        await page.reload();
        await page.locator('#listing [data-line="1"]').waitFor();
        assert.equal(await page.textContent('#listing-name'), 'other_83p.hex', 'the last listing is the one kept');
        assert.deepEqual(errors, []);
        await page.close();
    });

test('after a reload the current line of a long listing is in view', { timeout: TEST_TIMEOUT_MS }, async () => {
    const { page, errors } = await openPage(`${origin}/`);
    await give(page, 'long.hex', programHex(300));
    await page.evaluate(() => localStorage.setItem('tvk_hex.typed', '1'.repeat(150)));
    await page.reload();
    await page.locator('#listing [data-line="151"]').waitFor();
    const place = await page.evaluate(() => {
        const box = document.getElementById('listing-box').getBoundingClientRect();
        const line = document.querySelector('#listing [aria-current]');
        const rect = line.getBoundingClientRect();
        return { line: line.dataset.line, inView: rect.top >= box.top && rect.bottom <= box.bottom };
    });
    assert.deepEqual(place, { line: '151', inView: true });
    assert.deepEqual(errors, []);
    await page.close();
});

test('one line at a time: big digits in pairs that fit 320 px; Next, Back, arrows, Space and Escape',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const expected = cliListing(programHex(10, 2), 'one.hex');
        const lines = listingLines(expected);
        const { page, errors } = await openPage(`${origin}/`, { width: 320, height: 640 });
        await give(page, 'one.hex', programHex(10, 2));
        const view = () => page.evaluate(() => {
            const dialog = document.getElementById('one-line');
            const digits = document.getElementById('one-line-digits');
            const frame = dialog.getBoundingClientRect();
            return {
                open: dialog.open,
                title: document.getElementById('one-line-title').textContent,
                digits: digits.textContent,
                pairs: Array.from(digits.children, (pair) => pair.textContent),
                // How tall the digits are drawn: a digit's ink, from its font.
                digitPx: (() => {
                    const measure = document.createElement('canvas').getContext('2d');
                    measure.font = getComputedStyle(digits).font;
                    const ink = measure.measureText('0123456789');
                    return ink.actualBoundingBoxAscent + ink.actualBoundingBoxDescent;
                })(),
                inside: frame.left >= 0 && frame.right <= window.innerWidth && Array.from(digits.children).every(
                    (pair) => pair.getBoundingClientRect().left >= frame.left
                        && pair.getBoundingClientRect().right <= frame.right),
            };
        });
        const digitsOf = (n) => lines[n - 1].replace(/\r$/, '');
        const showing = async (n, label) => {
            const shown = await view();
            assert.equal(shown.title, `line ${n} of 10`, label);
            assert.equal(shown.digits, digitsOf(n), `${label}: the digits`);
        };

        await page.getByRole('button', { name: 'One line at a time' }).click();
        const first = await view();
        assert.equal(first.open, true);
        await showing(1, 'opened');
        assert.deepEqual(first.pairs, digitsOf(1).match(/../g), 'six pairs');
        assert.ok(first.digitPx >= MIN_ONE_LINE_DIGIT_PX, `digits ${first.digitPx} px tall`);
        assert.ok(first.inside, 'the view and its digits fit 320 px');
        await page.screenshot({ path: path.join(process.env.TVK_WEB_BUILD, 'one-line.png') });
        await checkAccessible(page, 'one line at a time');

        await page.keyboard.press('ArrowRight');
        await showing(2, 'Right arrow');
        await page.keyboard.press('Space');
        await showing(3, 'Space');
        await page.keyboard.press('ArrowLeft');
        await showing(2, 'Left arrow');
        await page.getByRole('button', { name: 'Back' }).click();
        await showing(1, 'Back');
        await page.getByRole('button', { name: 'Next' }).click();
        await showing(2, 'Next');
        await page.keyboard.press('Escape');
        assert.equal((await view()).open, false, 'Escape returns to the listing');
        assert.deepEqual(await typedLines(page), [1, 2], 'Next and its keys tick the lines they leave');
        assert.equal((await progress(page)).progress, '2 of 10 lines typed');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'One line at a time');
        assert.deepEqual(errors, []);
        await page.close();
    });

test('choosing the same file again converts it again; a drop leaves nothing stale in the picker',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const file = path.join(work, 'prog.hex');
        const { page, errors } = await openPage(`${origin}/`);
        const choose = async (bytes) => {
            fs.writeFileSync(file, bytes);
            const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#file')]);
            await chooser.setFiles(file);
            const expected = listingText(cliListing(bytes, 'prog.hex'));
            await page.waitForFunction((text) => document.getElementById('listing').textContent === text, expected);
        };
        await choose(programHex(3, 1));
        await choose(programHex(5, 2)); // reassembled: the same file, new content
        await giveByDrop(page, 'dropped.hex', programHex(2));
        await waitForListing(page, 'dropped.hex');
        assert.deepEqual(await page.evaluate(() => Array.from(document.getElementById('file').files, (f) => f.name)),
            ['dropped.hex'], 'the picker names the file dropped');
        assert.deepEqual(errors, []);
        await page.close();
    });

test('Space on Download saves the listing', { timeout: TEST_TIMEOUT_MS }, async () => {
    const example = exampleCase();
    const { page, errors } = await openPage(`${origin}/`);
    await give(page, 'prog.hex', example.bytes);
    await checkDownload(page, cliListing(example.bytes, 'prog.hex'), 'Space', 'Space');
    assert.deepEqual(errors, []);
    await page.close();
});

test('the last line of a 20 MB input can be scrolled into view', { timeout: TEST_TIMEOUT_MS }, async () => {
    const { bytes } = largeCase(LARGE_RECORDS);
    assert.ok(bytes.length > 20e6, `${bytes.length} bytes`);
    const expected = listingLines(cliListing(bytes, 'large.hex'));
    const { page, errors } = await openPage(`${origin}/`);
    await give(page, 'large.hex', bytes);
    assert.equal((await progress(page)).progress, `0 of ${expected.length.toLocaleString('en-US')} lines typed`);
    const fillsBox = () => page.evaluate(() => {
        const box = document.getElementById('listing-box').getBoundingClientRect();
        const drawn = document.querySelectorAll('#listing [data-line]');
        const last = drawn[drawn.length - 1]?.getBoundingClientRect();
        return drawn.length > 1 && last.bottom >= box.bottom - 2 * last.height;
    });
    await page.waitForFunction(() => document.querySelector('#listing [data-line]'));
    assert.equal(await fillsBox(), true, 'the first lines drawn fill the box');
    await page.evaluate(() => {
        const box = document.getElementById('listing-box');
        box.scrollTop = box.scrollHeight;
    });
    await page.waitForFunction((last) => document.querySelector(`#listing [data-line="${last}"]`), expected.length);
    const shown = await page.evaluate((last) => {
        const box = document.getElementById('listing-box').getBoundingClientRect();
        const line = document.querySelector(`#listing [data-line="${last}"]`);
        const rect = line.getBoundingClientRect();
        const drawn = Array.from(document.querySelectorAll('#listing [data-line]'), (l) => Number(l.dataset.line));
        return { text: line.textContent, inView: rect.top >= box.top && rect.bottom <= box.bottom, drawn };
    }, expected.length);
    assert.equal(shown.text, expected[expected.length - 1], 'the last line\'s text');
    assert.equal(shown.inView, true, 'the last line is in the box\'s view');
    assert.equal(await fillsBox(), true, 'the last lines drawn fill the box');
    assert.deepEqual(shown.drawn, shown.drawn.map((_, i) => expected.length - shown.drawn.length + 1 + i),
        'the lines before it, in order');
    await page.click(`#listing [data-line="${expected.length}"]`);
    assert.equal((await progress(page)).progress, `1 of ${expected.length.toLocaleString('en-US')} lines typed`);
    // Arrow keys move past the window's edge, and the window follows.
    for (let line = expected.length - 1; line >= shown.drawn[0] - 2; --line) {
        await page.keyboard.press('ArrowUp');
        await page.waitForFunction((n) => document.activeElement?.dataset.line === String(n), line);
    }
    await checkAccessible(page, 'a listing drawn a window at a time');
    assert.deepEqual(errors, []);
    await page.close();
});

test('a slow conversion shows its progress, announced, and the page stays usable meanwhile',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const file = path.join(work, 'large.hex');
        fs.writeFileSync(file, largeCase(LARGE_RECORDS).bytes);
        const { page, errors } = await openPage(`${origin}/`);
        await give(page, 'small.hex', programHex(3));
        const cdp = await browser.context.newCDPSession(page);
        await cdp.send('Emulation.setCPUThrottlingRate', { rate: SLOW_CPU_RATE });
        try {
            await page.setInputFiles('#file', file); // by its path: nothing to copy in the slowed page
            const bar = page.getByRole('progressbar', { name: 'Converting the file' });
            await bar.waitFor({ state: 'visible' });
            assert.equal(await page.textContent('#status'), 'Converting large.hex…');
            // The listing shown before takes ticks while the next one converts.
            await page.click('#listing [data-line="2"]');
            assert.deepEqual(await typedLines(page), [2]);
            assert.equal(await bar.isVisible(), true, 'still converting');
            await checkAccessible(page, 'while converting');
        } finally {
            await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
            await cdp.detach();
        }
        await waitForListing(page, 'large.hex');
        assert.equal(await page.locator('#converting').isVisible(), false, 'the bar goes when the listing is shown');
        assert.deepEqual(errors, []);
        await page.close();
    });

// Inputs the program check warns of, made from the example.
function checkCases() {
    const records = Buffer.from(exampleCase().bytes).toString('latin1').split('\n');
    const badChecksum = [...records];
    badChecksum[1] = badChecksum[1].replace(/..(\r?)$/, (sum, cr) => `${sum.startsWith('00') ? '01' : '00'}${cr}`);
    const outOfOrder = [records[0], records[2], records[1], ...records.slice(3)];
    return [
        ['the example', exampleCase().bytes, 0],
        ['a bad checksum', latin1(badChecksum.join('\n')), 1],
        ['records out of order', latin1(outOfOrder.join('\n')), 1],
        ['no data records', latin1(':00000001FF\r\n'), 1],
        ['more than a TI-83 Plus runs', programHex(1470), 1],
    ];
}

test('the program check\'s warnings, summary and size gauge: the command line\'s words, as text only',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const { page, errors } = await openPage(`${origin}/`);
        for (const [label, bytes, least] of checkCases()) {
            const expected = cliListing(bytes, 'check.hex');
            assert.ok(expected.warnings.length >= least, `${label}: the program warns`);
            await give(page, 'check.hex', bytes);
            const shown = await page.evaluate(() => ({
                warnings: Array.from(document.querySelectorAll('#warnings > li'), (item) => item.textContent),
                markup: Array.from(document.getElementById('warnings').querySelectorAll('*'))
                    .some((element) => element.tagName !== 'LI' || element.childNodes.length !== 1
                        || element.firstChild.nodeType !== Node.TEXT_NODE),
                summary: document.getElementById('summary').textContent,
                meter: document.getElementById('size-meter').value,
                gauge: document.getElementById('gauge-text').textContent,
            }));
            assert.deepEqual(shown.warnings, expected.warnings, `${label}: the warnings`);
            assert.equal(shown.markup, false, `${label}: the warnings are text only`);
            const lines = listingLines(expected).length;
            const bytesText = shown.summary.match(/^([\d,]+) bytes?, /)?.[1];
            assert.ok(bytesText, `${label}: the summary ${shown.summary}`);
            const size = Number(bytesText.replace(/,/g, ''));
            assert.ok(shown.summary.includes(`, ${lines.toLocaleString('en-US')} line${lines === 1 ? '' : 's'} to type`),
                `${label}: the summary ${shown.summary}`);
            assert.equal(shown.meter, Math.min(size, 8811), `${label}: the gauge`);
            assert.equal(shown.gauge, `${size.toLocaleString('en-US')} of the 8,811 bytes a TI-83 Plus can run`);
            if (label === 'the example') {
                assert.equal(shown.summary, '57 bytes, 10 lines to type, 9D95h-9DCDh');
            } else if (label === 'a bad checksum') {
                await checkAccessible(page, 'warnings shown');
            }
        }
        assert.deepEqual(errors, []);
        await page.close();
    });

// Over the page's limit of 256 MiB: the example's first three records
// (48 bytes, 8 whole lines) over and over, made in the page.
const HUGE_CYCLES_PER_PART = 10000;
const HUGE_PARTS = 199;
function dropHugeFile(page, cycle) {
    return page.evaluate(({ text, cycles, parts }) => {
        const part = new TextEncoder().encode(text.repeat(cycles));
        const transfer = new DataTransfer();
        transfer.items.add(new File(Array(parts).fill(part), 'huge.hex'));
        document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }, { text: cycle, cycles: HUGE_CYCLES_PER_PART, parts: HUGE_PARTS });
}

test('a file too large for the page: saved in pieces to a file the user picks, or refused before converting',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const records = Buffer.from(exampleCase().bytes).toString('latin1').split('\n').slice(0, 3);
        const cycle = `${records.map((record) => record.replace(/\r$/, '')).join('\r\n')}\r\n`;
        const cycleListing = listingText(cliListing(latin1(cycle), 'cycle.hex'));
        const header = 'AsmPrgm\r\n';
        assert.ok(cycleListing.startsWith(header) && cycleListing.endsWith('\r\n'));
        const body = cycleListing.slice(header.length);
        const cycles = HUGE_CYCLES_PER_PART * HUGE_PARTS;

        // Where pages cannot write files, the page says so and converts nothing.
        const refused = await browser.context.newPage();
        await refused.addInitScript(() => Object.defineProperty(window, 'showSaveFilePicker', { value: undefined }));
        await refused.goto(`${origin}/`);
        await refused.locator('#needs-script').waitFor({ state: 'hidden' });
        await give(refused, 'small.hex', programHex(2));
        await dropHugeFile(refused, cycle);
        await refused.waitForFunction(() => document.getElementById('status').textContent.startsWith('huge.hex is '));
        assert.match(await refused.textContent('#status'), /too large for this page .*command-line program/);
        assert.equal(await refused.locator('#save-large').isVisible(), false);
        assert.equal(await refused.locator('#converting').isVisible(), false, 'nothing converts');
        await refused.close();

        // Where they can, the listing goes piece by piece to the file picked
        // (here one in the origin's private file system).
        const { page, errors } = await openPage(`${origin}/`);
        await page.evaluate(() => {
            window.showSaveFilePicker = async ({ suggestedName }) => {
                window.suggestedName = suggestedName;
                const root = await navigator.storage.getDirectory();
                return root.getFileHandle('picked.hex', { create: true });
            };
        });
        await dropHugeFile(page, cycle);
        await page.getByRole('button', { name: 'Choose where to save the listing' }).click();
        await waitForListing(page, 'huge.hex');
        const saved = await page.evaluate(async ({ headLength, tailLength }) => {
            const file = await (await (await navigator.storage.getDirectory()).getFileHandle('picked.hex')).getFile();
            const text = async (blob) => new TextDecoder('latin1').decode(await blob.arrayBuffer());
            return { size: file.size, head: await text(file.slice(0, headLength)),
                tail: await text(file.slice(file.size - tailLength)), name: window.suggestedName };
        }, { headLength: cycleListing.length, tailLength: body.length });
        assert.equal(saved.name, 'huge_83p.hex', 'the name offered');
        assert.equal(saved.size, header.length + cycles * body.length, 'the listing\'s size');
        assert.equal(saved.head, cycleListing, 'the listing\'s start');
        assert.equal(saved.tail, body, 'the listing\'s end');
        assert.match(await page.textContent('#status'), /saved as picked\.hex\.$/);
        assert.equal(await page.locator('#download').isVisible(), false, 'no Download for what is saved already');
        assert.equal((await progress(page)).progress, `0 of ${(cycles * 8).toLocaleString('en-US')} lines typed`);
        await page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('picked.hex'));
        assert.deepEqual(errors, []);
        await page.close();
    });

test('the print: 300 lines in columns with boxes to tick, on at most 4 A4 pages', { timeout: TEST_TIMEOUT_MS },
    async () => {
        const { page, errors } = await openPage(`${origin}/`);
        await give(page, 'print.hex', programHex(300));
        await page.emulateMedia({ media: 'print' });
        const printed = await page.evaluate(() => {
            const line = document.querySelector('#listing [data-line="1"]');
            return {
                columns: getComputedStyle(document.getElementById('listing')).columnCount,
                box: getComputedStyle(line, '::after').borderTopStyle,
                number: getComputedStyle(line, '::before').content,
                title: document.getElementById('print-title').textContent,
            };
        });
        assert.ok(Number(printed.columns) >= 2, `${printed.columns} columns`);
        assert.equal(printed.box, 'solid', 'each line has a box to tick');
        assert.notEqual(printed.number, 'none', 'each line has its number');
        assert.match(printed.title, /@top-left \{ content: "print_83p\.hex"; \}/, 'the name on every page');
        const pdf = (await page.pdf({ format: 'A4' })).toString('latin1');
        const pages = pdf.match(/\/Type\s*\/Page(?!s)/g)?.length ?? 0;
        assert.ok(pages >= 1 && pages <= A4_PAGES_FOR_300_LINES, `${pages} pages`);
        console.log(`a listing of 300 lines prints on ${pages} A4 pages`);
        await page.emulateMedia({ media: 'screen' });
        assert.deepEqual(errors, []);
        await page.close();
    });

function pngSize(bytes) {
    const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    assert.deepEqual(Array.from(bytes.subarray(0, 8)), signature, 'a PNG');
    const view = new DataView(bytes.buffer, bytes.byteOffset);
    return `${view.getUint32(16)}x${view.getUint32(20)}`;
}

test('the site has a manifest with icons of 192 and 512 px, and chromium finds it installable',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const { page, errors } = await openPage(`${origin}/`);
        await page.evaluate(() => navigator.serviceWorker.ready);
        const manifest = await page.evaluate(async () => (await fetch('manifest.webmanifest')).json());
        assert.ok(manifest.name.startsWith('tvk_hex'));
        assert.equal(manifest.display, 'standalone');
        assert.equal(new URL(manifest.start_url, `${origin}/`).href, `${origin}/`);
        const sizes = [];
        for (const icon of manifest.icons) {
            const bytes = await page.evaluate(async (src) => Array.from(new Uint8Array(
                await (await fetch(src)).arrayBuffer())), icon.src);
            assert.equal(pngSize(new Uint8Array(bytes)), icon.sizes, icon.src);
            sizes.push(icon.sizes);
        }
        assert.deepEqual(sizes.sort(), ['192x192', '512x512']);
        const cdp = await browser.context.newCDPSession(page);
        const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
        assert.deepEqual(installabilityErrors, [], 'what keeps chromium from installing the site');
        await cdp.detach();
        assert.deepEqual(errors, []);
        await page.close();
    });

test('after one visit the site opens and converts offline; the single-file page has no worker',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const site = await serveSite(); // an origin of its own, with no worker yet
        const example = exampleCase();
        const expected = cliListing(example.bytes, 'prog.hex');
        const { page, errors } = await openPage(`${site}/`);
        await page.evaluate(async () => {
            await navigator.serviceWorker.ready;
            if (!navigator.serviceWorker.controller)
                await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve));
        });
        await browser.context.setOffline(true);
        try {
            await page.reload();
            await page.locator('#needs-script').waitFor({ state: 'hidden' });
            await give(page, 'prog.hex', example.bytes);
            assert.equal(await page.evaluate(() => document.getElementById('listing').textContent),
                listingText(expected), 'converted offline');
            const fresh = await browser.context.newPage();
            await fresh.goto(`${site}/`);
            await fresh.locator('#needs-script').waitFor({ state: 'hidden' });
            await fresh.close();
        } finally {
            await browser.context.setOffline(false);
        }
        assert.deepEqual(errors, []);
        await page.close();

        const single = await openPage(pathToFileURL(singlePage).href);
        assert.equal(await single.page.evaluate(() => navigator.serviceWorker?.controller ?? null), null);
        assert.equal(await single.page.locator('link[rel=manifest]').count(), 0);
        assert.deepEqual(single.errors, []);
        await single.page.close();
    });

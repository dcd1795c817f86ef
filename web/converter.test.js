// The page's converter (tvk_hex.js over the WebAssembly module) gives the
// command-line program's listings and names, byte for byte, however the input
// is cut into blocks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import * as converter from './tvk_hex.js';
import {
    cliListing, corpusCases, exampleCase, largeCase, latin1, randomCases, webBuildDir,
} from './testing.js';

const BLOCK_SIZES = [1, 2, 3, 7];
const RANDOM_CASES = 400;
const RANDOM_SEED = 20240601;
const TEST_TIMEOUT_MS = 240000;

const wasmModule = converter.compileCore(fs.readFileSync(path.join(webBuildDir(), 'site', 'tvk_hex.wasm')));

function concat(pieces) {
    const bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
    let at = 0;
    for (const piece of pieces) {
        bytes.set(piece, at);
        at += piece.length;
    }
    return bytes;
}

// The listing as the page makes it: a Blob read readSize bytes at a time.
async function blobListing(core, bytes, readSize) {
    const pieces = [];
    assert.equal(await converter.convertBlob(core, new Blob([bytes]), (piece) => pieces.push(piece),
        () => true, readSize), true);
    return concat(pieces);
}

// The listing with the input handed over in blocks of blockSize bytes.
function blockListing(core, bytes, blockSize) {
    const pieces = [converter.startListing(core)];
    for (let at = 0; at < bytes.length; at += blockSize)
        pieces.push(...converter.convertBytes(core, bytes.subarray(at, at + blockSize)));
    pieces.push(converter.finishListing(core));
    return concat(pieces);
}

const show = (bytes) => JSON.stringify(Buffer.from(bytes).toString('latin1'));

// Whole, and in small blocks both through a Blob and handed over directly.
async function assertListings(core, input, expected, label) {
    const whole = await blobListing(core, input, undefined);
    assert.equal(show(whole), show(expected), `${label}, whole`);
    for (const size of BLOCK_SIZES) {
        assert.equal(show(await blobListing(core, input, size)), show(expected), `${label}, read ${size} at a time`);
        assert.equal(show(blockListing(core, input, size)), show(expected), `${label}, in blocks of ${size}`);
    }
}

test('the module needs no imports: no WASI, no JavaScript', async () => {
    assert.deepEqual(WebAssembly.Module.imports(await wasmModule), []);
});

// Listings every reader of the rules can check by eye.
const EDGE_CASES = [
    ['two data records and the end record', ':109D9500EF404521A29DEF0A45EF2E45C9484900F0\r\n:00000001FF\r\n',
        'AsmPrgm\r\nEF404521A29D\r\nEF0A45EF2E45\r\nC9484900'],
    ['an extended address record alone', ':020000040000FA', 'AsmPrgm\r\n'],
    ['a start address record alone', ':0400000300009D95C7', 'AsmPrgm\r\n'],
    ['an end record alone', ':00000001FF', 'AsmPrgm\r\n'],
    ['other records between data records',
        ':020000040000FA\r\n:03000000AABBCC00\r\n:0400000300009D95C7\n:02000300DDEE00\r\n:00000001FF\r\n',
        'AsmPrgm\r\nAABBCCDDEE'],
    ['a whole number of listing lines ends with a line break',
        ':06000000AABBCCDDEEFF00\r\n:06000600112233445566FF\r\n', 'AsmPrgm\r\nAABBCCDDEEFF\r\n112233445566\r\n'],
    ['a NUL ends the copied text of its line', ':10000000ABCD\0EF12', 'AsmPrgm\r\nABCD'],
    ['a CR not followed by LF is an ordinary character', ':10000000AB\rCDEF', 'AsmPrgm\r\nAB\rCD'],
    ['an empty file', '', 'AsmPrgm\r\n'],
];

test('edge cases give the listings the rules say, as the program does', { timeout: TEST_TIMEOUT_MS }, async () => {
    const core = await converter.newCore(await wasmModule);
    for (const [label, input, listing] of EDGE_CASES) {
        assert.equal(show(cliListing(latin1(input)).bytes), show(latin1(listing)), `${label}: the program`);
        await assertListings(core, latin1(input), latin1(listing), label);
    }
});

test('the fuzzing corpus, the example and random record-like inputs give the program\'s listings',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const core = await converter.newCore(await wasmModule);
        const cases = [...corpusCases(), exampleCase(), ...randomCases(RANDOM_CASES, RANDOM_SEED)];
        for (const { label, bytes } of cases)
            await assertListings(core, bytes, cliListing(bytes).bytes, label);
        console.log(`compared ${cases.length} inputs, each whole and in blocks of ${BLOCK_SIZES.join(', ')}`);
    });

test('a file larger than the module\'s block and the page\'s read gives the program\'s listing',
    { timeout: TEST_TIMEOUT_MS }, async () => {
        const core = await converter.newCore(await wasmModule);
        const { label, bytes } = largeCase(60000);
        assert.ok(bytes.length > 2 * (1 << 20), 'the file spans several reads');
        const expected = show(cliListing(bytes).bytes);
        assert.equal(show(await blobListing(core, bytes, undefined)), expected, `${label}, whole`);
        for (const size of [7, 65535, 65537, 100003])
            assert.equal(show(blockListing(core, bytes, size)), expected, `${label}, in blocks of ${size}`);
    });

test('nothing after a 0x1A byte is read', async () => {
    const core = await converter.newCore(await wasmModule);
    const head = latin1(':03000000AABBCC00\r\n\x1a:03000000DDEEFF00\r\n');
    const reads = [];
    // A file far larger than its first read, whose later reads fail the test.
    const file = {
        size: 1 << 30,
        slice(start, end) {
            reads.push(start);
            assert.equal(start, 0, 'a read after the end of the input');
            const part = new Uint8Array(end - start);
            part.set(head);
            return new Blob([part]);
        },
    };
    const pieces = [];
    assert.equal(await converter.convertBlob(core, file, (piece) => pieces.push(piece)), true);
    assert.equal(show(concat(pieces)), show(latin1('AsmPrgm\r\nAABBCC')));
    assert.deepEqual(reads, [0]);
});

test('a conversion no longer wanted stops at its next read', async () => {
    const core = await converter.newCore(await wasmModule);
    const pieces = [];
    let wanted = true;
    const file = new Blob([latin1(':03000000AABBCC00\r\n'.repeat(10))]);
    const converting = converter.convertBlob(core, file, (piece) => pieces.push(piece), () => wanted, 19);
    wanted = false;
    assert.equal(await converting, false);
    assert.equal(show(concat(pieces)), show(latin1('AsmPrgm\r\n')), 'only the first line, made before any read');
});

// Inputs the program check has something to say about, one or more kinds each.
const CHECK_CASES = [
    ['a wrong checksum', ':109D9500EF4045EF584521B49DEF0A45EF2E45218C\r\n:00000001FF\r\n'],
    ['records out of order', ':029DA500C9C92A\r\n:029D9500C9C93A\r\n:00000001FF\r\n'],
    ['no data records', ':020000040000FA\r\n:00000001FF\r\n'],
    ['not records, a character that is no digit, a wrong byte count',
        'hello\r\n:029D9500C9G9F2\r\n:039D9700C9C9\r\n<b>bold</b>\r\n'],
    ['the header of a file sent to the calculator, at 9D93h', ':039D9300BB6DC9DC\n:00000001FF\n'],
    ['origin 0000h', ':04000000EF4045C9BF\n'],
];

test('the program check says what the program says, in the same words', { timeout: TEST_TIMEOUT_MS }, async () => {
    const module = await wasmModule;
    const cases = [...CHECK_CASES.map(([label, text]) => ({ label, bytes: latin1(text) })), exampleCase(),
        largeCase(5000), ...corpusCases(), ...randomCases(40, RANDOM_SEED)];
    let warned = 0;
    for (const { label, bytes } of cases) {
        const expected = cliListing(bytes).warnings;
        for (const readSize of [undefined, 3]) {
            const core = await converter.newCore(module);
            await blobListing(core, bytes, readSize);
            assert.deepEqual(converter.programCheck(core).warnings, expected, `${label}, read ${readSize ?? 'whole'}`);
        }
        warned += expected.length > 0;
    }
    for (const [label] of CHECK_CASES)
        assert.ok(cases.find((c) => c.label === label), label);
    assert.ok(warned >= CHECK_CASES.length + 1, `only ${warned} inputs gave warnings`);
    console.log(`compared the warnings of ${cases.length} inputs, ${warned} of them with warnings`);
});

test('the program check gives the program\'s size and start', async () => {
    const core = await converter.newCore(await wasmModule);
    await blobListing(core, exampleCase().bytes, undefined);
    assert.deepEqual(converter.programCheck(core), { warnings: [], bytes: 57, start: 0x9d95 });
    const empty = await converter.newCore(await wasmModule);
    await blobListing(empty, latin1(':00000001FF\r\n'), undefined);
    const none = converter.programCheck(empty);
    assert.equal(none.bytes, 0);
    assert.equal(none.start, null);
    assert.equal(none.warnings.length, 1);
});

test('ASCII names give the program\'s listing names', { timeout: TEST_TIMEOUT_MS }, async () => {
    const core = await converter.newCore(await wasmModule);
    const names = ['prog.hex', 'PROG.HEX', 'game.ihx', 'two.dots.hex', 'with space.hex', '.hex', 'noext', 'abcd',
        'abc', 'x'];
    for (const name of names)
        assert.equal(converter.listingName(core, name), cliListing(new Uint8Array(), name).name, name);
});

// Web names are UTF-16: the last four code units go, whatever they are.
const UTF16_NAMES = [
    ['prog.héx', 'prog_83p.hex'],
    ['Übung.hex', 'Übung_83p.hex'],
    ['日本語.hex', '日本語_83p.hex'],
    ['ab.😀', 'a_83p.hex'],
    ['😀.hex', '😀_83p.hex'],
    ['a'.repeat(496), `${'a'.repeat(492)}_83p.hex`],
    ['a'.repeat(497), null],
    ['a'.repeat(1000), null],
];

test('non-ASCII names lose their last four UTF-16 units; names too long give no name', async () => {
    const core = await converter.newCore(await wasmModule);
    for (const [name, listing] of UTF16_NAMES)
        assert.equal(converter.listingName(core, name), listing, name.length > 20 ? `${name.length} units` : name);
});

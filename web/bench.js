// Prints how fast the page's converter runs in node, and the memory its module
// holds: node web/bench.js build/web/site/tvk_hex.wasm [megabytes of input]
import fs from 'node:fs';

import * as converter from './tvk_hex.js';

const DEFAULT_MEGABYTES = 64;
const RECORD = ':109D9500EF404521A29DEF0A45EF2E45C9484900F0\r\n';
const PAGE = 65536;
const READ_SIZE = 1 << 20; // as the page reads a file

const [wasmPath, megabytes = DEFAULT_MEGABYTES] = process.argv.slice(2);
if (!wasmPath) {
    console.error('usage: node web/bench.js path/to/tvk_hex.wasm [megabytes]');
    process.exit(2);
}

const records = Math.ceil((megabytes * 1e6) / RECORD.length);
const input = new Uint8Array(Buffer.from(RECORD.repeat(records), 'latin1'));
const wasmBytes = fs.readFileSync(wasmPath);
const core = await converter.newCore(await converter.compileCore(wasmBytes));

function run() {
    const started = process.hrtime.bigint();
    let size = converter.startListing(core).length;
    for (let at = 0; at < input.length; at += READ_SIZE)
        for (const piece of converter.convertBytes(core, input.subarray(at, at + READ_SIZE)))
            size += piece.length;
    size += converter.finishListing(core).length;
    return { seconds: Number(process.hrtime.bigint() - started) / 1e9, size };
}

run(); // compiled by the engine's optimizing tier from here on
const { seconds, size } = run();
console.log(`module: ${wasmBytes.length} bytes, memory: ${core.memory.buffer.byteLength / PAGE} pages ` +
    `(${core.memory.buffer.byteLength / 1024} KiB)`);
console.log(`input: ${(input.length / 1e6).toFixed(1)} MB, listing: ${(size / 1e6).toFixed(1)} MB, ` +
    `${seconds.toFixed(3)} s, ${(input.length / 1e6 / seconds).toFixed(0)} MB/s`);

// What the web page's tests share: the command-line program as the reference,
// the inputs both are given, and temporary directories that do not outlive a test.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const CLI_TIMEOUT_MS = 20000;
const WARNING_PREFIX = 'Warning: ';

function requiredEnvironment(name) {
    const value = process.env[name];
    if (!value)
        throw new Error(`${name} is not set: run the tests with ctest --preset web`);
    return value;
}

export const sourceDir = () => requiredEnvironment('TVK_SOURCE_DIR');
export const webBuildDir = () => requiredEnvironment('TVK_WEB_BUILD');

// The native program, built by the default preset.
export function cliPath() {
    const tool = requiredEnvironment('TVK_HEX_EXE');
    if (!fs.existsSync(tool))
        throw new Error(`the command-line program ${tool} is missing: build the default preset first ` +
            '(cmake --preset default && cmake --build --preset default), or set TVK_NATIVE_EXE');
    return tool;
}

export function withTempDir(use) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvk_hex-web-'));
    try {
        return use(dir);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// Runs the program on bytes saved as name in a directory of their own, with
// no terminal (so it waits for no key); returns the one file it wrote there
// and the warnings its transcript shows, without their "Warning: ".
export function cliListing(bytes, name = 'case.hex') {
    const tool = cliPath();
    return withTempDir((dir) => {
        fs.writeFileSync(path.join(dir, name), bytes);
        const run = spawnSync('setsid', ['-w', tool, name], {
            cwd: dir,
            stdio: ['ignore', 'pipe', 'pipe'],
            timeout: CLI_TIMEOUT_MS,
            killSignal: 'SIGKILL',
        });
        if (run.error)
            throw new Error(`${tool} ${name}: ${run.error.message}`);
        if (run.status !== 0)
            throw new Error(`${tool} ${name} exited with ${run.status ?? run.signal}: ${run.stderr}`);
        const written = fs.readdirSync(dir).filter((entry) => entry !== name);
        if (written.length !== 1)
            throw new Error(`${tool} ${name} left ${JSON.stringify(written)}, not one listing`);
        const warnings = run.stdout.toString('latin1').split('\n')
            .filter((line) => line.startsWith(WARNING_PREFIX)).map((line) => line.slice(WARNING_PREFIX.length));
        return { name: written[0], bytes: new Uint8Array(fs.readFileSync(path.join(dir, written[0]))), warnings };
    });
}

export const latin1 = (text) => new Uint8Array(Buffer.from(text, 'latin1'));

// Every corpus file of the conversion's fuzzer: two bytes of block sizes,
// then an input file.
export function corpusCases() {
    const dir = path.join(sourceDir(), 'fuzz', 'corpus', 'extract');
    return fs.readdirSync(dir).sort().map((entry) => ({
        label: `corpus ${entry}`,
        bytes: new Uint8Array(fs.readFileSync(path.join(dir, entry))).subarray(2),
    }));
}

export function exampleCase() {
    return {
        label: 'examples/prog.hex',
        bytes: new Uint8Array(fs.readFileSync(path.join(sourceDir(), 'examples', 'prog.hex'))),
    };
}

// A small, seeded generator, so that a failing case can be made again.
function mulberry32(seed) {
    let state = seed >>> 0;
    return () => {
        state = (state + 0x6d2b79f5) >>> 0;
        let t = state;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// Record-like fragments, each with a weight: mostly digits and record
// headers, now and then the bytes with a meaning of their own.
const FRAGMENTS = [
    [':', 6], ['00', 8], ['01', 3], ['04', 3], ['10', 2], [':10000000', 6], [':00000001FF', 2],
    ['\r\n', 5], ['\n', 4], ['\r', 2], ['\0', 0.3], ['\x1a', 0.08], ['\x80', 0.3], ['\xff', 0.3],
    ['\xc3\xa9', 0.3], ['DIGIT', 40],
];
const DIGITS = '0123456789ABCDEF';
const MAX_FRAGMENTS = 400;

export function randomCases(count, seed) {
    const random = mulberry32(seed);
    const total = FRAGMENTS.reduce((sum, [, weight]) => sum + weight, 0);
    const pick = () => {
        let at = random() * total;
        for (const [text, weight] of FRAGMENTS) {
            at -= weight;
            if (at < 0)
                return text === 'DIGIT' ? DIGITS[Math.floor(random() * DIGITS.length)] : text;
        }
        return DIGITS[0];
    };
    const cases = [];
    for (let i = 0; i < count; ++i) {
        const fragments = Math.floor(random() * MAX_FRAGMENTS);
        let text = '';
        for (let f = 0; f < fragments; ++f)
            text += pick();
        cases.push({ label: `random case ${i} of seed ${seed}`, bytes: latin1(text) });
    }
    return cases;
}

// A well-formed file of many records, larger than any one block the page or
// the module takes at a time.
export function largeCase(records) {
    const random = mulberry32(records);
    const lines = [];
    for (let r = 0; r < records; ++r) {
        const count = 1 + Math.floor(random() * 32);
        const address = ((r * 32) & 0xffff).toString(16).toUpperCase().padStart(4, '0');
        let data = '';
        for (let b = 0; b < 2 * count; ++b)
            data += DIGITS[Math.floor(random() * 16)];
        lines.push(`:${count.toString(16).toUpperCase().padStart(2, '0')}${address}00${data}5A`);
        if (r % 4096 === 0)
            lines.push(':020000040000FA');
    }
    lines.push(':00000001FF', '');
    return { label: `${records} records`, bytes: latin1(lines.join('\r\n')) };
}

// tvk_hex's converter in the browser: the WebAssembly core fed a file in
// blocks, its listing handed back in pieces. No DOM here: node runs it too.

// A file is read this much at a time, then fed to the core in its own blocks.
const READ_SIZE = 1 << 20;
// Characters per String.fromCharCode call, well inside any engine's limit on arguments.
const TEXT_CHUNK = 8192;

export async function compileCore(wasmBytes) {
    return WebAssembly.compile(wasmBytes);
}

// A fresh core: its own memory and conversion state, so that a conversion
// still running for an earlier file cannot disturb a new one.
export async function newCore(module) {
    const instance = await WebAssembly.instantiate(module, {});
    return instance.exports;
}

function listingBytes(core, n) {
    return new Uint8Array(core.memory.buffer, core.listing_block(), n).slice();
}

// The listing's first line.
export function startListing(core) {
    return listingBytes(core, core.start());
}

// The listing for the next bytes of input, in pieces; nothing is fed once
// the input has ended.
export function convertBytes(core, bytes) {
    const pieces = [];
    const blockSize = core.input_block_size();
    for (let at = 0; at < bytes.length && !inputEnded(core); at += blockSize) {
        const block = bytes.subarray(at, at + blockSize);
        new Uint8Array(core.memory.buffer, core.input_block(), block.length).set(block);
        const n = core.convert(block.length);
        if (n > 0)
            pieces.push(listingBytes(core, n));
    }
    return pieces;
}

// A 0x1A byte ends the input: the rest of a file need not be read.
export function inputEnded(core) {
    return core.ended() !== 0;
}

// The listing's end: the last line.
export function finishListing(core) {
    return listingBytes(core, core.finish());
}

// Converts a Blob (or File) read readSize bytes at a time, handing each piece
// of the listing to onPiece in order. Stops, returning false, as soon as
// wanted() is false.
export async function convertBlob(core, blob, onPiece, wanted = () => true, readSize = READ_SIZE) {
    onPiece(startListing(core));
    for (let at = 0; at < blob.size && !inputEnded(core); at += readSize) {
        const bytes = new Uint8Array(await blob.slice(at, at + readSize).arrayBuffer());
        if (!wanted())
            return false;
        for (const piece of convertBytes(core, bytes))
            onPiece(piece);
    }
    onPiece(finishListing(core));
    return true;
}

// What the program check found, once the listing is finished: its warnings
// (the command line's words, without "Warning: "), the program's size in
// bytes and the address of its first byte (null where it has none).
export function programCheck(core) {
    const n = core.check_report();
    const text = bytesToText(new Uint8Array(core.memory.buffer, core.report_block(), n));
    const start = core.program_start();
    return {
        warnings: text === '' ? [] : text.replace(/\n$/, '').split('\n'),
        bytes: core.program_bytes(),
        start: start < 0 ? null : start,
    };
}

// The listing's name for a file name, by UTF-16 units; null where it would
// not fit the core's name buffer.
export function listingName(core, name) {
    const capacity = core.name_capacity();
    const n = Math.min(name.length, capacity);
    const units = new Uint16Array(core.memory.buffer, core.input_name(), n);
    for (let i = 0; i < n; ++i)
        units[i] = name.charCodeAt(i);
    const length = core.derive_name(n);
    if (length < 0)
        return null;
    return String.fromCharCode(...new Uint16Array(core.memory.buffer, core.output_name(), length));
}

// Each byte as the character of the same number, so that the text shown is
// the listing's bytes whatever they are.
export function bytesToText(bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += TEXT_CHUNK)
        text += String.fromCharCode.apply(null, bytes.subarray(at, at + TEXT_CHUNK));
    return text;
}

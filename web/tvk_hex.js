// tvk_hex in the browser: the converter's WebAssembly core fed a file in
// blocks, and the page around it. Nothing leaves the page: files are read here.

// A file is read this much at a time, then fed to the core in its own blocks.
const READ_SIZE = 1 << 20;
// Characters per String.fromCharCode call, well inside any engine's limit on arguments.
const TEXT_CHUNK = 8192;
// Line numbers beside listings longer than this would cost more than they help:
// the calculator holds programs far smaller.
const MAX_NUMBERED_LINES = 20000;
const LF = 0x0a;
// The listing is shown in blocks of this many lines, which the browser lays
// out only when they come into view: a listing of any size stays light.
const LINES_PER_CHUNK = 1000;
const LINE_HEIGHT_REM = 2.5; // as the page's style sets it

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

function base64Bytes(text) {
    const binary = atob(text.trim());
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i)
        bytes[i] = binary.charCodeAt(i);
    return bytes;
}

// The single-file page carries the module in an element; the site serves it
// beside the page. Read as bytes, whatever type a server gives it.
async function loadWasmBytes() {
    const inline = document.getElementById('tvk-wasm');
    if (inline)
        return base64Bytes(inline.textContent);
    const response = await fetch('tvk_hex.wasm');
    if (!response.ok)
        throw new Error(`tvk_hex.wasm: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
}

// The listing's text cut after every LINES_PER_CHUNK lines, each chunk with
// the number of lines it shows.
export function listingChunks(pieces) {
    const chunks = [];
    let text = '';
    let lines = 0;
    for (const piece of pieces) {
        const part = bytesToText(piece);
        let from = 0;
        for (let lf = part.indexOf('\n'); lf !== -1; lf = part.indexOf('\n', lf + 1)) {
            if (++lines === LINES_PER_CHUNK) {
                chunks.push({ text: text + part.slice(from, lf + 1), lines });
                text = '';
                lines = 0;
                from = lf + 1;
            }
        }
        text += part.slice(from);
    }
    if (text !== '')
        chunks.push({ text, lines: lines + 1 });
    return chunks;
}

// Lines with something on them: a line break at the very end starts none.
function countLines(pieces) {
    let breaks = 0;
    let lastByte;
    for (const piece of pieces) {
        for (const byte of piece)
            if (byte === LF)
                ++breaks;
        if (piece.length > 0)
            lastByte = piece[piece.length - 1];
    }
    return lastByte === LF ? breaks : breaks + 1;
}

// Numbers for the lines of digits; the AsmPrgm line is the token, not a line typed.
function lineNumbers(lines) {
    if (lines > MAX_NUMBERED_LINES)
        return '';
    const numbers = [''];
    for (let i = 1; i < lines; ++i)
        numbers.push(String(i));
    return numbers.join('\n');
}

function setUpPage() {
    const page = {
        input: document.getElementById('file'),
        status: document.getElementById('status'),
        result: document.getElementById('result'),
        name: document.getElementById('listing-name'),
        download: document.getElementById('download'),
        emptyNote: document.getElementById('empty-note'),
        nameNote: document.getElementById('name-note'),
        gutter: document.getElementById('gutter'),
        listing: document.getElementById('listing'),
        overlay: document.getElementById('drop-overlay'),
    };
    document.getElementById('needs-script').hidden = true;
    const compiled = loadWasmBytes().then(compileCore);
    compiled.catch((error) => {
        page.status.textContent = `The converter could not be loaded: ${error.message}`;
    });

    let conversion = 0; // the latest; an earlier one stops at its next read
    let downloadUrl = null;

    async function convert(file) {
        const id = ++conversion;
        const wanted = () => id === conversion;
        page.status.textContent = `Converting ${file.name}…`;
        const pieces = [];
        try {
            const core = await newCore(await compiled);
            if (wanted() && (await convertBlob(core, file, (piece) => pieces.push(piece), wanted)))
                show(file, pieces, listingName(core, file.name));
        } catch (error) {
            if (wanted()) {
                page.result.hidden = true;
                page.status.textContent = `Could not convert ${file.name}: ${error.message}`;
            }
        }
    }

    function show(file, pieces, name) {
        if (downloadUrl)
            URL.revokeObjectURL(downloadUrl);
        downloadUrl = URL.createObjectURL(new Blob(pieces, { type: 'application/octet-stream' }));
        const size = pieces.reduce((sum, piece) => sum + piece.length, 0);
        const listingName = name ?? 'listing_83p.hex';
        page.name.textContent = listingName;
        page.nameNote.hidden = name !== null;
        page.download.href = downloadUrl;
        page.download.download = listingName;
        page.download.textContent = `Download ${listingName}`;
        page.emptyNote.hidden = size > pieces[0].length;
        page.gutter.textContent = lineNumbers(countLines(pieces));
        const chunks = document.createDocumentFragment();
        for (const { text, lines } of listingChunks(pieces)) {
            const chunk = document.createElement('span');
            chunk.className = 'chunk';
            chunk.style.containIntrinsicBlockSize = `auto ${lines * LINE_HEIGHT_REM}rem`;
            chunk.textContent = text;
            chunks.append(chunk);
        }
        page.listing.replaceChildren(chunks);
        page.result.hidden = false;
        page.status.textContent = `Converted ${file.name}: ${size} bytes of listing.`;
    }

    page.input.addEventListener('change', () => {
        if (page.input.files.length > 0)
            convert(page.input.files[0]);
    });

    // The whole window takes a dropped file; nothing in it takes focus for that.
    let dragDepth = 0;
    const carriesFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
    window.addEventListener('dragenter', (event) => {
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        ++dragDepth;
        page.overlay.hidden = false;
    });
    window.addEventListener('dragover', (event) => {
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
    });
    window.addEventListener('dragleave', () => {
        if (dragDepth > 0 && --dragDepth === 0)
            page.overlay.hidden = true;
    });
    window.addEventListener('drop', (event) => {
        dragDepth = 0;
        page.overlay.hidden = true;
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        if (event.dataTransfer.files.length > 0)
            convert(event.dataTransfer.files[0]);
    });
}

if (typeof document !== 'undefined')
    setUpPage();

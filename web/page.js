// tvk_hex's web page: a file chosen or dropped is converted in the page
// (nothing is uploaded), shown for typing in with what the program check
// found, kept on this device, and saved on request.
import { bytesToText, compileCore, convertBlob, listingName, newCore, programCheck } from './tvk_hex.js';
import { forget, loadSaved, saveListing, saveTyped } from './saved.js';
import { MAX_DRAWN_LINES, setUpView, showListing } from './view.js';

// The page keeps a whole listing in memory; inputs larger than this would
// make listings the browser cannot hold or save in one piece.
const MAX_PAGE_INPUT_BYTES = 256 * 1024 * 1024;
const MEGABYTE = 1e6;
// A conversion taking longer than this shows its progress.
const PROGRESS_DELAY_MS = 500;
// Every this many lines, the offset where a line starts: a long listing's
// lines are looked up from there.
const LINE_INDEX_STRIDE = 1024;
const LF = 0x0a;
// The most a TI-83 Plus runs: from 9D95h up to C000h.
const RUNNABLE_BYTES = 8811;
const FALLBACK_NAME = 'listing_83p.hex';

const ui = {};
const page = {
    compiled: null,
    conversion: 0, // the latest; an earlier one stops at its next read
    listing: null, // { name, blob } of what is shown
};

function byId(id) {
    return document.getElementById(id);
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
    const inline = byId('tvk-wasm');
    if (inline)
        return base64Bytes(inline.textContent);
    const response = await fetch('tvk_hex.wasm');
    if (!response.ok)
        throw new Error(`tvk_hex.wasm: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
}

// The listing's pieces as they come, with the number of lines and where every
// LINE_INDEX_STRIDE-th line starts.
function newCollector() {
    const collected = { pieces: [], size: 0, breaks: 0, lastByte: LF, starts: [0] };
    collected.add = (piece) => {
        collected.pieces.push(piece);
        for (let lf = piece.indexOf(LF); lf !== -1; lf = piece.indexOf(LF, lf + 1)) {
            if (++collected.breaks % LINE_INDEX_STRIDE === 0)
                collected.starts.push(collected.size + lf + 1);
        }
        collected.size += piece.length;
        if (piece.length > 0)
            collected.lastByte = piece[piece.length - 1];
    };
    // Lines of digits: all but the AsmPrgm line; a final line break starts none.
    collected.lines = () => collected.breaks + (collected.lastByte === LF ? 0 : 1) - 1;
    return collected;
}

// The file as convertBlob reads it, telling how far it has got.
function trackedFile(file, onRead) {
    return {
        size: file.size,
        slice(start, end) {
            onRead(start);
            return file.slice(start, end);
        },
    };
}

function hexAddress(address) {
    return `${address.toString(16).toUpperCase().padStart(4, '0')}h`;
}

function count(n, one, many) {
    return `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

// What the program check found: the warnings as text only (nothing from a
// file becomes markup), the summary and the size against what can run.
function showCheck(check, lines) {
    const items = (check?.warnings ?? []).map((warning) => {
        const item = document.createElement('li');
        item.textContent = warning;
        return item;
    });
    ui.warnings.replaceChildren(...items);
    ui.warnings.hidden = items.length === 0;
    const linesText = `${count(lines, 'line', 'lines')} to type`;
    if (!check) {
        ui.summary.textContent = linesText;
        ui.gauge.hidden = true;
        return;
    }
    ui.summary.textContent = `${count(check.bytes, 'byte', 'bytes')}, ${linesText}`;
    if (check.start !== null && check.bytes > 0) {
        // The addresses kept on one line: a break at their hyphen misreads.
        const range = document.createElement('span');
        range.className = 'addresses';
        range.textContent = `${hexAddress(check.start)}-${hexAddress(check.start + check.bytes - 1)}`;
        ui.summary.append(', ', range);
    }
    ui.meter.value = Math.min(check.bytes, RUNNABLE_BYTES);
    ui.gaugeText.textContent = `${check.bytes.toLocaleString('en-US')} of the ${RUNNABLE_BYTES.toLocaleString('en-US')} ` +
        'bytes a TI-83 Plus can run';
    ui.gauge.hidden = false;
}

function showHead(name, bytes) {
    const shownName = name ?? FALLBACK_NAME;
    ui.name.textContent = shownName;
    ui.nameNote.hidden = name !== null;
    ui.download.textContent = `Download ${shownName}`;
    ui.download.hidden = false;
    ui.emptyNote.hidden = bytes > 'AsmPrgm\r\n'.length;
    setPrintTitle(shownName);
    ui.result.hidden = false;
}

// The file name at the top of every printed page: a style rule, its text
// escaped so that any name stays one CSS string.
function setPrintTitle(name) {
    const escaped = Array.from(name, (c) => (/[A-Za-z0-9 ._-]/.test(c) ? c : `\\${c.codePointAt(0).toString(16)} `))
        .join('');
    ui.printStyle.textContent = `@page { @top-left { content: "${escaped}"; } }`;
}

function show(name, collected, check) {
    const lines = collected.lines();
    const blob = new Blob(collected.pieces, { type: 'application/octet-stream' });
    page.listing = { name: name ?? FALLBACK_NAME, blob };
    showHead(name, blob.size);
    showCheck(check, lines);
    if (lines <= MAX_DRAWN_LINES) {
        const text = collected.pieces.map(bytesToText).join('');
        const typed = saveListing(name ?? FALLBACK_NAME, text, check);
        showListing({ text, lines, typed });
    } else {
        // Too long to keep: a reload must not bring back an older listing as this one.
        forget();
        showListing({ source: { blob, starts: collected.starts, stride: LINE_INDEX_STRIDE }, lines });
    }
}

function textBytes(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i)
        bytes[i] = text.charCodeAt(i);
    return bytes;
}

function restoreSaved() {
    const saved = loadSaved();
    if (!saved)
        return;
    const collected = newCollector();
    collected.add(textBytes(saved.listing));
    const lines = collected.lines();
    page.listing = { name: saved.name, blob: new Blob(collected.pieces, { type: 'application/octet-stream' }) };
    showHead(saved.name, collected.size);
    showCheck(saved.check, lines);
    showListing({ text: saved.listing, lines, typed: saved.typed });
    ui.status.textContent = `${saved.name}, as you left it.`;
}

function showConversionProgress(file, at) {
    ui.converting.max = file.size;
    ui.converting.value = at;
}

async function convert(file) {
    const id = ++page.conversion;
    const wanted = () => id === page.conversion;
    if (file.size > MAX_PAGE_INPUT_BYTES) {
        tooLarge(file);
        return;
    }
    ui.saveLarge.hidden = true;
    ui.status.textContent = `Converting ${file.name}…`;
    const progressTimer = setTimeout(() => {
        if (wanted())
            ui.converting.hidden = false;
    }, PROGRESS_DELAY_MS);
    try {
        const core = await newCore(await page.compiled);
        const collected = newCollector();
        const read = trackedFile(file, (at) => showConversionProgress(file, at));
        if (wanted() && (await convertBlob(core, read, collected.add, wanted))) {
            const check = typeof core.check_report === 'function' ? programCheck(core) : null;
            show(listingName(core, file.name), collected, check);
            ui.status.textContent = `Converted ${file.name}: ${collected.size} bytes of listing.`;
        }
    } catch (error) {
        if (wanted()) {
            ui.result.hidden = true;
            ui.status.textContent = `Could not convert ${file.name}: ${error.message}`;
        }
    } finally {
        clearTimeout(progressTimer);
        if (wanted())
            ui.converting.hidden = true;
    }
}

// A file too large for the page: where the browser lets the page write to a
// file the user picks, the listing goes there piece by piece; elsewhere the
// page says so before converting anything.
function tooLarge(file) {
    const size = `${Math.round(file.size / MEGABYTE).toLocaleString('en-US')} MB`;
    const limit = `${Math.round(MAX_PAGE_INPUT_BYTES / MEGABYTE)} MB`;
    if (typeof window.showSaveFilePicker === 'function') {
        ui.status.textContent = `${file.name} is ${size}, too large to keep in this page (it holds up to ${limit}): ` +
            'choose where to save its listing, and it is written there piece by piece.';
        ui.saveLarge.hidden = false;
        ui.saveLarge.onclick = () => saveLarge(file);
    } else {
        ui.saveLarge.hidden = true;
        ui.status.textContent = `${file.name} is ${size}, too large for this page (it converts files of up to ${limit}). ` +
            'Use the command-line program tvk_hex for it.';
    }
}

async function saveLarge(file) {
    const id = ++page.conversion;
    const wanted = () => id === page.conversion;
    try {
        const core = await newCore(await page.compiled);
        const name = listingName(core, file.name) ?? FALLBACK_NAME;
        const handle = await window.showSaveFilePicker({ suggestedName: name });
        const writable = await handle.createWritable();
        const collected = newCollector();
        let writing = Promise.resolve();
        ui.saveLarge.hidden = true;
        ui.converting.hidden = false;
        ui.status.textContent = `Converting ${file.name} into ${handle.name}…`;
        // Each read waits for the writes before it, so pieces never pile up in memory.
        const read = {
            size: file.size,
            slice(start, end) {
                showConversionProgress(file, start);
                return { arrayBuffer: async () => { await writing; return file.slice(start, end).arrayBuffer(); } };
            },
        };
        const add = (piece) => {
            collected.add(piece);
            writing = writing.then(() => writable.write(piece));
        };
        const done = await convertBlob(core, read, add, wanted);
        await writing;
        await writable.close();
        if (!done || !wanted())
            return;
        const saved = await handle.getFile();
        const check = typeof core.check_report === 'function' ? programCheck(core) : null;
        page.listing = null;
        forget();
        showHead(name, saved.size);
        ui.download.hidden = true;
        showCheck(check, collected.lines());
        showListing({ source: { blob: saved, starts: collected.starts, stride: LINE_INDEX_STRIDE },
            lines: collected.lines() });
        ui.status.textContent = `Converted ${file.name}: ${saved.size} bytes of listing, saved as ${handle.name}.`;
    } catch (error) {
        if (wanted())
            ui.status.textContent = error.name === 'AbortError' ? 'Nothing saved: no file was chosen.'
                : `Could not save the listing of ${file.name}: ${error.message}`;
    } finally {
        if (wanted())
            ui.converting.hidden = true;
    }
}

// Saves the listing shown, after making sure the browser can read it back:
// a listing it cannot hold is reported, never a download that fails unseen.
async function download() {
    const listing = page.listing;
    if (!listing)
        return;
    try {
        if (listing.blob.size > 0)
            await listing.blob.slice(listing.blob.size - 1).arrayBuffer();
    } catch (error) {
        ui.status.textContent = `The browser cannot save a listing this large (${error.message}): ` +
            'use the command-line program tvk_hex.';
        return;
    }
    const url = URL.createObjectURL(listing.blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = listing.name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has its own reference to the blob once it starts.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function takeDrops() {
    // The whole window takes a dropped file; nothing in it takes focus for that.
    let dragDepth = 0;
    const carriesFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
    window.addEventListener('dragenter', (event) => {
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        ++dragDepth;
        ui.overlay.hidden = false;
    });
    window.addEventListener('dragover', (event) => {
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
    });
    window.addEventListener('dragleave', () => {
        if (dragDepth > 0 && --dragDepth === 0)
            ui.overlay.hidden = true;
    });
    window.addEventListener('drop', (event) => {
        dragDepth = 0;
        ui.overlay.hidden = true;
        if (!carriesFiles(event))
            return;
        event.preventDefault();
        const files = event.dataTransfer.files;
        if (files.length === 0)
            return;
        // The picker then names the file shown, not one chosen before.
        try {
            ui.input.files = files;
        } catch {
            ui.input.value = '';
        }
        convert(files[0]);
    });
}

// Served over HTTP(S), the site keeps its files for use offline; the
// single-file page, opened from disk, needs no worker.
function keepForOffline() {
    if (!('serviceWorker' in navigator) || byId('tvk-wasm') || !/^https?:$/.test(location.protocol))
        return;
    navigator.serviceWorker.register('sw.js').catch(() => {
        // Without a worker the page works as before, only not offline.
    });
}

function setUpPage() {
    for (const [key, id] of Object.entries({
        input: 'file', status: 'status', converting: 'converting', saveLarge: 'save-large', result: 'result',
        name: 'listing-name', download: 'download', emptyNote: 'empty-note', nameNote: 'name-note',
        warnings: 'warnings', summary: 'summary', gauge: 'gauge', meter: 'size-meter', gaugeText: 'gauge-text',
        box: 'listing-box', listing: 'listing', spacer: 'spacer', overlay: 'drop-overlay', progress: 'progress',
        currentLine: 'current-line', startOver: 'start-over', oneLineOpen: 'one-line-open', oneLine: 'one-line',
        oneLineTitle: 'one-line-title', oneLineDigits: 'one-line-digits', oneLineState: 'one-line-state',
        oneLineBack: 'one-line-back', oneLineNext: 'one-line-next', oneLineClose: 'one-line-close',
        printStyle: 'print-title',
    }))
        ui[key] = byId(id);
    byId('needs-script').hidden = true;
    setUpView(ui, saveTyped);
    page.compiled = loadWasmBytes().then(compileCore);
    page.compiled.catch((error) => {
        ui.status.textContent = `The converter could not be loaded: ${error.message}`;
    });
    // Emptied as the picker opens, so that choosing the same file again
    // (reassembled since) converts it again.
    ui.input.addEventListener('click', () => {
        ui.input.value = '';
    });
    ui.input.addEventListener('change', () => {
        if (ui.input.files.length > 0)
            convert(ui.input.files[0]);
    });
    ui.download.addEventListener('click', download);
    takeDrops();
    restoreSaved();
    keepForOffline();
}

if (typeof document !== 'undefined')
    setUpPage();

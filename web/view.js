// The listing on screen, for typing it in: one element a line (data-line="N"
// from the first line of digits), digits in pairs with a marked zero, lines
// ticked off as typed, the current line (the first not typed), and the view
// of one line at a time. #listing's text stays exactly the listing: pairs,
// numbers and boxes are drawn by the style sheet around the text.

// Every line is in the page up to this many lines of digits; a longer
// listing (no calculator holds one) is drawn a window at a time.
export const MAX_DRAWN_LINES = 20000;
// Drawn lines are grouped in blocks the browser lays out only in view.
const LINES_PER_CHUNK = 500;
// Browsers cap an element's height near 33,554,432 px; the drawn window's
// scroll range stays well inside that, whatever the number of lines.
const MAX_SCROLL_PX = 8000000;
// Bytes read at a time when lines of a long listing are looked up.
const LOOKUP_READ = 65536;
const DIGITS_PER_PAIR = 2;
const PAIRS_PER_GROUP = 2; // the second pair of each two is set apart on both sides

const view = {
    ui: null,
    lines: 0, // lines of digits; the AsmPrgm line comes before them
    text: null, // the lines as strings (AsmPrgm first) when every line is drawn
    source: null, // { blob, starts, stride } when drawn a window at a time
    typed: new Uint8Array(1),
    typedCount: 0,
    current: 0, // the first line not typed; lines + 1 once all are
    focused: 1,
    onMarks: () => {},
    drawn: 0, // the window's drawing, so that a late one gives way
    shownLine: 1, // in the one-line view
};

// The listing's lines, each with its line break: the AsmPrgm line first.
export function splitLines(text) {
    const lines = [];
    let from = 0;
    for (let lf = text.indexOf('\n'); lf !== -1; lf = text.indexOf('\n', lf + 1)) {
        lines.push(text.slice(from, lf + 1));
        from = lf + 1;
    }
    if (from < text.length)
        lines.push(text.slice(from));
    return lines;
}

// A line's characters before its line break, and the break.
function lineParts(text) {
    const end = text.endsWith('\r\n') ? text.length - 2 : text.endsWith('\n') ? text.length - 1 : text.length;
    return { digits: text.slice(0, end), end: text.slice(end) };
}

// Text with each zero in an element of its own, which the style sheet slashes.
function appendMarkedZeros(parent, text) {
    let from = 0;
    for (let zero = text.indexOf('0'); zero !== -1; zero = text.indexOf('0', from)) {
        if (zero > from)
            parent.append(text.slice(from, zero));
        const mark = document.createElement('span');
        mark.className = 'zero';
        mark.textContent = '0';
        parent.append(mark);
        from = zero + 1;
    }
    if (from < text.length)
        parent.append(text.slice(from));
}

// A line's digits as pairs: every second pair in an element spaced on both
// sides, which sets all six apart without adding a character.
function appendPairs(parent, digits) {
    for (let at = 0, pair = 0; at < digits.length; at += DIGITS_PER_PAIR, ++pair) {
        const text = digits.slice(at, at + DIGITS_PER_PAIR);
        if (pair % PAIRS_PER_GROUP === 1) {
            const spaced = document.createElement('span');
            spaced.className = 'pair';
            appendMarkedZeros(spaced, text);
            parent.append(spaced);
        } else {
            appendMarkedZeros(parent, text);
        }
    }
}

function lineElement(number, text) {
    const line = document.createElement('span');
    line.dataset.line = String(number);
    line.setAttribute('role', 'checkbox');
    const { digits, end } = lineParts(text);
    appendPairs(line, digits);
    if (end)
        line.append(end);
    showMark(line, view.typed[number] === 1);
    return line;
}

function showMark(line, typed) {
    line.toggleAttribute('data-typed', typed);
    line.setAttribute('aria-checked', typed ? 'true' : 'false');
}

function headerElement(text) {
    const line = document.createElement('span');
    line.className = 'header';
    line.textContent = text;
    return line;
}

function lineElements() {
    return view.ui.listing.querySelectorAll('[data-line]');
}

function drawnLine(number) {
    return view.ui.listing.querySelector(`[data-line="${number}"]`);
}

function drawAll() {
    const { listing, spacer } = view.ui;
    const all = document.createDocumentFragment();
    all.append(headerElement(view.text[0] ?? ''));
    let chunk = null;
    for (let number = 1; number <= view.lines; ++number) {
        if ((number - 1) % LINES_PER_CHUNK === 0) {
            chunk = document.createElement('span');
            chunk.className = 'chunk';
            chunk.style.setProperty('--lines', String(Math.min(LINES_PER_CHUNK, view.lines - number + 1)));
            all.append(chunk);
        }
        chunk.append(lineElement(number, view.text[number]));
    }
    listing.style.transform = '';
    listing.replaceChildren(all);
    spacer.style.height = '0';
    // Blocks out of view take the height of their lines, exactly: the
    // listing then neither jumps as they are laid out nor leaves a gap.
    const height = drawnLine(1)?.getBoundingClientRect().height;
    if (height)
        listing.style.setProperty('--line-height', `${height}px`);
}

// The text of lines first .. first + count - 1 (0 is the AsmPrgm line).
export async function readLines(first, count) {
    if (view.text)
        return view.text.slice(first, first + count);
    const { blob, starts, stride } = view.source;
    let at = starts[Math.floor(first / stride)];
    let skip = first % stride;
    const lines = [];
    let partial = '';
    while (lines.length < count && at < blob.size) {
        const bytes = new Uint8Array(await blob.slice(at, at + LOOKUP_READ).arrayBuffer());
        at += bytes.length;
        let from = 0;
        for (let lf = bytes.indexOf(0x0a); lf !== -1 && lines.length < count; lf = bytes.indexOf(0x0a, from)) {
            const line = partial + String.fromCharCode.apply(null, bytes.subarray(from, lf + 1));
            partial = '';
            from = lf + 1;
            if (skip > 0)
                --skip;
            else
                lines.push(line);
        }
        if (lines.length < count)
            partial += String.fromCharCode.apply(null, bytes.subarray(from));
    }
    if (lines.length < count && partial !== '' && skip === 0)
        lines.push(partial);
    return lines;
}

function lineHeight() {
    return parseFloat(getComputedStyle(view.ui.listing).lineHeight) || 40;
}

// A long listing's lines (the AsmPrgm line too), the lines its window
// shows, their height, and the height they scroll through.
function windowShape() {
    const { box } = view.ui;
    const height = lineHeight();
    const total = view.lines + 1;
    const style = getComputedStyle(box);
    const inner = box.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    const rows = Math.max(1, Math.min(total, Math.floor(inner / height)));
    return { total, rows, height, scrolled: Math.min(total * height, MAX_SCROLL_PX) };
}

// The window of a long listing at the box's scroll position: the last line
// is in view at the end of the scroll range.
async function drawWindow() {
    const { box, listing, spacer } = view.ui;
    const id = ++view.drawn;
    // The box at its full height first, then as many lines as it shows.
    if (listing.childElementCount === 0)
        spacer.style.height = `${windowShape().scrolled}px`;
    const { total, rows, height, scrolled } = windowShape();
    spacer.style.height = `${Math.max(0, scrolled - rows * height)}px`;
    const range = box.scrollHeight - box.clientHeight;
    const first = range > 0 ? Math.round((box.scrollTop / range) * (total - rows)) : 0;
    const texts = await readLines(first, rows);
    if (id !== view.drawn)
        return;
    const lines = document.createDocumentFragment();
    texts.forEach((text, i) => lines.append(first + i === 0 ? headerElement(text) : lineElement(first + i, text)));
    const hadFocus = listing.contains(document.activeElement);
    listing.replaceChildren(lines);
    listing.style.transform = `translateY(${box.scrollTop}px)`;
    markCurrent();
    const focused = drawnLine(view.focused);
    focused?.setAttribute('tabindex', '0');
    // A line drawn again keeps the focus it had; scrolling to it would redraw.
    if (hadFocus)
        focused?.focus({ preventScroll: true });
}

function firstUntyped(from) {
    let line = Math.max(1, from);
    while (line <= view.lines && view.typed[line] === 1)
        ++line;
    return line;
}

function markCurrent() {
    for (const old of view.ui.listing.querySelectorAll('[aria-current]'))
        old.removeAttribute('aria-current');
    drawnLine(view.current)?.setAttribute('aria-current', 'step');
}

function plural(count, one, many) {
    return `${count.toLocaleString('en-US')} ${count === 1 ? one : many}`;
}

function showProgress() {
    const { progress, currentLine, startOver, oneLineOpen } = view.ui;
    const typed = view.typedCount;
    progress.textContent = `${typed.toLocaleString('en-US')} of ${plural(view.lines, 'line', 'lines')} typed`;
    currentLine.textContent = view.lines === 0 ? 'No lines to type.'
        : view.current > view.lines ? 'All lines typed.' : `Next: line ${view.current.toLocaleString('en-US')}.`;
    startOver.disabled = typed === 0;
    oneLineOpen.disabled = view.lines === 0;
}

function typedText() {
    let text = '';
    for (let line = 1; line <= view.lines; ++line)
        text += view.typed[line] === 1 ? '1' : '0';
    return text;
}

// Marks of a listing drawn a window at a time are not kept: no calculator
// program is that long, and they would cost more than they help.
function setTyped(number, typed) {
    if (number < 1 || number > view.lines)
        return;
    view.typedCount += (typed ? 1 : 0) - view.typed[number];
    view.typed[number] = typed ? 1 : 0;
    const line = drawnLine(number);
    if (line)
        showMark(line, typed);
    view.current = firstUntyped(typed ? view.current : 1);
    markCurrent();
    showProgress();
    if (view.text)
        view.onMarks(typedText());
}

// In a listing drawn a window at a time, a line out of the window is first
// scrolled to; whichever drawing of the window comes last focuses it.
async function focusLine(number) {
    const previous = view.focused;
    view.focused = number;
    if (!drawnLine(number) && !view.text)
        await scrollToLine(number);
    const target = drawnLine(number);
    if (!target)
        return;
    if (previous !== number)
        drawnLine(previous)?.removeAttribute('tabindex');
    target.setAttribute('tabindex', '0');
    target.focus({ preventScroll: !view.text });
}

// Shows a listing: text (when every line is drawn) or source (a blob with
// the offset of every stride-th line), its number of lines of digits, and the
// marks kept for it ('1' for each line typed, '0' for the others).
export function showListing({ text = null, source = null, lines, typed = '' }) {
    view.lines = lines;
    view.text = text === null ? null : splitLines(text);
    view.source = source;
    view.typed = new Uint8Array(lines + 1);
    view.typedCount = 0;
    for (let line = 1; line <= lines && line <= typed.length; ++line) {
        view.typed[line] = typed[line - 1] === '1' ? 1 : 0;
        view.typedCount += view.typed[line];
    }
    view.current = firstUntyped(1);
    view.focused = Math.min(Math.max(1, view.current), Math.max(1, lines));
    view.ui.box.scrollTop = 0;
    view.ui.box.classList.toggle('windowed', text === null);
    if (text !== null) {
        drawAll();
        markCurrent();
        drawnLine(view.focused)?.setAttribute('tabindex', '0');
        showPlace();
    } else {
        view.ui.listing.replaceChildren();
        drawWindow();
    }
    showProgress();
}

// The current line near the top of the box, a few typed lines above it;
// only the box scrolls, not the page.
const TYPED_LINES_IN_VIEW = 2;
function showPlace() {
    const line = drawnLine(Math.max(1, view.current - TYPED_LINES_IN_VIEW));
    if (line && view.current > 1)
        view.ui.box.scrollTop = line.offsetTop;
}

export function startOver() {
    view.typed.fill(0);
    view.typedCount = 0;
    for (const line of lineElements())
        showMark(line, false);
    view.current = firstUntyped(1);
    markCurrent();
    showProgress();
    if (view.text)
        view.onMarks('');
}

// Brings a line into view: in a long listing, by its place in the scroll range.
export async function scrollToLine(number) {
    const { box } = view.ui;
    if (view.text) {
        drawnLine(number)?.scrollIntoView({ block: 'nearest' });
        return;
    }
    // The line in the middle of the window, by the window's own reckoning.
    const { total, rows } = windowShape();
    const first = Math.min(Math.max(0, number - Math.floor(rows / 2)), total - rows);
    const range = box.scrollHeight - box.clientHeight;
    box.scrollTop = total > rows ? (first / (total - rows)) * range : 0;
    await drawWindow();
}

function onListingClick(event) {
    const line = event.target.closest?.('[data-line]');
    if (!line)
        return;
    const number = Number(line.dataset.line);
    setTyped(number, view.typed[number] !== 1);
    focusLine(number);
}

function onListingKey(event) {
    const line = event.target.closest?.('[data-line]');
    if (!line)
        return;
    const number = Number(line.dataset.line);
    if (event.key === ' ' || event.key === 'Enter') {
        setTyped(number, view.typed[number] !== 1);
    } else if (event.key === 'ArrowDown' && number < view.lines) {
        focusLine(number + 1);
    } else if (event.key === 'ArrowUp' && number > 1) {
        focusLine(number - 1);
    } else {
        return;
    }
    event.preventDefault();
}

// The one-line view.

async function showOneLine() {
    const { oneLineTitle, oneLineDigits, oneLineState, oneLineBack, oneLineNext } = view.ui;
    const number = view.shownLine;
    oneLineTitle.textContent = `line ${number.toLocaleString('en-US')} of ${view.lines.toLocaleString('en-US')}`;
    const [text = ''] = await readLines(number, 1);
    if (number !== view.shownLine)
        return;
    const { digits } = lineParts(text);
    const pairs = document.createDocumentFragment();
    for (let at = 0; at < digits.length; at += DIGITS_PER_PAIR) {
        const pair = document.createElement('span');
        pair.className = 'pair';
        appendMarkedZeros(pair, digits.slice(at, at + DIGITS_PER_PAIR));
        pairs.append(pair);
    }
    oneLineDigits.replaceChildren(pairs);
    oneLineState.textContent = view.typed[number] === 1 ? 'Typed.' : 'Not typed yet.';
    oneLineBack.disabled = number <= 1;
    oneLineNext.textContent = number < view.lines ? 'Next' : 'Done';
}

function oneLineNext() {
    setTyped(view.shownLine, true);
    if (view.shownLine < view.lines) {
        ++view.shownLine;
        showOneLine();
    } else {
        view.ui.oneLine.close();
    }
}

function oneLineBack() {
    if (view.shownLine > 1) {
        --view.shownLine;
        showOneLine();
    }
}

function onOneLineKey(event) {
    if (event.key === 'ArrowRight' || (event.key === ' ' && event.target.tagName !== 'BUTTON'))
        oneLineNext();
    else if (event.key === 'ArrowLeft')
        oneLineBack();
    else
        return;
    event.preventDefault();
}

function openOneLine() {
    if (view.lines === 0)
        return;
    view.shownLine = Math.min(view.current, view.lines);
    showOneLine();
    view.ui.oneLine.showModal();
    view.ui.oneLineNext.focus();
}

// Takes the page's elements and what to do when the marks change.
export function setUpView(ui, onMarks) {
    view.ui = ui;
    view.onMarks = onMarks;
    ui.listing.addEventListener('click', onListingClick);
    ui.listing.addEventListener('keydown', onListingKey);
    ui.box.addEventListener('scroll', () => {
        if (!view.text && view.source)
            drawWindow();
    }, { passive: true });
    ui.startOver.addEventListener('click', startOver);
    ui.oneLineOpen.addEventListener('click', openOneLine);
    ui.oneLineNext.addEventListener('click', oneLineNext);
    ui.oneLineBack.addEventListener('click', oneLineBack);
    ui.oneLineClose.addEventListener('click', () => ui.oneLine.close());
    ui.oneLine.addEventListener('keydown', onOneLineKey);
    ui.oneLine.addEventListener('close', () => scrollToLine(view.shownLine));
}

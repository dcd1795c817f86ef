// The page's memory on this device (localStorage; nothing leaves the page):
// the last listing, its name and what the check said of it, and which of its
// lines are typed. Storage can be missing, full or refused: then nothing is kept.

const LISTING_KEY = 'tvk_hex.listing';
const TYPED_KEY = 'tvk_hex.typed';
// Far beyond any calculator program; a longer listing is not kept.
export const MAX_SAVED_LISTING_CHARS = 1 << 20;

function storage() {
    try {
        return window.localStorage;
    } catch {
        return null;
    }
}

function write(key, value) {
    try {
        storage()?.setItem(key, value);
        return true;
    } catch {
        return false;
    }
}

// { name, listing, check, typed } as last saved, or null. typed holds '1'
// for each line of digits typed, '0' for the others, the first line first.
export function loadSaved() {
    try {
        const store = storage();
        const saved = JSON.parse(store?.getItem(LISTING_KEY) ?? 'null');
        if (!saved || typeof saved.name !== 'string' || typeof saved.listing !== 'string')
            return null;
        const typed = store.getItem(TYPED_KEY) ?? '';
        return { name: saved.name, listing: saved.listing, check: saved.check ?? null, typed };
    } catch {
        return null;
    }
}

// Keeps a listing as the last one. Marks stay only when it is the listing
// already kept (the same program converted again); returns them, or ''.
export function saveListing(name, listing, check) {
    const previous = loadSaved();
    const typed = previous && previous.listing === listing ? previous.typed : '';
    if (listing.length > MAX_SAVED_LISTING_CHARS) {
        forget();
        return '';
    }
    if (!write(LISTING_KEY, JSON.stringify({ name, listing, check })))
        forget();
    write(TYPED_KEY, typed);
    return typed;
}

export function saveTyped(typed) {
    write(TYPED_KEY, typed);
}

export function forget() {
    try {
        storage()?.removeItem(LISTING_KEY);
        storage()?.removeItem(TYPED_KEY);
    } catch {
        // Nothing kept, nothing to forget.
    }
}

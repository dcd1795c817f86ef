// The site's service worker: keeps the site's files after the first visit,
// so that the page opens and converts with the network off. Each build names
// its own cache (the build fills in VERSION and FILES), so a changed site is
// fetched whole and the old cache dropped.
const VERSION = '%VERSION%';
const FILES = [%FILES%];
const CACHE = `tvk_hex-${VERSION}`;

self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(['./', ...FILES])).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
        .then(() => self.clients.claim()));
});

// The site's own files from the cache, anything else from the network.
self.addEventListener('fetch', (event) => {
    if (event.request.method !== 'GET')
        return;
    event.respondWith(caches.open(CACHE)
        .then((cache) => cache.match(event.request, { ignoreSearch: true }))
        .then((cached) => cached ?? fetch(event.request)));
});

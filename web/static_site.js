// The built site as a plain static host serves it, for the page's tests and
// its benchmark: each file of the site's folder by its name, index.html for
// the root, 404 for anything else; a file of no known type as bytes.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const TYPES = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
    '.webmanifest': 'application/manifest+json', '.png': 'image/png',
};

export function createSiteServer(siteDir) {
    return http.createServer((request, response) => {
        const name = new URL(request.url, 'http://host').pathname.slice(1) || 'index.html';
        const file = path.join(siteDir, name);
        if (path.dirname(file) !== siteDir || !fs.existsSync(file)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
        response.end(fs.readFileSync(file));
    });
}

// Serves the built page (web/dist) on 127.0.0.1 as a web server would, with
// the Content-Type of each file: WebKit runs a module script only when it is
// served as JavaScript, so a server without types shows an empty page.
// A path without a file answers index.html (the page routes in history mode);
// any other missing file that has an extension is a 404 and is remembered in
// `misses`.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const kContentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
};

export async function servePage(dir) {
  if (!fs.existsSync(path.join(dir, "index.html"))) throw new Error(`${dir}/index.html is missing: build first (scripts/build.sh)`);
  const misses = [];
  const server = http.createServer((req, res) => {
    const wanted = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = path.join(dir, wanted);
    const found = file.startsWith(dir + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile();
    if (!found && path.extname(wanted)) {
      // The browser asks for an icon of its own accord; the page has none.
      if (wanted !== "/favicon.ico") misses.push(wanted);
      res.writeHead(404).end();
      return;
    }
    if (!found) file = path.join(dir, "index.html");
    const type = kContentTypes[path.extname(file).toLowerCase()];
    if (!type) {
      misses.push(`${wanted} (no known type)`);
      res.writeHead(415).end();
      return;
    }
    res.writeHead(200, { "Content-Type": type }).end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, misses, close: () => server.close() };
}

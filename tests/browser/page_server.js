// Serves the built test page on 127.0.0.1 the way the program serves its embedded page: an
// address that names no file is answered with that address + ".html" or + "/index.html"
// when such a file exists, else with index.html (so history-mode routes reload).
import http from 'node:http'
import { readFile, stat } from 'node:fs/promises'
import path from 'node:path'

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
}

async function isFile(file) {
  try {
    return (await stat(file)).isFile()
  } catch {
    return false
  }
}

async function resolveAsset(root, urlPath) {
  const relative = path.normalize(decodeURIComponent(urlPath)).replace(/^(\.\.[/\\])+/, '')
  const base = path.join(root, relative)
  if (!base.startsWith(root)) return path.join(root, 'index.html')
  for (const candidate of [base, `${base}.html`, path.join(base, 'index.html')]) {
    if (await isFile(candidate)) return candidate
  }
  return path.join(root, 'index.html')
}

export async function startPageServer(root) {
  const server = http.createServer(async (request, response) => {
    const file = await resolveAsset(root, new URL(request.url, 'http://page').pathname)
    const body = await readFile(file)
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream' })
    response.end(body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      server.closeAllConnections()
      return new Promise((resolve) => server.close(resolve))
    },
  }
}

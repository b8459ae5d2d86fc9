// The test cloud's releases: the update manifest under /api/app/releases/ and the package it
// names under /downloads/, signed with the test's key. A release can be tampered with after
// signing, and "nothing new" can be said with 204 or an empty body.
import { signatureConfigText } from './minisign.js'

const MANIFEST_PREFIX = '/api/app/releases/'
const DOWNLOADS_PREFIX = '/downloads/'
const LINUX_PLATFORM = 'linux-x86_64-deb'

export function createReleasesService() {
  let release = null
  let noUpdateReply = { status: 204, body: '' }

  return {
    handle(entry) {
      if (entry.method !== 'GET') return undefined
      if (entry.path.startsWith(MANIFEST_PREFIX)) {
        if (!release) return noUpdateReply
        const url = `http://${entry.headers.host}${DOWNLOADS_PREFIX}${encodeURIComponent(release.fileName)}`
        return { body: { version: release.version, platforms: { [LINUX_PLATFORM]: { url, signature: release.signature } } } }
      }
      if (entry.path.startsWith(DOWNLOADS_PREFIX) && release) {
        return { body: release.served, headers: { 'Content-Type': 'application/vnd.debian.binary-package' } }
      }
      return undefined
    },
    // Offers `bytes` as `version`, signed with `key`; `tamper` serves other bytes than signed.
    offer({ version, fileName, bytes, key, tamper = false }) {
      const served = tamper ? Buffer.concat([bytes, Buffer.from('tampered')]) : bytes
      release = { version, fileName, signature: signatureConfigText(key, bytes), served }
    },
    // No release: the manifest answers 204 (default), or { status: 200, body: '' }.
    offerNothing(reply = { status: 204, body: '' }) {
      release = null
      noUpdateReply = reply
    },
    reset() {
      release = null
      noUpdateReply = { status: 204, body: '' }
    },
  }
}

// Minisign keys and signatures made with Node's own Ed25519 and BLAKE2b, for the test cloud's
// releases: the key is made when the test build is configured (`node minisign.js KEYFILE`
// writes it once), baked into the program under test, and signs the packages served.
import crypto from 'node:crypto'
import fs from 'node:fs'
import { fileURLToPath } from 'node:url'

const KEY_ALGORITHM = Buffer.from('Ed')
const PREHASHED_ALGORITHM = Buffer.from('ED') // signature over the BLAKE2b-512 digest

function rawPublicKey(publicKey) {
  return Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url')
}

export function generateKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519')
  const keyId = crypto.randomBytes(8)
  return {
    keyId: keyId.toString('hex'),
    privateKeyPem: privateKey.export({ format: 'pem', type: 'pkcs8' }),
    publicKeyLine: Buffer.concat([KEY_ALGORITHM, keyId, rawPublicKey(publicKey)]).toString('base64'),
  }
}

// The updater's "pubkey": Base64 of the two-line minisign public-key file.
export function publicKeyConfigText(key) {
  const file = `untrusted comment: minisign public key ${key.keyId.toUpperCase()}\n${key.publicKeyLine}\n`
  return Buffer.from(file).toString('base64')
}

// The manifest's "signature": Base64 of a minisign signature file over `bytes`.
export function signatureConfigText(key, bytes, trustedComment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:package`) {
  const privateKey = crypto.createPrivateKey(key.privateKeyPem)
  const digest = crypto.createHash('blake2b512').update(bytes).digest()
  const signature = crypto.sign(null, digest, privateKey)
  const globalSignature = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey)
  const line = Buffer.concat([PREHASHED_ALGORITHM, Buffer.from(key.keyId, 'hex'), signature]).toString('base64')
  const file = `untrusted comment: signature from minisign secret key\n${line}\ntrusted comment: ${trustedComment}\n${globalSignature.toString('base64')}\n`
  return Buffer.from(file).toString('base64')
}

export function readKey(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'))
}

// As a script: makes the key file when it is missing, and prints the public key's config text.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const file = process.argv[2]
  if (!fs.existsSync(file)) fs.writeFileSync(file, JSON.stringify(generateKey()), { mode: 0o600 })
  process.stdout.write(publicKeyConfigText(readKey(file)))
}

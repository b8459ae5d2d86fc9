// The test cloud's signatures verify with the minisign tool itself, so a refused update in an
// end-to-end test points at the program, not at the signing.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { generateKey, publicKeyConfigText, signatureConfigText } from './minisign.js'

test('a signed package verifies with minisign; other bytes or another key do not', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'palomir-minisign-'))
  try {
    const key = generateKey()
    const bytes = Buffer.from('!<arch>\npackage bytes')
    const files = {
      pub: path.join(dir, 'key.pub'),
      otherPub: path.join(dir, 'other.pub'),
      good: path.join(dir, 'good.deb'),
      bad: path.join(dir, 'bad.deb'),
    }
    fs.writeFileSync(files.pub, Buffer.from(publicKeyConfigText(key), 'base64'))
    fs.writeFileSync(files.otherPub, Buffer.from(publicKeyConfigText(generateKey()), 'base64'))
    fs.writeFileSync(files.good, bytes)
    fs.writeFileSync(files.bad, Buffer.concat([bytes, Buffer.from('x')]))
    const signature = Buffer.from(signatureConfigText(key, bytes), 'base64')
    fs.writeFileSync(`${files.good}.minisig`, signature)
    fs.writeFileSync(`${files.bad}.minisig`, signature)

    const verifies = (pub, file) => {
      try {
        execFileSync('minisign', ['-V', '-q', '-p', pub, '-m', file], { stdio: 'pipe' })
        return true
      } catch {
        return false
      }
    }
    for (const [what, pub, file, expected] of [
      ['the signed bytes', files.pub, files.good, true],
      ['other bytes', files.pub, files.bad, false],
      ['another key', files.otherPub, files.good, false],
    ]) {
      assert.equal(verifies(pub, file), expected, what)
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

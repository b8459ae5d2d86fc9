// Makes the test cloud of the try-it mode (`./run.sh --test-cloud`) offer an update signed
// with the test build's key; the program finds it at its next check (a click on the version
// under the logo, or its next start):
//   node tests/cloud/push_update_offer.js [version]
// The version defaults to the program's own with the last part raised by one.
import fs from 'node:fs'
import { pushToTryIt } from './try_it_control.js'

function nextVersion() {
  const { version } = JSON.parse(fs.readFileSync(new URL('../../config/palomir.conf.json', import.meta.url), 'utf8'))
  const parts = version.split('.').map(Number)
  parts[parts.length - 1] += 1
  return parts.join('.')
}

const offered = await pushToTryIt('/update-offer', { version: process.argv[2] ?? nextVersion() })
console.log(`offered ${offered.fileName}: click the version under the logo to check`)

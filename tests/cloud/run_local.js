// The test cloud for a person at this machine: `./run.sh --test-cloud` starts it on the fixed
// loopback port that the program's second build (palomir-e2e) talks to, with one account to
// sign in with, and a control address on the next port through which push_bind_request.js
// asks for access as a phone would.
import http from 'node:http'
import { startCloud } from './server.js'
import { readRequestBytes } from './request_body.js'

const PORT = Number(process.env.PALOMIR_E2E_CLOUD_PORT ?? 47831)
const CONTROL_PORT = PORT + 1
const ACCOUNT = { account: '13800000000', password: 'palomir1', id: 88, displayName: '试用账号' }
const MAX_CONTROL_BODY = 4096

const cloud = await startCloud({ listenPort: PORT })
cloud.auth.seedAccount(ACCOUNT)
let nextPhone = 1

const control = http.createServer(async (request, response) => {
  let body
  try {
    body = (await readRequestBytes(request, MAX_CONTROL_BODY, 'control request')).toString('utf8')
  } catch {
    return // an oversized request was dropped
  }
  if (request.method !== 'POST' || request.url !== '/bind-request') {
    response.writeHead(404).end()
    return
  }
  let fields = {}
  try {
    fields = JSON.parse(body || '{}')
  } catch {
    response.writeHead(400).end('not JSON')
    return
  }
  const pushed = cloud.visitors.pushBindRequest({
    clientId: fields.clientId ?? `phone:trial-${nextPhone++}`,
    clientName: fields.clientName ?? '试用手机',
    clientType: fields.clientType === 'desktop' ? 'desktop' : 'mobile',
  })
  response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(pushed))
})
await new Promise((resolve) => control.listen(CONTROL_PORT, '127.0.0.1', resolve))

console.log(`test cloud on ${cloud.origin}`)
console.log(`sign in with ${ACCOUNT.account} / ${ACCOUNT.password}`)
console.log('ask for access as a phone: node tests/cloud/push_bind_request.js [name] [desktop]')

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    control.close()
    await cloud.close()
    process.exit(0)
  })
}

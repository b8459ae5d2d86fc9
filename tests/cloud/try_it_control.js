// The control address of the try-it mode, on the port after the test cloud's: the push
// commands of this folder ask through it for what a phone or the maker would do.
//   POST /bind-request  { clientName, clientType }  a device asks to be bound (push_bind_request.js)
//   POST /chat-message  { text }                    the phone sends a text (push_chat_message.js)
//   POST /update-offer  { version }                 a signed update is offered (push_update_offer.js)
import http from 'node:http'
import { listenOnLoopback } from './listen_on_loopback.js'
import { readRequestBytes } from './request_body.js'

const MAX_CONTROL_BODY = 4096

// The test cloud's port in the try-it mode: the one the program's second build talks to.
export const TRY_IT_CLOUD_PORT = Number(process.env.PALOMIR_E2E_CLOUD_PORT ?? 29831)

export function controlPort(cloudPort) {
  return cloudPort + 1
}

// `cloud`: the test cloud; `world`: the seeded try-it world (try_it_world.js).
export async function startTryItControl({ cloud, world, port }) {
  let nextPhone = 1
  const routes = {
    '/bind-request': (fields) =>
      cloud.visitors.pushBindRequest({
        clientId: fields.clientId ?? `phone:trial-${nextPhone++}`,
        clientName: fields.clientName ?? '试用手机',
        clientType: fields.clientType === 'desktop' ? 'desktop' : 'mobile',
      }),
    '/chat-message': (fields) => world.phoneSays(String(fields.text ?? '').trim() || '在吗？'),
    '/update-offer': (fields) => world.offerUpdate(String(fields.version)),
  }

  const server = http.createServer(async (request, response) => {
    let body
    try {
      body = (await readRequestBytes(request, MAX_CONTROL_BODY, 'control request')).toString('utf8')
    } catch {
      return // an oversized request was dropped
    }
    const route = request.method === 'POST' && routes[request.url]
    if (!route) {
      response.writeHead(404).end()
      return
    }
    let fields
    try {
      fields = JSON.parse(body || '{}')
    } catch {
      response.writeHead(400).end('not JSON')
      return
    }
    response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(route(fields)))
  })
  return {
    port: await listenOnLoopback(server, port),
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}

// What the push commands share: one POST to the control address of the running try-it mode.
export async function pushToTryIt(route, fields) {
  const port = controlPort(TRY_IT_CLOUD_PORT)
  let response
  try {
    response = await fetch(`http://127.0.0.1:${port}${route}`, { method: 'POST', body: JSON.stringify(fields) })
  } catch {
    console.error('no test cloud answers: start it first with ./run.sh --test-cloud')
    process.exit(1)
  }
  if (!response.ok) {
    console.error(`the test cloud refused: ${response.status}`)
    process.exit(1)
  }
  return response.json()
}

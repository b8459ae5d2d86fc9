import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest'
import { startCloud } from '../../../tests/cloud/server.js'
import { apiBaseUrl, normalizeOrigin, socketBase, socketBaseOf } from './origin.js'
import { NOT_JSON_TEXT, buildQuery, createCloudClient, parseJsonText, resolveCloudUrl } from './cloudRequest.js'

// The identity the client reads at each request, set by each test.
const authSession = { value: null }
const deviceId = { value: '' }
const lanHost = { value: '127.0.0.1' }
const { cloudRequest } = createCloudClient({ authSession, deviceId, lanHost })

describe('origin and addresses', () => {
  test('trailing slashes of the configured origin are stripped', () => {
    // The unit-test build is configured with "https://cloud.palomir.test:8443//".
    expect(apiBaseUrl).toBe('https://cloud.palomir.test:8443')
    expect(resolveCloudUrl('api/auth/login')).toBe('https://cloud.palomir.test:8443/api/auth/login')
    expect(normalizeOrigin('http://a.test/')).toBe('http://a.test')
  })

  test('socket base keeps host and port and switches to the WebSocket scheme', () => {
    expect(socketBase).toBe('wss://cloud.palomir.test:8443')
    expect(socketBaseOf('http://127.0.0.1:9000')).toBe('ws://127.0.0.1:9000')
  })

  test.each([
    ['/api/palomir/devices', 'https://cloud.palomir.test:8443/api/palomir/devices'],
    ['api/palomir/devices', 'https://cloud.palomir.test:8443/api/palomir/devices'],
    ['http://other.test/x', 'http://other.test/x'],
    ['wss://other.test/x', 'wss://other.test/x'],
    ['//cdn.test/y', '//cdn.test/y'],
  ])('resolveCloudUrl(%s) = %s', (path, url) => {
    expect(resolveCloudUrl(path)).toBe(url)
  })

  test.each([
    [{ rootId: 'r', path: '', clientId: 'c' }, 'rootId=r&clientId=c'],
    [{ path: 'a b\\c' }, 'path=a+b%5Cc'],
    [{ a: 0, b: false, c: null, d: undefined, e: '0', f: 3 }, 'e=0&f=3'],
    [{ name: '照片 1.jpg', q: 'x&y=z' }, 'name=%E7%85%A7%E7%89%87+1.jpg&q=x%26y%3Dz'],
  ])('buildQuery(%j) = %s', (params, query) => {
    expect(buildQuery(params)).toBe(query)
  })

  test.each([
    ['', { value: null, valid: true }],
    ['{"a":1}', { value: { a: 1 }, valid: true }],
    ['[1]', { value: [1], valid: true }],
    ['<html>', { value: null, valid: false }],
  ])('parseJsonText(%j)', (text, parsed) => {
    expect(parseJsonText(text)).toEqual(parsed)
  })
})

describe('cloudRequest against the test cloud', () => {
  let cloud
  beforeAll(async () => {
    cloud = await startCloud()
  })
  afterAll(() => cloud.close())
  beforeEach(() => {
    authSession.value = null
    deviceId.value = ''
    lanHost.value = '127.0.0.1'
  })

  const HTML_PAGE = '<!doctype html><title>gateway</title>'
  test.each([
    ['200 with JSON', { body: { ok: true } }, { value: { ok: true } }],
    ['200 with an empty body', { body: '' }, { value: null }],
    ['200 with an HTML page', { body: HTML_PAGE }, { error: NOT_JSON_TEXT }],
    ['500 with an empty message', { status: 500, body: { message: '' } }, { error: '请求失败：500' }],
    ['500 with a null message', { status: 500, body: { message: null } }, { error: '请求失败：500' }],
    ['400 with a message', { status: 400, body: { message: '验证码错误' } }, { error: '验证码错误' }],
    ['409 with a JSON object without message', { status: 409, body: { code: 7 } }, { error: '{"code":7}' }],
    ['422 with a JSON array', { status: 422, body: [1, 2] }, { error: '[1,2]' }],
    ['404 with plain text', { status: 404, body: 'Not Found here' }, { error: 'Not Found here' }],
    ['502 with an empty body', { status: 502, body: '' }, { error: '请求失败：502' }],
  ])('%s', async (_name, reply, outcome) => {
    cloud.reply('GET', '/api/probe', reply)
    const request = cloudRequest(`${cloud.origin}/api/probe`)
    if ('error' in outcome) await expect(request).rejects.toThrow(new Error(outcome.error))
    else await expect(request).resolves.toEqual(outcome.value)
  })

  test("the cloud's account service answers behind the seeded replies", async () => {
    cloud.auth.seedAccount({ account: '13800000000', password: 'secret1', id: 7, displayName: '小王' })
    const login = (password) =>
      cloudRequest(`${cloud.origin}/api/auth/login`, { method: 'POST', body: JSON.stringify({ account: '13800000000', password }) })
    await expect(login('secret1')).resolves.toMatchObject({ user: { id: 7, account: '13800000000', displayName: '小王' } })
    await expect(login('wrong')).rejects.toThrow(new Error('账号或密码错误'))
    cloud.reply('POST', '/api/auth/login', { status: 503, body: '' })
    await expect(login('secret1')).rejects.toThrow(new Error('请求失败：503'))
  })

  test('a refused connection fails with the fetch error text', async () => {
    const closed = await startCloud()
    await closed.close()
    await expect(cloudRequest(`${closed.origin}/api/probe`)).rejects.toThrow(Error)
  })

  const SESSION = { token: 'tok-1', userId: '7', account: '13800000000', displayName: 'A' }
  test.each([
    ['signed out, device-scoped', { session: null, id: 'desktop:1', lan: '192.168.1.5' }, true, {},
      { 'x-palomir-client-id': 'desktop:1', 'x-palomir-lan-host': '192.168.1.5' }, ['authorization']],
    ['signed in, not device-scoped', { session: SESSION, id: 'desktop:1', lan: '192.168.1.5' }, false, {},
      { authorization: 'Bearer tok-1' }, ['x-palomir-client-id', 'x-palomir-lan-host']],
    ['signed in, device-scoped', { session: SESSION, id: 'desktop:1', lan: '192.168.1.5' }, true, {},
      { authorization: 'Bearer tok-1', 'x-palomir-client-id': 'desktop:1', 'x-palomir-lan-host': '192.168.1.5' }, []],
    ['no device id, loopback LAN address', { session: SESSION, id: '', lan: '127.0.0.1' }, true, {},
      { authorization: 'Bearer tok-1' }, ['x-palomir-client-id', 'x-palomir-lan-host']],
    ["the caller's own headers win", { session: SESSION, id: 'desktop:1', lan: '' }, true,
      { authorization: 'Bearer other', 'content-type': 'text/plain' },
      { authorization: 'Bearer other', 'content-type': 'text/plain', 'x-palomir-client-id': 'desktop:1' }, ['x-palomir-lan-host']],
  ])('headers: %s', async (_name, state, deviceScoped, extra, present, absent) => {
    authSession.value = state.session
    deviceId.value = state.id
    lanHost.value = state.lan
    cloud.reply('POST', '/api/headers', { body: {} })
    await cloudRequest(`${cloud.origin}/api/headers`, { method: 'POST', body: '{}', headers: extra }, deviceScoped)
    const { headers } = cloud.requests('POST', '/api/headers').at(-1)
    expect(headers).toMatchObject(present)
    for (const name of absent) expect(headers).not.toHaveProperty(name)
  })

  test('a body gets the JSON content type, a GET without body gets none', async () => {
    cloud.reply('POST', '/api/with-body', { body: {} })
    cloud.reply('GET', '/api/without-body', { body: {} })
    await cloudRequest(`${cloud.origin}/api/with-body`, { method: 'POST', body: JSON.stringify({ account: 'a' }) })
    await cloudRequest(`${cloud.origin}/api/without-body?${buildQuery({ clientId: 'c' })}`)
    const posted = cloud.requests('POST', '/api/with-body')[0]
    expect(posted.headers['content-type']).toBe('application/json')
    expect(posted.body).toEqual({ account: 'a' })
    const fetched = cloud.requests('GET', '/api/without-body')[0]
    expect(fetched.headers).not.toHaveProperty('content-type')
    expect(fetched.query).toEqual({ clientId: 'c' })
  })
})

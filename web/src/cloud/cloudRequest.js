import { apiBaseUrl } from './origin.js'
import { fetchCloudAnswer } from './cloudAnswer.js'
import { shownErrorText } from '../errorText.js'

export const NOT_JSON_TEXT = '服务端返回的不是 JSON 数据，请检查接口服务地址是否正确。'
const NO_LAN_HOST = '127.0.0.1'


// Form-encoded query in the record's key order; empty values (empty text, 0, false, null,
// absent) are left out, so a zero that must travel is passed as "0".
export function buildQuery(params) {
  const query = new URLSearchParams()
  for (const [key, value] of Object.entries(params)) {
    if (value) query.append(key, String(value))
  }
  return query.toString()
}

export function resolveCloudUrl(path) {
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(path) || path.startsWith('//')) return path
  return apiBaseUrl + (path.startsWith('/') ? path : `/${path}`)
}

export function parseJsonText(text) {
  if (text === '') return { value: null, valid: true }
  try {
    return { value: JSON.parse(text), valid: true }
  } catch {
    return { value: null, valid: false }
  }
}

// An answer's JSON object (a list counts), or {} when its text holds none.
export function parseJsonObject(text) {
  const { value } = parseJsonText(text)
  return value !== null && typeof value === 'object' ? value : {}
}

function hasHeader(headers, name) {
  const wanted = name.toLowerCase()
  return Object.keys(headers).some((key) => key.toLowerCase() === wanted)
}

function failureText(status, text, parsed) {
  const answer = parsed.value
  const isObject = answer !== null && typeof answer === 'object' && !Array.isArray(answer)
  const message = isObject && 'message' in answer ? String(answer.message ?? '') : text
  return shownErrorText(message || `请求失败：${status}`)
}

// The page's client of the cloud REST API. identity: { authSession, deviceId, lanHost } —
// `{ value }` holders (the session's refs in the page), read at each request, so a request
// after sign-in, sign-out or a new LAN address carries the new values.
// fetchImpl: the page's fetch (injected in tests).
export function createCloudClient({ authSession, deviceId, lanHost, fetchImpl = (...args) => globalThis.fetch(...args) }) {
  // Headers that identify the signed-in user and, for device-scoped calls, this computer.
  function cloudHeaders(deviceScoped = false) {
    const headers = {}
    const token = authSession.value?.token
    if (token) headers.Authorization = `Bearer ${token}`
    if (deviceScoped && deviceId.value) headers['X-Palomir-Client-Id'] = deviceId.value
    if (deviceScoped && lanHost.value && lanHost.value !== NO_LAN_HOST) headers['X-Palomir-Lan-Host'] = lanHost.value
    return headers
  }

  // One call of the cloud REST API: resolves to the answer's JSON value (null for an empty
  // body) or fails with the one text the user should see. No retry; a cloud that stays silent
  // fails the call after the time-out of fetchCloudAnswer.
  async function cloudRequest(path, request = {}, deviceScoped = false) {
    const headers = { ...request.headers }
    for (const [name, value] of Object.entries(cloudHeaders(deviceScoped))) {
      if (!hasHeader(headers, name)) headers[name] = value
    }
    const hasBody = request.body !== undefined && request.body !== null
    if (hasBody && !hasHeader(headers, 'Content-Type')) headers['Content-Type'] = 'application/json'

    const { status, ok, text } = await fetchCloudAnswer(fetchImpl, resolveCloudUrl(path), {
      method: request.method ?? 'GET',
      headers,
      body: hasBody ? request.body : undefined,
    })
    const parsed = parseJsonText(text)
    if (!ok) throw new Error(failureText(status, text, parsed))
    if (!parsed.valid) throw new Error(NOT_JSON_TEXT)
    return parsed.value
  }

  return { cloudRequest }
}

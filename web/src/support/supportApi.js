// The customer-service conversation on the cloud: one path, read and written with the
// session token.
import { parseJsonObject } from '../cloud/cloudRequest.js'
import { fetchCloudAnswer } from '../cloud/cloudAnswer.js'
import { shownErrorText } from '../errorText.js'

export const SUPPORT_PATH = '/api/support/messages'
const APP_CODE = 'palomir'
const ABSOLUTE_WEB_ADDRESS = /^https?:\/\//i

const trimOrigin = (origin) => String(origin ?? '').replace(/\/+$/, '')

export async function supportRequest(origin, token, path, options = {}, fetchImpl = fetch) {
  const answer = await fetchCloudAnswer(fetchImpl, trimOrigin(origin) + path, {
    ...options,
    headers: { ...options.headers, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
  })
  const body = parseJsonObject(answer.text)
  if (!answer.ok || body.ok === false) throw new Error(shownErrorText(body.message ? String(body.message) : `请求失败：${answer.status}`))
  return body
}

export function fetchSupportMessages(origin, token, fetchImpl) {
  return supportRequest(origin, token, `${SUPPORT_PATH}?appCode=${APP_CODE}`, { method: 'GET' }, fetchImpl)
}

export function postSupportMessage(origin, token, fields, fetchImpl) {
  const body = JSON.stringify({ appCode: APP_CODE, ...fields })
  return supportRequest(origin, token, SUPPORT_PATH, { method: 'POST', body }, fetchImpl)
}

// An attachment address as the page can load it: absolute web addresses as they are, paths
// on the cloud origin.
export function resolveSupportUrl(origin, url) {
  const text = String(url ?? '')
  if (!text || ABSOLUTE_WEB_ADDRESS.test(text)) return text
  return trimOrigin(origin) + (text.startsWith('/') ? '' : '/') + text
}

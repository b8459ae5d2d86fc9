// The page's client of the cloud's device chat: six JSON calls under /api/palomir/chat/ and the
// attachment upload. It keeps no state: every call gets a `ChatConnectionInfo` snapshot
// { apiBase, socketBase, token, deviceId, installationId, deviceName, userId } from the chat
// client, taken afresh before the call. `fetch` and `XMLHttpRequest` are injected so that
// unit tests drive the calls without a network.
import { isRecord } from './chatRecords.js'
import { MAX_ERROR_BODY_BYTES, fetchCloudAnswer, isSuccessStatus } from '../cloud/cloudAnswer.js'
import { shownErrorText } from '../errorText.js'

export const CHAT_PATH = '/api/palomir/chat'
export const MESSAGE_FETCH_LIMIT = 60
export const UPLOAD_STALL_MS = 30_000 // an upload that moves no byte for this long has stalled
const STALL_CHECK_MS = 1_000
const DEFAULT_CONTENT_TYPE = 'application/octet-stream'

export const TEXT_UPLOAD_NETWORK_FAILED = '附件上传失败，请检查网络与服务端状态。'
export const TEXT_UPLOAD_STALLED = '附件上传失败：30 秒内没有传出数据，请检查网络后重试。'
export const TEXT_CONVERSATIONS_NOT_LIST = '消息服务返回的会话列表格式不正确。'
export const TEXT_MESSAGES_NOT_LIST = '消息服务返回的消息列表格式不正确。'
export const TEXT_NO_STORED_MESSAGE = '消息服务没有返回已保存的消息。'

export function chatRequestHeaders(connection, withBody = false) {
  const headers = { Authorization: `Bearer ${connection.token}`, 'X-Palomir-Client-Id': connection.deviceId }
  if (withBody) headers['Content-Type'] = 'application/json'
  return headers
}

function parseOrNone(text) {
  if (text === '') return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

function messageMember(value) {
  return isRecord(value) && 'message' in value ? String(value.message ?? '') : undefined
}

// The value of a 2xx answer (undefined for an empty or non-JSON body), else an error whose
// text is the answer's "message", its raw body, or "<fallback><status>", cut to be read.
export function readChatResponse(status, text, fallback = '请求失败：') {
  const value = parseOrNone(text)
  if (isSuccessStatus(status)) return value
  throw new Error(shownErrorText((messageMember(value) ?? text) || `${fallback}${status}`))
}

async function chatCall(fetchImpl, connection, path, { method = 'GET', body } = {}) {
  const withBody = body !== undefined
  const answer = await fetchCloudAnswer(fetchImpl, connection.apiBase + path, {
    method,
    headers: chatRequestHeaders(connection, withBody),
    body: withBody ? JSON.stringify(body) : undefined,
  })
  return readChatResponse(answer.status, answer.text)
}

// Lists keep only their records: an entry that is no object cannot be shown.
function expectList(value, failureText) {
  if (!Array.isArray(value)) throw new Error(failureText)
  return value.filter(isRecord)
}

function expectMessage(value) {
  if (!isRecord(value) || !value.id) throw new Error(TEXT_NO_STORED_MESSAGE)
  return value
}

// The address that both the page's upload and the native upload of a local file post to.
export function chatAttachmentUploadUrl(connection, { fileName, contentType, peerDeviceId }) {
  const query = new URLSearchParams({
    fileName: String(fileName ?? ''),
    contentType: contentType || DEFAULT_CONTENT_TYPE,
    peerDeviceId: String(peerDeviceId ?? ''),
    clientId: connection.deviceId,
  })
  return `${connection.apiBase}${CHAT_PATH}/attachments?${query}`
}

// An attachment's address: absolute http(s) addresses as given, paths below the cloud origin.
export function chatAttachmentUrl(connection, attachment) {
  const url = String(attachment?.url ?? '')
  if (!url) return ''
  if (/^https?:\/\//i.test(url)) return url
  return connection.apiBase + (url.startsWith('/') ? '' : '/') + url
}

// Uploads one page file object. Progress goes to onProgress as whole percentages. An upload
// whose bytes stop moving for UPLOAD_STALL_MS is aborted with its own text instead of
// waiting for ever.
export function uploadChatAttachment(XMLHttpRequestImpl, connection, file, peerDeviceId, onProgress = () => {}) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequestImpl()
    let lastActivity = Date.now()
    let settled = false
    const stallTimer = setInterval(() => {
      if (Date.now() - lastActivity < UPLOAD_STALL_MS) return
      finish(() => reject(new Error(TEXT_UPLOAD_STALLED)))
      request.abort()
    }, STALL_CHECK_MS)
    const active = () => {
      lastActivity = Date.now()
    }
    function finish(settle) {
      if (settled) return
      settled = true
      clearInterval(stallTimer)
      settle()
    }

    const url = chatAttachmentUploadUrl(connection, { fileName: file.name, contentType: file.type, peerDeviceId })
    request.open('POST', url)
    for (const [name, value] of Object.entries(chatRequestHeaders(connection))) request.setRequestHeader(name, value)
    request.upload.addEventListener('progress', (event) => {
      active()
      if (event.lengthComputable && event.total > 0) onProgress(Math.min(100, Math.round((event.loaded * 100) / event.total)))
    })
    request.addEventListener('readystatechange', active)
    function settleWith(text) {
      try {
        const value = readChatResponse(request.status, text, '附件上传失败：')
        if (value === undefined) throw new Error(shownErrorText(text || `附件上传失败：${request.status}`))
        resolve(value)
      } catch (failure) {
        reject(failure)
      }
    }
    // A refusal is read only up to the bound of every cloud error answer: the rest of a
    // gateway's error page is not waited for.
    request.addEventListener('progress', (event) => {
      active()
      if (isSuccessStatus(request.status) || event.loaded < MAX_ERROR_BODY_BYTES) return
      const text = String(request.responseText ?? '').slice(0, MAX_ERROR_BODY_BYTES)
      finish(() => settleWith(text))
      request.abort()
    })
    request.addEventListener('load', () => finish(() => settleWith(String(request.responseText ?? ''))))
    request.addEventListener('error', () => finish(() => reject(new Error(TEXT_UPLOAD_NETWORK_FAILED))))
    request.addEventListener('abort', () => finish(() => reject(new Error(TEXT_UPLOAD_NETWORK_FAILED))))

    const form = new FormData()
    form.append('file', file, file.name)
    request.send(form)
  })
}

// The JSON calls, bound to one fetch implementation.
export function createChatService({ fetch: fetchImpl = globalThis.fetch, XMLHttpRequest: xhr = globalThis.XMLHttpRequest } = {}) {
  const call = (...args) => chatCall(fetchImpl, ...args)
  return {
    fetchConversations: async (connection) =>
      expectList(await call(connection, `${CHAT_PATH}/conversations`), TEXT_CONVERSATIONS_NOT_LIST),
    deleteConversation: (connection, peerDeviceId) =>
      call(connection, `${CHAT_PATH}/conversations/delete`, { method: 'POST', body: { peerDeviceId } }),
    fetchMessages: async (connection, peerDeviceId) => {
      const query = new URLSearchParams({ peerDeviceId, limit: String(MESSAGE_FETCH_LIMIT) })
      return expectList(await call(connection, `${CHAT_PATH}/messages?${query}`), TEXT_MESSAGES_NOT_LIST)
    },
    postTextMessage: async (connection, peerDeviceId, text) =>
      expectMessage(await call(connection, `${CHAT_PATH}/messages`, { method: 'POST', body: { peerDeviceId, type: 'text', text } })),
    postAttachmentMessage: async (connection, peerDeviceId, type, attachmentId) =>
      expectMessage(
        await call(connection, `${CHAT_PATH}/messages`, { method: 'POST', body: { peerDeviceId, type, attachmentId, text: '' } }),
      ),
    markConversationRead: (connection, peerDeviceId) =>
      call(connection, `${CHAT_PATH}/messages/read`, { method: 'POST', body: { peerDeviceId } }),
    uploadChatAttachment: (connection, file, peerDeviceId, onProgress) =>
      uploadChatAttachment(xhr, connection, file, peerDeviceId, onProgress),
  }
}

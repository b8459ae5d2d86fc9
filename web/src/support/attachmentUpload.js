// The chat attachment upload, as customer service uses it: one multipart POST of the file with
// upload progress. Answers the stored attachment record ({ id, name, url, … }).

const ATTACHMENTS_PATH = '/api/palomir/chat/attachments'
const DEFAULT_CONTENT_TYPE = 'application/octet-stream'
const NETWORK_FAILURE = '附件上传失败，请检查网络与服务端状态。'

function parseJson(text) {
  if (!text) return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

function failureText(status, text, value) {
  const isObject = value !== null && typeof value === 'object' && !Array.isArray(value)
  const message = isObject && 'message' in value ? String(value.message ?? '') : text
  return message || `附件上传失败：${status}`
}

// connection: { apiBase (no trailing "/"), token, deviceId }.
export function uploadChatAttachment(connection, file, peerDeviceId, onProgress, Request = XMLHttpRequest) {
  const query = new URLSearchParams({
    fileName: file.name,
    contentType: file.type || DEFAULT_CONTENT_TYPE,
    peerDeviceId,
    clientId: connection.deviceId,
  })
  const form = new FormData()
  form.append('file', file, file.name)
  return new Promise((resolve, reject) => {
    const request = new Request()
    request.open('POST', `${connection.apiBase}${ATTACHMENTS_PATH}?${query}`)
    request.setRequestHeader('Authorization', `Bearer ${connection.token}`)
    request.setRequestHeader('X-Palomir-Client-Id', connection.deviceId)
    request.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress?.(Math.min(100, Math.round((event.loaded * 100) / event.total)))
    }
    request.onload = () => {
      const value = parseJson(request.responseText)
      if (request.status >= 200 && request.status <= 299 && value !== undefined) resolve(value)
      else reject(new Error(failureText(request.status, request.responseText, value)))
    }
    request.onerror = () => reject(new Error(NETWORK_FAILURE))
    request.send(form)
  })
}

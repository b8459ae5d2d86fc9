// Display helpers: pure functions of one record or number.

const KB = 1024
const MB = 1024 * KB
const GB = 1024 * MB

export function formatFileSize(bytes) {
  const n = Math.max(Number(bytes) || 0, 0)
  if (n >= GB) return `${(n / GB).toFixed(2)} GB`
  if (n >= MB) return `${(n / MB).toFixed(1)} MB`
  if (n >= KB) return `${Math.ceil(n / KB)} KB`
  return `${n} B`
}

export function formatTransferRate(bytesPerSecond) {
  const n = Math.max(Number(bytesPerSecond) || 0, 0)
  return n === 0 ? '计算中…' : `${formatFileSize(n)}/秒`
}

export function fileKindClass(entry) {
  return `file-${entry?.kind || 'other'}`
}

export function fileKindLabel(entry) {
  if (entry?.kind === 'folder') return '文件夹'
  const name = String(entry?.name ?? '')
  const extension = name.slice(name.lastIndexOf('.') + 1).toUpperCase()
  return extension || entry?.kind || '文件'
}

export function phoneInitial(name) {
  const trimmed = String(name ?? '').trim()
  return trimmed ? [...trimmed][0] : '访'
}

const DEVICE_STATUS = new Map([['online', '在线'], ['connecting', '连接中']])
export function deviceStatusLabel(device) {
  return DEVICE_STATUS.get(device?.status) ?? '离线'
}

const AUTH_STATUS = new Map([['authorized', '已授权'], ['pending', '待确认']])
export function authStatusLabel(device) {
  return AUTH_STATUS.get(device?.authorizationStatus) ?? '未授权'
}

export function authStatusClass(device) {
  const status = device?.authorizationStatus
  return status === 'authorized' || status === 'pending' ? status : 'idle'
}

export function visitorTypeLabel(visitor) {
  return visitor?.deviceType === 'desktop' ? '电脑' : '手机'
}

export function pendingTypeLabel(request) {
  return request?.clientType === 'desktop' ? '电脑' : '手机'
}

import { ref } from 'vue'
import { errorText } from '../errorText.js'
import { dateTimeText } from '../dateText.js'
import { text } from '../valueText.js'

// Visitors kept in memory and on disk: the service reports the full list, this is the cap
// for the ones the page adds itself.
export const MAX_KEPT_VISITORS = 30
export const VISITOR_REQUEST_TIMEOUT_MS = 10_000
const REVOKE_FAILURE_TOAST_MS = 6000
const VISITORS_READ_FAILED = '读取授权设备失败'
const VISITORS_READ_AGAIN = '读取授权设备已恢复'
const DEFAULT_VISITOR_NAME = '访问设备'
// Older services answer a successful revoke with this script error instead of a reply.
const OLD_SERVICE_REVOKE_ERROR = /endsWith is not a function/i
const UNIX_SECONDS = /^\d+$/

// An approval time as the user reads it: "刚刚" for none, UNIX seconds or a date text shown as
// a date and time, anything unreadable as it came.
export function formatVisitorTime(value) {
  const raw = text(value).trim()
  if (!raw) return '刚刚'
  const time = UNIX_SECONDS.test(raw) ? new Date(Number(raw) * 1000) : new Date(raw)
  return Number.isNaN(time.getTime()) ? raw : dateTimeText(time)
}

// An empty or missing folder list means every folder.
export function visitorHasRoot(visitor, rootId) {
  const rootIds = visitor?.rootIds
  return !Array.isArray(rootIds) || rootIds.length === 0 || rootIds.includes(rootId)
}

// What the account state keeps of a visitor.
export function storedVisitor({ id, name, lastSeen, online }) {
  return { id, name, lastSeen, online: Boolean(online) }
}

// The devices allowed to visit this computer, mirrored from the service: reported lists
// replace it, allowed requests add to it, and the user revokes a visitor from it.
//
// deps: desktopRequest (message, timeout → reply), randomUuid, onlineStatus ({ value }),
// online (the status text of an accepted socket), confirm, showToast, appendLog,
// untickGrantVisitor (id → whether it was ticked), tickGrantVisitor (id): the grant dialog's
// ticks, which a revoke takes away and gives back.
export function createVisitorList(deps) {
  const { showToast, appendLog } = deps
  const connectedPhones = ref([])
  // Whether the service has reported this account's list since its state was loaded: until it
  // has, the page cannot say there are none.
  const visitorsKnown = ref(false)

  const known = (id) => connectedPhones.value.find((visitor) => visitor.id === id)

  function upsertVisitor(visitor) {
    const existing = known(visitor.id)
    const approvedAt = visitor.approvedAt || existing?.approvedAt || ''
    const entry = {
      id: visitor.id,
      name: visitor.name || existing?.name || DEFAULT_VISITOR_NAME,
      online: visitor.online ?? existing?.online ?? false,
      lastSeen: formatVisitorTime(visitor.approvedAt),
      deviceType: visitor.deviceType || existing?.deviceType || 'mobile',
      approvedAt,
      rootIds: visitor.rootIds ?? existing?.rootIds ?? [],
    }
    const others = connectedPhones.value.filter((v) => v.id !== visitor.id)
    connectedPhones.value = [entry, ...others].slice(0, MAX_KEPT_VISITORS)
  }

  // The service's list, in its order and whole; visitors it no longer reports disappear.
  function replaceVisitors(reported) {
    const list = Array.isArray(reported) ? reported : []
    visitorsKnown.value = true
    connectedPhones.value = list
      .filter((info) => info !== null && typeof info === 'object' && text(info.deviceId))
      .map((info) => {
        const id = text(info.deviceId)
        const existing = known(id)
        return {
          id,
          name: text(info.deviceName) || existing?.name || id,
          online: typeof info.online === 'boolean' ? info.online : existing?.online ?? false,
          lastSeen: existing?.lastSeen || formatVisitorTime(info.approvedAt),
          deviceType: text(info.deviceType),
          approvedAt: text(info.approvedAt),
          rootIds: Array.isArray(info.rootIds) ? info.rootIds.map(text) : [],
        }
      })
  }

  function visitorRequest(message) {
    return deps.desktopRequest({ ...message, requestId: deps.randomUuid() }, VISITOR_REQUEST_TIMEOUT_MS)
  }

  // The poll runs every 2 s: one request at a time, and the access log hears of a failing
  // service once when it starts failing and once when it answers again, not at every poll.
  let refreshing = null
  let failing = false

  async function askForVisitors() {
    try {
      const reply = await visitorRequest({ type: 'device.visitors.request' })
      replaceVisitors(reply?.visitors)
      if (failing) appendLog('connection', VISITORS_READ_AGAIN, `${connectedPhones.value.length} 台设备`)
      failing = false
    } catch (failure) {
      if (!failing) appendLog('error', VISITORS_READ_FAILED, errorText(failure))
      failing = true
    }
  }

  function refreshVisitors() {
    if (deps.onlineStatus.value !== deps.online) return Promise.resolve()
    refreshing ??= askForVisitors().finally(() => {
      refreshing = null
    })
    return refreshing
  }

  async function setVisitorRoots(visitorId, rootIds) {
    const reply = await visitorRequest({ type: 'device.visitor.roots.request', visitorDeviceId: visitorId, rootIds })
    replaceVisitors(reply?.visitors)
  }

  // Removed at once; put back where it was when the service refuses.
  async function revokeVisitor(visitor) {
    const { id, name } = visitor
    const position = connectedPhones.value.findIndex((v) => v.id === id)
    const wasTicked = deps.untickGrantVisitor(id)
    connectedPhones.value = connectedPhones.value.filter((v) => v.id !== id)
    showToast(`已移除「${name}」的访问授权`)
    try {
      await visitorRequest({ type: 'device.visitor.revoke.request', visitorDeviceId: id })
      appendLog('connection', '移除访问授权', `${name} · ${id}`)
    } catch (failure) {
      const message = errorText(failure)
      if (OLD_SERVICE_REVOKE_ERROR.test(message)) {
        appendLog('connection', '移除访问授权', `${name} · ${id} · 已兼容旧服务响应`)
        return
      }
      // A poll meanwhile may have brought it back already: it is never listed twice.
      const rest = connectedPhones.value.filter((v) => v.id !== id)
      rest.splice(Math.max(position, 0), 0, visitor)
      connectedPhones.value = rest
      if (wasTicked) deps.tickGrantVisitor(id)
      appendLog('error', '移除访问授权失败', `${name} · ${message}`)
      showToast(`移除失败：${message}`, true, REVOKE_FAILURE_TOAST_MS)
    }
  }

  async function confirmKickPhone(visitor) {
    const label = visitor.deviceType === 'desktop' ? '电脑' : '设备'
    const question = `确定要移除${label}「${visitor.name}」的访问授权吗？移除后它将无法访问本机。`
    if (await deps.confirm(question, '确认移除')) await revokeVisitor(visitor)
  }

  // Another account has its own access log, which hears of a failing service anew.
  function resetForAccount() {
    connectedPhones.value = []
    visitorsKnown.value = false
    failing = false
  }

  const storedVisitors = () => connectedPhones.value.slice(0, MAX_KEPT_VISITORS).map(storedVisitor)

  return {
    connectedPhones,
    visitorsKnown,
    upsertVisitor,
    replaceVisitors,
    refreshVisitors,
    setVisitorRoots,
    revokeVisitor,
    confirmKickPhone,
    visitorHasRoot,
    storedVisitors,
    resetForAccount,
  }
}

import { ref } from 'vue'
import { text } from '../valueText.js'

export const MAX_BIND_REQUESTS = 5
export const BIND_REQUEST_LIFETIME_MS = 65_000 // the service gives up on an unanswered request

const distinct = (ids) => [...new Set(ids.map(text).filter(Boolean))]

// Devices asking to be bound to this computer: a card per request, the folder picker of an
// allowance, and the answer to the service.
//
// deps: sendDesktopMessage (message → true when it went out), notConnectedText, roots
// ({ value }: the shared folders), upsertVisitor, confirm, showToast, appendLog,
// setTimer/clearTimer (setTimeout's pair).
export function createBindRequests(deps) {
  const { showToast, appendLog } = deps
  const pendingBindRequests = ref([])
  const allowBindRequest = ref(null)
  const allowBindRootIds = ref([])
  const expiryTimers = new Map()

  const candidateRoots = () => deps.roots.value.filter((root) => text(root.path))

  function removeCard(requestId) {
    deps.clearTimer(expiryTimers.get(requestId))
    expiryTimers.delete(requestId)
    pendingBindRequests.value = pendingBindRequests.value.filter((r) => r.requestId !== requestId)
  }

  function keepOnly(cards) {
    const kept = new Set(cards.map((r) => r.requestId))
    for (const card of pendingBindRequests.value) if (!kept.has(card.requestId)) removeCard(card.requestId)
    pendingBindRequests.value = cards
  }

  // Newest first; a device's newer request replaces its card, a sixth pushes out the oldest.
  function receiveBindRequest(message) {
    const request = {
      requestId: text(message.requestId),
      clientId: text(message.clientId),
      clientName: text(message.clientName),
      clientType: text(message.clientType),
      requestedAt: message.requestedAt,
    }
    if (!request.requestId) return
    const others = pendingBindRequests.value.filter(
      (r) => r.clientId !== request.clientId && r.requestId !== request.requestId,
    )
    keepOnly([request, ...others].slice(0, MAX_BIND_REQUESTS))
    // A repeated requestId starts its 65 s afresh.
    deps.clearTimer(expiryTimers.get(request.requestId))
    expiryTimers.set(request.requestId, deps.setTimer(() => removeCard(request.requestId), BIND_REQUEST_LIFETIME_MS))
    const action = request.clientType === 'desktop' ? '电脑申请绑定' : '手机申请绑定'
    appendLog('connection', action, `${request.clientName} · ${request.clientId}`)
  }

  // Sends the answer. Only an answer that went out takes the card away and, for an
  // allowance, adds the visitor; offline, the card stays so the user can answer again.
  function resolveBindRequest(request, accepted, rootIds = []) {
    const ids = accepted ? distinct(rootIds) : []
    const sent = deps.sendDesktopMessage({
      type: 'bind.response',
      requestId: request.requestId,
      clientId: request.clientId,
      accepted,
      rootIds: ids,
    })
    if (!sent) {
      showToast(deps.notConnectedText, true)
      return
    }
    removeCard(request.requestId)
    if (accepted) {
      deps.upsertVisitor({
        id: request.clientId,
        name: request.clientName,
        online: false,
        deviceType: request.clientType === 'desktop' ? 'desktop' : 'mobile',
        approvedAt: new Date().toISOString(),
        rootIds: ids,
      })
    }
    const suffix = accepted && ids.length > 0 ? `（限 ${ids.length} 个目录）` : ''
    appendLog('connection', accepted ? '允许设备绑定' : '拒绝设备绑定', `${request.clientName} · ${request.clientId}${suffix}`)
    showToast(accepted ? `已允许「${request.clientName}」访问本机${suffix}` : `已拒绝「${request.clientName}」访问本机`)
  }

  // With no folder to choose from the answer goes at once and allows every folder.
  function beginAllowBind(request) {
    const candidates = candidateRoots()
    if (candidates.length === 0) {
      resolveBindRequest(request, true, [])
      return
    }
    allowBindRequest.value = request
    allowBindRootIds.value = candidates.map((root) => root.id)
  }

  function toggleAllowBindRoot(rootId) {
    const ticked = allowBindRootIds.value
    allowBindRootIds.value = ticked.includes(rootId) ? ticked.filter((id) => id !== rootId) : [...ticked, rootId]
  }

  function selectAllAllowBindRoots() {
    allowBindRootIds.value = candidateRoots().map((root) => root.id)
  }

  function cancelAllowBind() {
    allowBindRequest.value = null
    allowBindRootIds.value = []
  }

  // All ticked sends the empty list (every folder, also those added later). Nothing ticked
  // sends nothing: to the service an empty list would mean every folder.
  function confirmAllowBind() {
    const request = allowBindRequest.value
    if (!request) return
    const candidates = candidateRoots().map((root) => root.id)
    const ticked = candidates.filter((id) => allowBindRootIds.value.includes(id))
    if (candidates.length > 0 && ticked.length === 0) return
    cancelAllowBind()
    resolveBindRequest(request, true, ticked.length === candidates.length ? [] : ticked)
  }

  async function confirmRejectBind(request) {
    const question = `确定要拒绝「${request.clientName}」的连接请求吗？该设备将无法访问本机。`
    if (await deps.confirm(question, '确认拒绝')) resolveBindRequest(request, false)
  }

  function resetForAccount() {
    keepOnly([])
    cancelAllowBind()
  }

  return {
    pendingBindRequests,
    allowBindRequest,
    allowBindRootIds,
    beginAllowBind,
    toggleAllowBindRoot,
    selectAllAllowBindRoots,
    cancelAllowBind,
    confirmAllowBind,
    confirmRejectBind,
    resolveBindRequest,
    resetForAccount,
    handlers: { 'bind.request': receiveBindRequest },
  }
}

import { createVisitorList } from './visitorList.js'
import { createRootGrants } from './rootGrants.js'
import { createBindRequests } from './bindRequests.js'

// Who may visit this computer: the bind requests waiting as cards, the visitor list that
// mirrors the service, and the per-folder grants. One group for the store.
//
// deps: desktopRequest, sendDesktopMessage, onlineStatus, online, notConnectedText,
// randomUuid, roots, closeRootMenu, confirm, showToast, appendLog, setTimer, clearTimer.
export function createVisitors(deps) {
  const { confirm, showToast, appendLog } = deps
  // The list and the grant dialog each need the other: a revoke unticks the visitor there.
  let grants = null
  const list = createVisitorList({
    desktopRequest: deps.desktopRequest,
    randomUuid: deps.randomUuid,
    onlineStatus: deps.onlineStatus,
    online: deps.online,
    confirm,
    showToast,
    appendLog,
    untickGrantVisitor: (id) => grants.untickVisitor(id),
    tickGrantVisitor: (id) => grants.tickVisitor(id),
  })
  grants = createRootGrants({
    connectedPhones: list.connectedPhones,
    roots: deps.roots,
    setVisitorRoots: list.setVisitorRoots,
    closeRootMenu: deps.closeRootMenu,
    showToast,
    appendLog,
  })
  const requests = createBindRequests({
    sendDesktopMessage: deps.sendDesktopMessage,
    notConnectedText: deps.notConnectedText,
    roots: deps.roots,
    upsertVisitor: list.upsertVisitor,
    confirm,
    showToast,
    appendLog,
    setTimer: deps.setTimer,
    clearTimer: deps.clearTimer,
  })

  // Another account: its visitors come from the service, none of this one's requests stay.
  function resetForAccount() {
    list.resetForAccount()
    requests.resetForAccount()
    grants.cancelRootGrant()
  }

  return { ...list, ...grants, ...requests, resetForAccount }
}

// axe-core over the screens of the desktop route, at the window's opening size and at its
// smallest: every WCAG 2.1 A and AA rule that axe knows, but colour contrast (the design's
// palette sets the colours), and beside them that every dialog has a name.
import { describe, expect, test } from 'vitest'
import { requireWebModule } from '../web_modules.js'
import { useHarness, WINDOW_SIZE } from './harness.js'
import { ACCOUNT, DEVICE_ID, PHOTOS, signedInWithFolders } from './desktop_seed.js'
import { solidPng } from './solid_png.js'

const harness = useHarness()
const { source: AXE_SOURCE } = requireWebModule('axe-core')
const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']
// Colour contrast is the palette's matter, not a fault a screen shows by itself; a dialog's name
// is best practice rather than a WCAG rule, and every dialog here has one.
const LEFT_OUT = ['color-contrast']
const ALSO = ['aria-dialog-name']
const SMALLEST_WINDOW = { width: 980, height: 640 }
const PHONE = 'mobile:xiaomi-1'
const UPDATE = { version: '1.2.0', path: '/tmp/palomir-update/palomir_1.2.0_amd64.deb' }
const NOTICE = { id: 8, revision: 1, displayMode: 'once', title: '服务升级公告', contentHtml: '<p>本周六凌晨维护</p>' }
const PICTURE = { type: 'image', file: { name: '合影.png', contentType: 'image/png', bytes: solidPng(120, 80, [59, 130, 246]) } }

// The rules' violations on the page as it is: the rule and the elements it names.
async function violations(page) {
  // Evaluated through the debugger, which the page's Content-Security-Policy does not govern.
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(AXE_SOURCE)
  return page.evaluate(async ({ tags, leftOut, also }) => {
    const rules = window.axe.getRules(tags).map((rule) => rule.ruleId).filter((id) => !leftOut.includes(id))
    const result = await window.axe.run(document, { runOnly: { type: 'rule', values: [...rules, ...also] }, resultTypes: ['violations'] })
    return result.violations.map((v) => ({ rule: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }))
  }, { tags: WCAG_TAGS, leftOut: LEFT_OUT, also: ALSO })
}

// The dialogs the page shows, as Chromium's accessibility tree names and describes them.
async function shownDialogs(page) {
  const session = await page.context().newCDPSession(page)
  const { nodes } = await session.send('Accessibility.getFullAXTree')
  await session.detach()
  return nodes
    .filter((node) => !node.ignored && ['dialog', 'alertdialog'].includes(node.role?.value))
    .map((node) => ({ name: node.name?.value ?? '', description: node.description?.value ?? '' }))
}

const chatWith = (...messages) => () => {
  harness.cloud.chat.seedPeer({ deviceId: PHONE, name: '小米手机', type: 'mobile', online: true })
  for (const message of messages) harness.cloud.chat.peerSends(PHONE, DEVICE_ID, message)
}
const addHome = () => harness.cloud.remote.addComputer({
  device: { id: 'desktop:home', name: '家里电脑', platform: 'windows', status: 'online', authorizationStatus: 'authorized', canHostFiles: true, lanHost: '192.168.1.30' },
  roots: [{ id: 'D:\\Share', name: 'Share', pathHint: 'D:\\Share' }],
  listings: { 'D:\\Share|': [{ id: 'trip', name: 'trip', kind: 'folder', size: 0, modifiedAt: '1700000000', relativePath: 'trip' }] },
})
// An account whose access log holds more lines than its drawer shows.
function withLongLog() {
  const { accounts, desktopState } = signedInWithFolders()
  const logs = Array.from({ length: 60 }, (_, i) => ({ time: '2026/01/05 07:04:05', type: 'local', action: '本机浏览', detail: `trip ${i + 1}` }))
  accounts[ACCOUNT].state.logs = logs
  return { accounts, desktopState: { ...desktopState, logs } }
}
const click = (selector) => (page) => page.locator(selector).first().click()
const menuItem = (text) => async (page) => {
  await page.locator('.root-item.active .root-more').click()
  await page.locator('.root-menu button', { hasText: text }).click()
}
async function showChat(page) {
  await page.locator('.tab-message').click()
  await page.locator('.chat-row').first().waitFor()
}
async function messageMenu(page) {
  await showChat(page)
  await page.locator('.chat-row .chat-bubble').first().click({ button: 'right' })
}

const dialog = (name, description = '') => ({ name, description })

// Each row: what the world holds before the page opens (and the route, when not the signed-in
// desktop), how the screen is reached, an element
// that shows it is there, and the dialogs it shows with their names and descriptions (a
// dialog is named by its title and described by what it asks).
const SCREENS = [
  { name: 'the sign-in page', path: '/login', native: { lanHost: '192.168.1.20' }, shown: '.login-submit' },
  { name: 'the local panel with a folder listed', shown: '.entry-card' },
  { name: 'the folder menu', open: click('.root-item.active .root-more'), shown: '.root-menu' },
  { name: 'the access log with more lines than it shows', native: withLongLog(), open: click('.log-toggle'), shown: '.log-drawer-list' },
  {
    name: 'the confirmation (移除授权)',
    open: click('.remove-root'),
    shown: '.confirm-modal-mask.show .confirm-modal-box',
    dialogs: [dialog('确认操作', '确定要移除授权目录「photos」吗？移除后手机端和已授权电脑都无法再访问该文件夹。')],
  },
  {
    name: 'the confirmation above the transfer overlay',
    open: async (page) => {
      harness.cloud.desktop.request({
        type: 'lan.transfer.request', token: 'abcdefghijklmnop-7', direction: 'download',
        rootId: PHOTOS.id, path: 'a.jpg', fileName: 'a.jpg', transferId: 'lan-7', totalSize: 100,
      })
      await page.locator('.desktop-transfer-cancel').click()
    },
    shown: '.confirm-modal-mask.show .confirm-modal-box',
    dialogs: [dialog('确认操作', expect.stringMatching(/^确定要停止传输吗？/))],
  },
  {
    name: 'renaming a folder',
    open: menuItem('重命名'),
    shown: '.rename-dialog',
    dialogs: [dialog('修改目录显示名称', '/home/u/photos 只改变手机端看到的名称，方便识别目录用途，不影响实际路径。')],
  },
  {
    name: 'the folder grants',
    world: () => harness.cloud.visitors.seedVisitors([{ deviceId: 'phone:a', deviceName: '甲', online: true, rootIds: [PHOTOS.id] }]),
    open: async (page) => {
      await page.locator('.visitor-row').waitFor()
      await menuItem('授权管理')(page)
    },
    shown: '.root-grant-dialog',
    dialogs: [dialog('「photos」允许哪些设备访问', '勾选的设备可以浏览这个目录；取消勾选后，该设备看不到也无法访问它。')],
  },
  {
    name: 'allowing a bind request',
    open: async (page) => {
      harness.cloud.visitors.pushBindRequest({ clientId: 'phone:5d20c7', clientName: '妈妈的手机' })
      await page.locator('.pending-allow').click()
    },
    shown: '.allow-bind-dialog',
    dialogs: [dialog('选择「妈妈的手机」可访问的目录', '默认全部勾选。取消勾选的文件夹，这台设备既看不到也无法访问。')],
  },
  {
    name: 'the remote panel browsing a computer',
    world: addHome,
    open: click('.tab-remote'),
    shown: '.remote-box .file-card',
  },
  {
    name: 'the device code',
    open: async (page) => {
      await page.locator('.tab-remote').click()
      await page.locator('.inline-actions button', { hasText: '设备码连接' }).click()
    },
    shown: '.device-code-modal',
    dialogs: [dialog('输入目标设备码', '用于连接不同账号下的电脑。提交后会向目标设备发起授权申请。')],
  },
  { name: 'a conversation with a text and a picture', world: chatWith({ text: '会议纪要' }, PICTURE), open: showChat, shown: '.chat-image' },
  { name: 'the menu of a chat message', world: chatWith({ text: '会议纪要' }), open: messageMenu, shown: '.chat-context-menu' },
  {
    name: 'the menu of a conversation',
    world: chatWith({ text: '会议纪要' }),
    open: async (page) => {
      await showChat(page)
      await page.locator('.chat-conv-item').first().click({ button: 'right' })
    },
    shown: '.chat-conversation-menu',
  },
  {
    name: 'moving a chat message into a shared folder',
    world: chatWith({ text: '会议纪要' }),
    open: async (page) => {
      await messageMenu(page)
      await page.locator('.chat-context-menu .chat-menu-item', { hasText: '移动到共享目录' }).click()
    },
    shown: '.chat-share-box',
    dialogs: [dialog('移动到共享目录', '文本消息将保存为 .txt 文件 共享目录即本机已授权的目录，移动后电脑、手机都能通过共享目录直接访问。')],
  },
  {
    name: 'the picture preview',
    world: chatWith(PICTURE),
    open: async (page) => {
      await showChat(page)
      await page.locator('.chat-image').click()
    },
    shown: '.chat-preview',
    dialogs: [dialog('图片预览')],
  },
  { name: 'customer service', open: click('.status-support-btn'), shown: '.desktop-support-modal', dialogs: [dialog('联系客服')] },
  {
    name: 'customer service with more replies than it shows',
    world: () => Array.from({ length: 30 }, (_, i) => harness.cloud.support.agentReply(`第 ${i + 1} 条回复`)),
    open: click('.status-support-btn'),
    shown: '.desktop-support-list',
    dialogs: [dialog('联系客服')],
  },
  { name: 'the system messages', open: click('.status-message-btn'), shown: '.desktop-system-messages', dialogs: [dialog('系统消息')] },
  {
    name: 'more system messages than the list shows',
    world: () => harness.cloud.notices.setContent({ systemMessages: Array.from({ length: 30 }, (_, i) => ({ id: i + 1, title: `维护通知 ${i + 1}`, publishedAt: '2026-01-05T07:04:05Z', contentHtml: '<p>周六维护</p>' })) }),
    open: click('.status-message-btn'),
    shown: '.system-message-list',
    dialogs: [dialog('系统消息')],
  },
  { name: 'a pop-up notice', world: () => harness.cloud.notices.setContent({ popupNotice: NOTICE }), shown: '.desktop-content-modal', dialogs: [dialog('服务升级公告')] },
  { name: 'the administrator password', native: { linuxUpdate: UPDATE, adminPassword: 'right' }, shown: '.sudo-card', dialogs: [dialog('安装更新 v1.2.0'), dialog('程序更新')] },
]

describe('what a screen reader is told', () => {
  test.each(SCREENS)('$name', async (screen) => {
    screen.world?.()
    const { page, errors } = screen.path
      ? await harness.open(screen.path, screen.native)
      : await harness.openDesktop({ ...signedInWithFolders(), ...screen.native })
    if (!screen.path) await page.locator('.entry-card').first().waitFor()
    await screen.open?.(page)
    await page.locator(screen.shown).first().waitFor()
    const found = {}
    for (const size of [WINDOW_SIZE, SMALLEST_WINDOW]) {
      await page.setViewportSize(size)
      found[`${size.width}x${size.height}`] = await violations(page)
    }
    expect(found).toEqual({ '1120x760': [], '980x640': [] })
    expect(await shownDialogs(page)).toEqual(screen.dialogs ?? [])
    expect(errors).toEqual([])
  })
})

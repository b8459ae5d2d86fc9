// The small world that `./run.sh --test-cloud` opens on, so that every screen has something to
// show: the account to sign in with; two shared folders of this computer (written to the
// program's configuration folder when the account has none yet) with a visitor phone allowed
// into one of them; a second computer of the account whose shared folder of pictures and files
// is served by a second LAN server on 127.0.0.1 (`palomir-cmd --lan`); a conversation with the
// phone holding a text, a picture and a video, and a line from the second computer; a pop-up
// notice and two system messages; a customer-service reply. The conversations wait for the
// desktop's device id, which the cloud learns when the program first reaches the chat service.
// `phoneSays` and `offerUpdate` are what the push commands of this folder ask for.
import { execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { LanPeer } from '../e2e_cloud/lan_peer.mjs'
import { readKey } from './minisign.js'

export const TRY_IT_ACCOUNT = { account: '13800000000', password: 'palomir1', id: 88, displayName: '试用账号' }
export const TRY_IT_PHONE = { deviceId: 'phone:trial-iphone', name: '小王的 iPhone' }
export const TRY_IT_COMPUTER = { id: 'desktop:trial-home', name: '家里电脑' }
const HOME_FOLDER_NAME = '家庭共享'
const MINUTE_MS = 60 * 1000
const UPDATE_PACKAGE_BYTES = 6 * 1024 * 1024 // long enough for the download's progress to show

// The kinds the cloud reports for the second computer's entries, by extension.
const KINDS = [
  [/\.(png|jpe?g|gif|webp)$/i, 'image'],
  [/\.(mp4|mov|mkv)$/i, 'video'],
  [/\.(mp3|m4a|wav)$/i, 'audio'],
  [/\.(zip|rar|7z)$/i, 'archive'],
  [/\.(docx?|txt|pdf|md)$/i, 'document'],
  [/\.(xlsx?|csv)$/i, 'spreadsheet'],
  [/\.(pptx?|key)$/i, 'presentation'],
]
const kindOf = (name) => KINDS.find(([pattern]) => pattern.test(name))?.[1] ?? 'other'

function picture(file, spec, size = '640x400') {
  if (fs.existsSync(file)) return
  execFileSync('convert', ['-size', size, spec, file])
}

// A few seconds of the test pattern, as a phone's clip; made once and kept.
function video(file) {
  if (fs.existsSync(file)) return
  execFileSync('gst-launch-1.0', ['-q', '-e', 'videotestsrc', 'num-buffers=60', '!',
    'video/x-raw,width=320,height=240,framerate=15/1', '!', 'videoconvert', '!', 'avenc_mpeg4', '!', 'mp4mux', '!',
    'filesink', `location=${file}`])
}

function writeIfMissing(file, text) {
  if (!fs.existsSync(file)) fs.writeFileSync(file, text)
}

// This computer's two shared folders under `worldDir`, made when missing.
function localFolders(worldDir) {
  const photos = path.join(worldDir, '本机共享', '照片')
  const documents = path.join(worldDir, '本机共享', '文档')
  fs.mkdirSync(path.join(photos, '旅行'), { recursive: true })
  fs.mkdirSync(documents, { recursive: true })
  picture(path.join(photos, '日出.jpg'), 'gradient:#fde68a-#f97316')
  picture(path.join(photos, '湖边.jpg'), 'gradient:#a5f3fc-#0e7490')
  picture(path.join(photos, '全家福.png'), 'radial-gradient:#fce7f3-#db2777')
  picture(path.join(photos, '旅行', '雪山.jpg'), 'gradient:#f8fafc-#64748b')
  writeIfMissing(path.join(documents, '购物清单.txt'), '牛奶\n面包\n鸡蛋\n')
  writeIfMissing(path.join(documents, '租房合同.pdf'), '%PDF-1.4\n% a stand-in for a contract\n')
  return [photos, documents].map((folder) => {
    const real = fs.realpathSync(folder)
    return { id: real, name: path.basename(folder), path: real }
  })
}

// The account's shared folders in the program's configuration folder, unless it has some.
function shareFolders(configHome, roots) {
  const file = path.join(configHome, 'Palomir', 'accounts', TRY_IT_ACCOUNT.account, 'authorized_roots.json')
  if (fs.existsSync(file)) return JSON.parse(fs.readFileSync(file, 'utf8'))
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, JSON.stringify(roots, null, 2))
  return roots
}

// The second computer: a LAN server of this program's own with a folder of pictures and files.
async function homeComputer(cloud, mediaDir) {
  // Started again if its program ends, so the second computer keeps serving the world.
  const peer = await LanPeer.start({ restartOnExit: true })
  fs.mkdirSync(peer.file('照片'))
  picture(peer.file('照片\\海边.jpg'), 'gradient:#bae6fd-#2563eb')
  picture(peer.file('照片\\山景.jpg'), 'gradient:#bbf7d0-#15803d')
  picture(peer.file('照片\\城市夜景.png'), 'gradient:#312e81-#0f172a')
  picture(peer.file('产品海报.png'), 'radial-gradient:#fef3c7-#d97706', '480x640')
  fs.copyFileSync(path.join(mediaDir, '演示.mp4'), peer.file('产品演示.mp4'))
  fs.writeFileSync(peer.file('会议纪要.txt'), '周一例会：\n1. 新版本测试\n2. 客户回访\n')
  fs.writeFileSync(peer.file('项目计划.docx'), crypto.randomBytes(48 * 1024))
  fs.writeFileSync(peer.file('季度预算.xlsx'), crypto.randomBytes(24 * 1024))
  fs.writeFileSync(peer.file('设计素材.zip'), crypto.randomBytes(2 * 1024 * 1024))
  const lanHost = await peer.call('get_lan_host')
  let tokens = 0
  const token = (kind) => `try-it-${kind}-${String(++tokens).padStart(6, '0')}-${crypto.randomBytes(4).toString('hex')}`
  cloud.remote.addComputer({
    device: { id: TRY_IT_COMPUTER.id, name: TRY_IT_COMPUTER.name, platform: 'linux', status: 'online', authorizationStatus: 'authorized', canHostFiles: true, lanHost },
    // The folder's place as that computer would name it (its files are in a temporary folder here).
    roots: [{ id: peer.rootId, name: HOME_FOLDER_NAME, pathHint: `/home/xiaowang/${HOME_FOLDER_NAME}` }],
    listings: (rootId, relativePath) => {
      if (rootId !== peer.rootId) return undefined
      return peer.listing(relativePath)?.map((entry) => ({ ...entry, kind: entry.kind === 'folder' ? 'folder' : kindOf(entry.name) }))
    },
    readFile: (rootId, relativePath) => fs.promises.readFile(peer.file(relativePath)),
    lan: {
      async plan({ path: relativePath, fileSize }) {
        const { url } = await peer.register({ token: token('download'), direction: 'download', relativePath, fileName: relativePath.split('\\').at(-1), totalSize: fileSize ?? 0 })
        return url
      },
      async uploadTicket({ path: relativePath, fileName, fileSize, transferId }) {
        const ticket = await peer.register({ token: token('upload'), direction: 'upload', relativePath, fileName, transferId, totalSize: fileSize })
        return { directUrl: ticket.url, offset: ticket.offset }
      },
    },
  })
  return peer
}

// The conversations of a desktop that reaches the chat service for the first time.
function converse(cloud, media, desktopId) {
  const at = (minutesAgo) => new Date(Date.now() - minutesAgo * MINUTE_MS).toISOString()
  const file = (name, contentType) => ({ name, contentType, bytes: fs.readFileSync(path.join(media, name)) })
  const phone = TRY_IT_PHONE.deviceId
  cloud.chat.peerSends(phone, desktopId, { text: '到家了吗？周末拍的照片发你一份 😄', createdAt: at(42) })
  cloud.chat.peerSends(phone, desktopId, { type: 'image', file: file('周末.jpg', 'image/jpeg'), createdAt: at(41) })
  cloud.chat.peerSends(desktopId, phone, { text: '收到了，拍得真好 👍', createdAt: at(30) })
  cloud.chat.peerSends(phone, desktopId, { type: 'video', file: file('演示.mp4', 'video/mp4'), createdAt: at(6) })
  cloud.chat.peerSends(TRY_IT_COMPUTER.id, desktopId, { text: '共享目录里的会议纪要更新了', createdAt: at(15) })
}

// Seeds the world into `cloud` (started by the caller) and, for the program, into
// `configHome`; pictures and the clip are made in `worldDir` and kept there. `updateKeyFile`
// is the test build's update key, with which `offerUpdate` signs. Answers the world's handle.
export async function seedTryItWorld({ cloud, configHome, worldDir, updateKeyFile }) {
  cloud.auth.seedAccount(TRY_IT_ACCOUNT)
  const media = path.join(worldDir, 'media')
  fs.mkdirSync(media, { recursive: true })
  picture(path.join(media, '周末.jpg'), 'gradient:#fbcfe8-#7c3aed', '800x600')
  video(path.join(media, '演示.mp4'))

  const roots = shareFolders(configHome, localFolders(worldDir))
  cloud.visitors.seedVisitors([{ deviceId: TRY_IT_PHONE.deviceId, deviceName: TRY_IT_PHONE.name, online: true, rootIds: roots.slice(0, 1).map((root) => root.id) }])

  const peer = await homeComputer(cloud, media)
  cloud.chat.seedPeer({ deviceId: TRY_IT_PHONE.deviceId, name: TRY_IT_PHONE.name, type: 'mobile', online: true })
  cloud.chat.seedPeer({ deviceId: TRY_IT_COMPUTER.id, name: TRY_IT_COMPUTER.name, type: 'desktop', online: true })
  cloud.chat.onFirstContact = (desktopId) => converse(cloud, media, desktopId)

  cloud.notices.setContent({
    systemMessages: [
      { id: 2, title: '新功能：局域网直传', publishedAt: new Date(Date.now() - 2 * 24 * 60 * MINUTE_MS).toISOString(), contentHtml: '<p>同一局域网内的手机与电脑之间，文件<b>直接传输</b>，不经过云端。</p>' },
      { id: 1, title: '欢迎使用 Palomir', publishedAt: new Date(Date.now() - 9 * 24 * 60 * MINUTE_MS).toISOString(), contentHtml: '<p>添加共享目录后，手机扫码绑定即可访问电脑上的文件。</p>' },
    ],
    popupNotice: {
      id: 1, revision: 1, displayMode: 'startup', title: '欢迎试用',
      contentHtml: '<p>这是测试云的演示数据：<b>小王的 iPhone</b> 可以访问「照片」，<b>家里电脑</b> 共享了一个文件夹，消息和客服里也各有几条记录。</p><p>命令行里的 push 命令可以再发来绑定请求、新消息和更新。</p>',
    },
  })
  cloud.support.seedMessages([
    { senderType: 'user', messageType: 'text', content: '手机怎样才能看到电脑上的照片？' },
    { senderType: 'agent', messageType: 'text', content: '您好！在「本机共享目录」添加照片所在的文件夹，再在手机端绑定这台电脑，就能浏览和下载了。' },
  ])

  return {
    roots,
    peer,
    // A text from the phone to every desktop that reached the chat service.
    phoneSays(text) {
      return cloud.chat.contacts().map((desktopId) => cloud.chat.peerSends(TRY_IT_PHONE.deviceId, desktopId, { text }))
    },
    // An update to `version`, signed with the test key: a stand-in package, which the try-it
    // mode never installs (its `sudo` is tests/cloud/try_it_bin/sudo).
    offerUpdate(version) {
      const fileName = `palomir_${version}_amd64.deb`
      cloud.releases.offer({ version, fileName, bytes: crypto.randomBytes(UPDATE_PACKAGE_BYTES), key: readKey(updateKeyFile) })
      return { version, fileName }
    },
    stop() {
      peer.stop()
    },
  }
}

// The home page's three work tabs, in the order of the tab bar; the hint is the tab's tooltip
// and the line shown beside the tabs for the active one.
export const HOME_TABS = [
  { key: 'message', label: '消息', hint: '与电脑、手机 1 对 1 聊天，可发文字、图片、视频和文件' },
  { key: 'local', label: '本机共享目录', hint: '管理本机授权给手机与其它电脑访问的文件夹' },
  { key: 'remote', label: '远程共享目录', hint: '浏览其它已授权电脑共享出来的文件并下载、上传' },
]

export const FIRST_TAB = 'local'
const BADGE_LIMIT = 99

// A badge's text: nothing at 0, the count up to 99, "99+" above.
export function badgeText(count) {
  const n = Number(count) || 0
  if (n <= 0) return ''
  return n > BADGE_LIMIT ? `${BADGE_LIMIT}+` : String(n)
}

// Online visitors first; visitors of equal online state keep the list's order.
export function onlineFirst(visitors) {
  return [...visitors.filter((v) => v.online), ...visitors.filter((v) => !v.online)]
}

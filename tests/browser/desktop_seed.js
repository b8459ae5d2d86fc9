// A signed-in account with two shared folders, as the fake native side stores them.

export const ACCOUNT = '13800000000'
export const DEVICE_ID = 'desktop:1700000000123456789'
export const PHOTOS = { id: '/home/u/photos', name: 'photos', path: '/home/u/photos' }
export const DOCS = { id: '/home/u/docs', name: 'docs', path: '/home/u/docs' }

export function entry(name, kind = 'other', dir = '') {
  const relative = dir ? `${dir}\\${name}` : name
  return { id: relative, name, kind, size: 2048, modified_at: '1700000000', relative_path: relative }
}

// `listings` adds to or replaces the folders' contents, keyed "<rootId>|<relative path>".
export function signedInWithFolders({ roots = [PHOTOS, DOCS], listings = {}, failures = {} } = {}) {
  return {
    localFolders: ['/tmp/album'],
    lanHost: '192.168.1.20',
    desktopState: {
      deviceId: '', deviceName: '书房电脑', authToken: 'token-88', authUserId: '88',
      authAccount: ACCOUNT, authDisplayName: '小王', connectedPhones: [], logs: [],
    },
    accounts: { [ACCOUNT]: { state: { deviceId: DEVICE_ID, connectedPhones: [], logs: [] }, roots } },
    listings: {
      [`${PHOTOS.id}|`]: [entry('a.jpg', 'image'), entry('trip', 'folder')],
      [`${PHOTOS.id}|trip`]: [entry('b.jpg', 'image', 'trip')],
      [`${DOCS.id}|`]: [entry('report.pdf', 'document')],
      ...listings,
    },
    failures,
  }
}

import { expect, test } from 'vitest'
import { createRootsChangedHandler } from './remoteRootsChanged.js'

test.each([
  ['the viewed computer, access changed', { deviceId: 'desktop:9', authorizationChanged: true }, ['refreshRemoteDevices']],
  ['the viewed computer, folders changed', { deviceId: 'desktop:9', authorizationChanged: false }, ['loadRemoteRoots']],
  ['the viewed computer, no flag', { deviceId: 'desktop:9' }, ['loadRemoteRoots']],
  ['another computer', { deviceId: 'desktop:8', authorizationChanged: true }, []],
  ['no computer', { authorizationChanged: true }, []],
])('fs.roots.changed for %s', (_name, message, expected) => {
  const calls = []
  const handle = createRootsChangedHandler({
    activeRemoteDeviceId: { value: 'desktop:9' },
    refreshRemoteDevices: () => calls.push('refreshRemoteDevices'),
    loadRemoteRoots: () => calls.push('loadRemoteRoots'),
  })
  handle({ type: 'fs.roots.changed', ...message })
  expect(calls).toEqual(expected)
})

test('nothing is viewed: every notice is ignored', () => {
  const calls = []
  const handle = createRootsChangedHandler({
    activeRemoteDeviceId: { value: '' },
    refreshRemoteDevices: () => calls.push('refresh'),
    loadRemoteRoots: () => calls.push('load'),
  })
  handle({ type: 'fs.roots.changed', deviceId: '' })
  expect(calls).toEqual([])
})
